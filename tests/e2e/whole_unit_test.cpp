#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <QDir>
#include <QTemporaryDir>

#include "app/station.h"
#include "support/bench_station.h"

namespace cal {
namespace {

using Picture = WizardState::Picture;

// A whole unit through the station on the simulated bench, with a scripted operator.
class WholeUnit : public test::BenchStation {
 public:
  WholeUnit(int model, uint32_t seed, bool bad = false) : BenchStation(model, seed) {
    if (bad) bench.supply().NewUnit(seed, true);
    started = station.Start();
  }

  // The first SNs row of the unit: the named columns, as text.
  QStringList UnitRow(const QString& serial, const char* columns) {
    sqlite3* db = nullptr;
    sqlite3_open(QDir(folder.path()).filePath(QStringLiteral("Calibration.dt")).toLocal8Bit().constData(), &db);
    sqlite3_key(db, "wkwk", 4);
    const QByteArray sql = QByteArray("SELECT ") + columns + " FROM SNs WHERE SN = ?1";
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr);
    const QByteArray sn = serial.toUtf8();
    sqlite3_bind_text(stmt, 1, sn.constData(), -1, SQLITE_TRANSIENT);
    QStringList values;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        values << (text ? QString::fromUtf8(text) : QStringLiteral("NULL"));
      }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return values;
  }

  static int Coloured(const TestTable& table, TestTable::Column column, const QColor& colour) {
    int n = 0;
    for (int spot = 0; spot < table.spots(); ++spot) n += table.Verdict(spot, column) == colour;
    return n;
  }

  bool started = false;
};

TEST(WholeUnitTest, AGoodUnitOfEachModelPasses) {
  for (int model = 0; model < 3; ++model) {
    WholeUnit unit(model, 100 + model);
    ASSERT_TRUE(unit.started);
    const QString serial = unit.bench.supply().Serial();
    unit.Calibrate();
    const WizardState& w = unit.station.wizard();
    EXPECT_TRUE(w.unit_pass) << model;
    EXPECT_EQ(unit.ui.results, QList<bool>{true}) << model;
    EXPECT_EQ(w.main_caption, WizardState::kFulfill) << model;
    EXPECT_EQ(w.visible, (std::array<bool, 3>{true, true, true})) << model;
    EXPECT_EQ(w.picture, (std::array<Picture, 3>{Picture::kPass, Picture::kPass, Picture::kPass}));
    EXPECT_TRUE(unit.ui.messages.isEmpty()) << unit.ui.messages.join(u'|').toStdString();
    for (TestTable* table : {&unit.station.voltage_table(), &unit.station.current_table()}) {
      EXPECT_EQ(table->spots(), 40);
      EXPECT_EQ(WholeUnit::Coloured(*table, TestTable::kDisplay, TestTable::kPass), 40) << model;
      EXPECT_EQ(WholeUnit::Coloured(*table, TestTable::kOutput, TestTable::kPass), 40) << model;
    }
    const QStringList row = unit.UnitRow(serial, "TTime, CTimeD > 0, CTimeV > 0, CTimeC > 0, ModelClt");
    EXPECT_EQ(row, (QStringList{"2", "1", "1", "1", "0000"})) << model;
    EXPECT_EQ(unit.ui.busy_depth, 0);
  }
}

TEST(WholeUnitTest, RestartPreparesTheNextUnit) {
  WholeUnit unit(0, 300);
  ASSERT_TRUE(unit.started);
  unit.ui.dialog_choice = 2;
  unit.Calibrate();
  const WizardState& w = unit.station.wizard();
  EXPECT_EQ(w.visible, (std::array<bool, 3>{false, false, false}));
  EXPECT_EQ(w.main_caption, WizardState::kNext);
  EXPECT_FALSE(w.back_enabled);
  EXPECT_EQ(unit.station.voltage_table().Text(0, TestTable::kDisplay), QString());  // rebuilt
  EXPECT_EQ(unit.bench.SupplyFrames("GEEP00156").size(), 2);  // the next unit's serial number
}

TEST(WholeUnitTest, ResultDialogClosedWithoutAButton) {
  WholeUnit unit(2, 301);
  ASSERT_TRUE(unit.started);
  unit.ui.dialog_choice = 0;
  unit.Calibrate();
  EXPECT_EQ(unit.station.wizard().dialog_choice, 0);
  EXPECT_EQ(unit.station.wizard().main_caption, WizardState::kFulfill);
  unit.station.OnMainClicked();  // "Fulfill": the next unit
  EXPECT_EQ(unit.station.wizard().visible, (std::array<bool, 3>{false, false, false}));
  EXPECT_EQ(unit.station.wizard().main_caption, WizardState::kNext);
}

TEST(WholeUnitTest, AUnitWhoseBasicDataFailedCannotPass) {
  WholeUnit unit(0, 302);
  ASSERT_TRUE(unit.started);
  unit.bench.supply().faults().refuse_row = 3;
  unit.bench.supply().faults().refuse_count = 11;  // every attempt at row 3 refused
  unit.Calibrate();
  EXPECT_EQ(unit.station.wizard().picture[0], Picture::kFail);
  EXPECT_TRUE(unit.station.voltage_table().pass());
  EXPECT_FALSE(unit.station.wizard().unit_pass);
  EXPECT_EQ(unit.ui.results, QList<bool>{false});
}

TEST(WholeUnitTest, ABadUnitFails) {
  WholeUnit unit(1, 7, /*bad=*/true);
  ASSERT_TRUE(unit.started);
  unit.Calibrate();
  EXPECT_FALSE(unit.station.wizard().unit_pass);
  EXPECT_EQ(unit.ui.results, QList<bool>{false});
  EXPECT_GT(WholeUnit::Coloured(unit.station.voltage_table(), TestTable::kOutput, TestTable::kFail), 0);
  EXPECT_EQ(unit.station.wizard().picture[1], Picture::kFail);
}

}  // namespace
}  // namespace cal
