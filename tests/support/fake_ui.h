#pragma once

#include <QStringList>

#include "app/station_ui.h"

namespace cal::test {

// The window as a script: records what the station asked of it.
class FakeUi : public StationUi {
 public:
  void ShowMessage(const QString& text) override { messages << text; }
  void SetBusy(bool busy) override { busy_depth += busy ? 1 : -1; }
  void FocusControl(const QString& object_name) override { focused << object_name; }
  void StateChanged() override { ++refreshes; }

  QStringList messages;
  QStringList focused;
  int busy_depth = 0;
  int refreshes = 0;
};

}  // namespace cal::test
