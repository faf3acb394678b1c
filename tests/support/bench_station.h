#pragma once

#include <sqlcipher/sqlite3.h>

#include <QDir>
#include <QTemporaryDir>

#include "app/station.h"
#include "support/fake_ui.h"
#include "support/scripted_transport.h"
#include "virtual_bench.h"

namespace cal::test {

// The whole station on the simulated bench, with a records file in a temporary folder, a
// scripted window and a fixed calendar.
struct BenchStation {
  BenchStation(int model, uint32_t seed) : bench(pump, model, seed) {
    station.SetToday([] { return QDate(2026, 3, 7); });
  }

  // The operator's road: three presses of "Next   >", the terminals shorted for the third.
  void Calibrate() {
    station.OnMainClicked();
    station.OnMainClicked();
    bench.SetShorted(true);
    station.OnMainClicked();
  }

  // Every row a query of the records file gives, its columns joined by '|' ("NULL" for
  // null).
  QStringList Query(const QByteArray& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(QDir(folder.path()).filePath(QStringLiteral("Calibration.dt")).toLocal8Bit().constData(), &db);
    sqlite3_key(db, "wkwk", 4);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr);
    QStringList values;
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
      QStringList row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        row << (text ? QString::fromUtf8(text) : QStringLiteral("NULL"));
      }
      values << row.join(u'|');
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return values;
  }
  // The reports kept as PDFs.
  QStringList Reports() const {
    return QDir(QDir(folder.path()).filePath(QStringLiteral("Reports"))).entryList(QDir::Files);
  }

  QTemporaryDir folder;
  VirtualEventPump pump;
  VirtualBench bench;
  FakeUi ui;
  Station station{folder.path(), bench.comm1(), bench.comm2(), pump, ui, EndProgramForTest};
};

}  // namespace cal::test
