#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "central/central_link.h"
#include "central/central_records.h"
#include "link/supply_models.h"
#include "records/records.h"
#include "support/line_server_test.h"
#include "tables/test_table.h"

namespace cal {
namespace {

// Every report save the server applies is a calibration event of its own, kept as it was.
class CentralHistoryTest : public test::LineServerTest {
 protected:
  QString FilePath(const QString& name) const { return QDir(folder.path()).filePath(name + ".dt"); }

  static UnitRecords::UnitRow Unit(const QString& serial, QDate date = QDate(2026, 12, 10)) {
    return {serial, QStringLiteral("Client A"), QStringLiteral("20"), QStringLiteral("10"), QStringLiteral("DMM-1"),
            QStringLiteral("25"), QStringLiteral("QA1"), date};
  }
  // Two points: 1.00 V shown, `output` V measured (the band there is ±0.06 V).
  static std::vector<RecordsQueries::ReportRow> Rows(const QString& output = QStringLiteral("1.01")) {
    return {{"1", "1.00", "1.00", output, "0.50", "0.500", "0.503"},
            {"2", "5.00", "5.02", "5.03", "1.00", "1.000", "1.004"}};
  }
  static RecordsQueries::ReportExtras With(const QString& meter, const QString& shunt = QStringLiteral("SH-1")) {
    ReferenceRecord references;
    references.meter = {QStringLiteral("HP"), QStringLiteral("34401A"), {}, QStringLiteral("11-5-2")};
    references.meter_serial = meter;
    references.meter_cal_due = QDate(2027, 6, 30);
    references.shunt_ohms = 0.01;
    references.shunt_id = shunt;
    references.shunt_cal_due = QDate(2027, 3, 1);
    return {references, std::nullopt, {}};
  }

  static bool Delivered(CentralRecords& central) {
    QSignalSpy changed(&central, &CentralRecords::StatusChanged);
    while (central.waiting() > 0 || central.unreachable()) {
      if (!changed.wait(30000)) return false;
    }
    return true;
  }

  QStringList Query(const QString& sql) const { return server->Query(QStringLiteral("line"), sql); }

  QTemporaryDir folder;
};

TEST_F(CentralHistoryTest, AUnitFailedThenPassedIsTwoEventsAndItsFirstPassIsAFail) {
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
  CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("A"));
  ASSERT_TRUE(central.Start());
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("FP-1"), false, Rows("1.10"), With("MY-A")));  // outside its band
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("fp-1"), true, Rows(), With("MY-A")));         // after rework
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("FP-2"), true, Rows(), With("MY-A")));
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();

  EXPECT_EQ(Query("SELECT count(*) FROM units"), QStringList{"2"});  // the latest save a unit
  EXPECT_EQ(Query("SELECT sn, passed, supply_model, meter_serial, round(min_margin::numeric, 3) FROM calibration_events "
                  "ORDER BY id"),
            (QStringList{"FP-1|f|KVR-1010|MY-A|-0.667", "FP-1|t|KVR-1010|MY-A|0.667", "FP-2|t|KVR-1010|MY-A|0.667"}));
  EXPECT_EQ(Query("SELECT count(*) FROM event_points"), QStringList{"6"});
  EXPECT_EQ(Query("SELECT count(*) FROM unit_history('Fp-1')"), QStringList{"2"});
  // First pass: FP-1 failed, FP-2 passed; final: both passed.
  EXPECT_EQ(Query("SELECT * FROM line_yield('2026-12-01', '2026-12-31', 'week')"),
            QStringList{"2026-12-07|A|KVR-1010|2|1|2|2"});
  // A unit whose first event was before the period is no first pass in it.
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("FP-2", QDate(2027, 1, 5)), true, Rows(), With("MY-A")));
  ASSERT_TRUE(Delivered(central));
  EXPECT_EQ(Query("SELECT * FROM line_yield('2027-01-01', '2027-01-31')"), QStringList{"2027-01-05|A|KVR-1010|0|0|1|1"});
}

TEST_F(CentralHistoryTest, AUnitRecalibratedWithAnotherMeterIsFoundUnderBothNearestItsLimitsFirst) {
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
  CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("A"));
  ASSERT_TRUE(central.Start());
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("RC-1", QDate(2026, 3, 2)), true, Rows("1.01"), With("MY-A", "SH-1")));
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("RC-2", QDate(2026, 3, 3)), true, Rows("1.05"), With("MY-A", "SH-1")));
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("RC-1", QDate(2026, 6, 9)), true, Rows(), With("MY-B", "SH-2")));
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();

  EXPECT_EQ(Query("SELECT sn, test_date FROM reference_events('MY-A', NULL, '2026-01-01', '2026-12-31')"),
            (QStringList{"RC-2|2026-03-03", "RC-1|2026-03-02"}));  // RC-2 came within a sixth of its band
  EXPECT_EQ(Query("SELECT sn, test_date FROM reference_events('MY-B', NULL, '2026-01-01', '2026-12-31')"),
            QStringList{"RC-1|2026-06-09"});
  EXPECT_EQ(Query("SELECT sn FROM reference_events(NULL, 'SH-1', '2026-03-03', '2026-03-03')"), QStringList{"RC-2"});
  EXPECT_EQ(Query("SELECT count(*) FROM reference_events(NULL, NULL, '2026-01-01', '2026-12-31')"), QStringList{"0"});
}

TEST_F(CentralHistoryTest, ARestoredFileThatResendsItsSavesUnderANewIdAddsNoEvent) {
  const QString path = FilePath("a");
  const QString backup = FilePath("backup");
  {
    Records a;
    ASSERT_TRUE(a.OpenOrCreate(path));
    ASSERT_TRUE(a.outbox.Enable());
    ASSERT_TRUE(a.units.SaveUnitReport(Unit("B-1"), true, Rows(), With("MY-A")));
    ASSERT_TRUE(a.units.SaveUnitReport(Unit("B-2"), true, Rows(), With("MY-A")));
    a.Close();
    ASSERT_TRUE(QFile::copy(path, backup));  // taken while both saves still waited
    ASSERT_TRUE(a.OpenOrCreate(path));
    CentralRecords central(a.outbox, server->ConnectionString("line"), QStringLiteral("A"));
    ASSERT_TRUE(central.Start());
    ASSERT_TRUE(a.units.SaveUnitReport(Unit("B-3"), true, Rows(), With("MY-A")));
    ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  }
  ASSERT_EQ(Query("SELECT count(*) FROM calibration_events"), QStringList{"3"});
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QFile::copy(backup, path));
  Records restored;
  ASSERT_TRUE(restored.OpenOrCreate(path));
  const QString old_id = restored.outbox.file_id();
  // Its third entry is not the third the server has: the file takes a new id and sends all three.
  ASSERT_TRUE(restored.units.SaveUnitReport(Unit("B-4"), true, Rows(), With("MY-A")));
  CentralRecords central(restored.outbox, server->ConnectionString("line"), QStringLiteral("A"));
  ASSERT_TRUE(central.Start());
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  ASSERT_NE(restored.outbox.file_id(), old_id);
  EXPECT_EQ(Query("SELECT sn, count(*) FROM calibration_events GROUP BY sn ORDER BY sn"),
            (QStringList{"B-1|1", "B-2|1", "B-3|1", "B-4|1"}));
}

TEST_F(CentralHistoryTest, AStationLoginMayAddEventsButNeverChangeThemNorWriteAnotherStationsStatus) {
  ASSERT_TRUE(server->AddStationLogin(QStringLiteral("line_b"), QStringLiteral("b-secret")));
  ASSERT_TRUE(server->CreateDatabase(QStringLiteral("least")));
  server->Query("least", "INSERT INTO station_logins VALUES ('line_b', 'Line-B')");
  const QString as_line_b = server->ConnectionString("least", QStringLiteral("line_b"));
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("b")));
  CentralRecords central(db.outbox, as_line_b, QStringLiteral("Line-B"));
  ASSERT_TRUE(central.Start());
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("LB-1"), true, Rows(), With("MY-A")));
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  ASSERT_EQ(server->Query("least", "SELECT station, sn FROM calibration_events"), QStringList{"Line-B|LB-1"});

  PGconn* station = PQconnectdb(as_line_b.toUtf8().constData());
  ASSERT_EQ(PQstatus(station), CONNECTION_OK);
  for (const char* sql : {"UPDATE calibration_events SET passed = true", "DELETE FROM calibration_events",
                          "DELETE FROM event_points", "UPDATE event_points SET ov = '1.00'", "TRUNCATE event_points",
                          "INSERT INTO calibration_events (station, sn, sn_key, at, passed) "
                          "VALUES ('Line-C', 'X', 'X', now(), true)",
                          "INSERT INTO station_status (station, state) VALUES ('Line-C', 'idle')"}) {
    PGresult* result = PQexec(station, sql);
    EXPECT_STREQ(PQresultErrorField(result, PG_DIAG_SQLSTATE), "42501") << sql;
    PQclear(result);
  }
  PGresult* own = PQexec(station, "INSERT INTO station_status (station, state) VALUES ('Line-B', 'idle')");
  EXPECT_EQ(PQresultStatus(own), PGRES_COMMAND_OK) << PQerrorMessage(station);
  PQclear(own);
  PQfinish(station);
  EXPECT_EQ(server->Query("least", "SELECT count(*) FROM calibration_events"), QStringList{"1"});
  EXPECT_EQ(server->Query("least", "SELECT station, state, silent FROM line_status"), QStringList{"Line-B|idle|f"});
}

// The server judges and names as the stations do: the same band and the same models.
TEST_F(CentralHistoryTest, TheServersBandAndModelsAreTheStations) {
  for (const float display : {0.0f, 0.3f, 1.0f, 4.99f, 5.0f, 5.01f, 19.87f, 60.0f}) {
    for (const bool voltage : {true, false}) {
      const QStringList band = Query(QStringLiteral("SELECT accuracy_band(%1, %2)").arg(voltage ? "true" : "false").arg(display, 0, 'g', 9));
      const auto kind = voltage ? TestTable::Kind::kVoltage : TestTable::Kind::kCurrent;
      EXPECT_NEAR(band.value(0).toDouble(), TestTable::BandHalfWidth(kind, display), 1e-6) << display << voltage;
    }
  }
  for (const SupplyModelInfo& model : kSupplyModels) {
    EXPECT_EQ(Query(QStringLiteral("SELECT supply_model_of('%1')").arg(model.rated_volts)), QStringList{model.name});
  }
  EXPECT_EQ(Query("SELECT coalesce(supply_model_of('30'), 'none'), coalesce(supply_model_of('OVLD'), 'none')"),
            QStringList{"none|none"});
}

TEST_F(CentralHistoryTest, APointsDistributionIsJudgedAgainstItsBandAndTheOutLimitsGiven) {
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
  CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("A"));
  ASSERT_TRUE(central.Start());
  int n = 0;
  for (const char* output : {"1.00", "1.02", "1.04"}) {
    ASSERT_TRUE(db.units.SaveUnitReport(Unit(QStringLiteral("D-%1").arg(++n)), true, Rows(QLatin1String(output))));
  }
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  // Step 1 of the voltage table as left: Output − Display 0, 0.02, 0.04 V (mean 0.02, sd 0.02)
  // in a band of ±0.06 V; Display − Setting 0 against −0.05 … 0.12.
  EXPECT_EQ(Query("SELECT n, round(mean::numeric, 4), round(sd::numeric, 4), round(band::numeric, 4), "
                  "round(cpk::numeric, 4), out_n, out_mean, out_cpk IS NULL "
                  "FROM point_distribution('KVR-1010', '2026-12-01', '2026-12-31', -0.05, 0.12, -0.1, 0.2) "
                  "WHERE kind = 'V' AND NOT as_found AND step = '1'"),
            QStringList{"3|0.0200|0.0200|0.0600|0.6667|3|0|t"});
  EXPECT_EQ(Query("SELECT count(*) FROM point_distribution('KVR-1105', '2026-12-01', '2026-12-31', -1, 1, -1, 1)"),
            QStringList{"0"});
}

// A server upgraded from version 6 keeps what it had as one event a unit, marked migrated.
TEST_F(CentralHistoryTest, TheUpgradeMakesOneMigratedEventAUnitLeftOutOfFirstPassYield) {
  ASSERT_TRUE(server->CreateDatabase("old", /*with_schema=*/false));
  ASSERT_TRUE(server->RunScript("old", QStringLiteral(CAL_SOURCE_DIR "/schema/central-1.sql")));
  for (const char* script : {"/schema/upgrade-2.sql", "/schema/upgrade-3.sql", "/schema/upgrade-4.sql",
                             "/schema/upgrade-5.sql", "/schema/upgrade-6.sql"}) {
    ASSERT_TRUE(server->RunScript("old", QStringLiteral(CAL_SOURCE_DIR) + QLatin1String(script)));
  }
  server->Query("old", "INSERT INTO units (station, sn, max_v, date_qa, pass) VALUES "
                       "('A', 'M-1', '40', '2026-05-04', '-1'), ('B', 'M-2', '60', '2026-05-05', '0')");
  server->Query("old", "INSERT INTO report_rows (station, sn, ord, step, sv, dv, ov) VALUES "
                       "('A', 'M-1', 1, '1', '1.00', '1.00', '1.03'), ('A', 'M-1', 2, '2', '2.00', '2.00', '2.00')");
  server->Query("old", "INSERT INTO unit_references (station, sn, meter_serial, decision_rule) VALUES "
                       "('A', 'M-1', 'MY-OLD', 'simple')");
  ASSERT_TRUE(server->RunScript("old", QStringLiteral(CAL_SOURCE_DIR "/schema/upgrade-7.sql")));
  EXPECT_EQ(server->Query("old", "SELECT station, sn, supply_model, passed, migrated, "
                                 "(SELECT count(*) FROM event_points p WHERE p.event_id = e.id) "
                                 "FROM calibration_events e ORDER BY sn"),
            (QStringList{"A|M-1|KVR-1105|t|t|2", "B|M-2|KVR-1203|f|t|0"}));
  EXPECT_EQ(server->Query("old", "SELECT sn FROM reference_events('MY-OLD', NULL, '2026-01-01', '2026-12-31')"),
            QStringList{"M-1"});
  EXPECT_EQ(server->Query("old", "SELECT sum(first_units), sum(final_units) FROM line_yield('2026-05-01', '2026-05-31')"),
            QStringList{"0|2"});
}

}  // namespace
}  // namespace cal
