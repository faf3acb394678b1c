#pragma once

#include <cstdio>

#include "config/station_ui.h"

// The window for benchmarks: no one to see it, the result dialog closed at once.
struct QuietUi : cal::StationUi {
  void ShowMessage(const QString& text) override { std::fprintf(stderr, "message: %s\n", qPrintable(text)); }
  void SetBusy(bool) override {}
  void FocusControl(const QString&) override {}
  void StateChanged() override {}
  cal::DialogChoice ShowResultDialog(bool pass) override {
    verdict = pass;
    return cal::DialogChoice::kClosed;
  }
  void ShowTestArea() override {}
  bool Confirm(const QString&) override { return false; }
  bool ConfirmWiring(const QString&) override { return true; }
  bool verdict = false;
};
