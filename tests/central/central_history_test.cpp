/*
 * Checks that the central server keeps each report save a station delivers as its own calibration
 * event, and that its yield, reference, band, model and distribution functions and its kept tables
 * agree with those events. Most tests open a Records file in a temporary folder and hand its
 * outbox to a CentralRecords that sends to a server database. They then save reports through
 * units.SaveUnitReport and wait with Delivered until nothing is left waiting before they query the
 * server. Unit, Rows and With build the save inputs, and ExpectKeptTablesAreTheEvents compares the
 * kept tables with the same figures made directly from the events. The upgrade tests instead build
 * an old schema by running the numbered scripts in order, then check what the later scripts make
 * of its rows.
 */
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
  // Every file lives in the fixture's temporary folder with the .dt suffix, so tests that copy,
  // remove and reopen files touch nothing outside it.
  QString FilePath(const QString& name) const { return QDir(folder.path()).filePath(name + ".dt"); }

  // Every unit built here is expected on the server as model KVR-1010. The date defaults to a day
  // inside the December period most queries cover, and a test passes another date to move a save
  // out of it.
  static UnitRecords::UnitRow Unit(const QString& serial, QDate date = QDate(2026, 12, 10)) {
    return {serial, QStringLiteral("Client A"), QStringLiteral("20"), QStringLiteral("10"), QStringLiteral("DMM-1"),
            QStringLiteral("25"), QStringLiteral("QA1"), date};
  }
  // Two points: 1.00 V shown, `output` V measured (the band there is ±0.06 V).
  static std::vector<RecordsQueries::ReportRow> Rows(const QString& output = QStringLiteral("1.01")) {
    // Each row is step, setting V, display V, output V, setting C, display C, output C, the order
    // the event_points check in the kept-sums test reads back. With the default output, the first
    // point's Output − Display is 0.01 V.
    return {{"1", "1.00", "1.00", output, "0.50", "0.500", "0.503"},
            {"2", "5.00", "5.02", "5.03", "1.00", "1.000", "1.004"}};
  }
  // The meter serial and shunt id vary per test so reference_events can find events by either. The
  // meter's make and model, both dues and the shunt value stay fixed.
  static RecordsQueries::ReportExtras With(const QString& meter, const QString& shunt = QStringLiteral("SH-1")) {
    ReferenceRecord references;
    references.meter = {QStringLiteral("HP"), QStringLiteral("34401A"), {}, QStringLiteral("11-5-2")};
    references.meter_serial = meter;
    references.meter_cal_due = QDate(2027, 6, 30);
    references.shunt_ohms = 0.01;
    references.shunt_id = shunt;
    references.shunt_cal_due = QDate(2027, 3, 1);
    // No as-found results and no figures; the kept-sums test fills those in on a copy.
    return {references, std::nullopt, {}};
  }

  // Waits until the CentralRecords has nothing waiting and is not marked unreachable, checking
  // again after each StatusChanged signal. It returns false if 30 seconds pass with no signal,
  // which callers turn into a failed assertion that prints StatusText.
  static bool Delivered(CentralRecords& central) {
    QSignalSpy changed(&central, &CentralRecords::StatusChanged);
    while (central.waiting() > 0 || central.unreachable()) {
      if (!changed.wait(30000)) return false;
    }
    return true;
  }

  // Runs SQL against the "line" database; each row comes back as one string with its columns
  // joined by |, as the expected lists show.
  QStringList Query(const QString& sql) const { return server->Query(QStringLiteral("line"), sql); }

  // The tables kept beside the events against the same made from the events and their
  // points as version 7 read them: each unit's first event, the points' sums, each event's
  // margin as point_margin() judges its points as left, and KVR-1010's distributions in
  // December 2026 (rounded where sums of doubles meet).
  void ExpectKeptTablesAreTheEvents(const QString& database) const {
    // Pairs a kept column stem in point_sums with the expression over event_points that it sums.
    // spread marks the deviation and offset measures, for which sums of squares and the extremes
    // are kept too.
    struct Measure {
      const char* kept;
      const char* points;
      bool spread;
    };
    const Measure measures[] = {
        {"v_set", "p.setting_v", false}, {"v_disp", "p.display_v", false}, {"v_zone", "p.zone_v", false},
        {"v_dev", "p.output_v - p.display_v", true}, {"v_off", "p.display_v - p.setting_v", true},
        {"c_set", "p.setting_c", false}, {"c_disp", "p.display_c", false}, {"c_zone", "p.zone_c", false},
        {"c_dev", "p.output_c - p.display_c", true}, {"c_off", "p.display_c - p.setting_c", true}};
    // kept and made grow in step, so column k of the point_sums query always lines up with column
    // k of the aggregate query.
    QString kept, made;
    for (const Measure& m : measures) {
      // Counts and sums are compared rounded to 9 places, because a sum kept batch by batch and a
      // sum taken at once can differ in the last bits of a double.
      kept += QStringLiteral(", %1_n, round(%1::numeric, 9)").arg(QLatin1String(m.kept));
      // coalesce turns the sum over a group with no readable values into 0, to match a kept sum
      // that starts at 0.
      made += QStringLiteral(", count(%1), round(coalesce(sum(%1), 0)::numeric, 9)").arg(QLatin1String(m.points));
      if (m.spread) {
        kept += QStringLiteral(", round(%1_m2::numeric, 9), %1_low, %1_high").arg(QLatin1String(m.kept));
        // The kept m2 is set against var_pop times count, the sum of squared distances from the
        // mean; for example, deviations 0, 0.02 and 0.04 give mean 0.02 and m2 0.0008.
        made += QStringLiteral(", round(coalesce(var_pop(%1) * count(%1), 0)::numeric, 9), min(%1), max(%1)")
                    .arg(QLatin1String(m.points));
      }
    }
    // Each pair is a kept query and the query that makes the same rows from the events, both
    // sorted on the same columns. A unit's first event is the earliest at, then the lowest id.
    // Sums group by as-found flag and step, with NULL steps apart, and leave out events lacking
    // model or date. min_margin is the least voltage or current margin over as-left points only;
    // the LEFT JOIN keeps events without points in the list.
    std::vector<std::pair<QString, QString>> pairs = {
        {"SELECT sn_key, event_id, at, test_date, station, supply_model, passed, migrated FROM unit_first_events "
         "ORDER BY 1",
         "SELECT DISTINCT ON (sn_key) sn_key, id, at, test_date, station, supply_model, passed, migrated "
         "FROM calibration_events ORDER BY sn_key, at, id"},
        {"SELECT supply_model, test_date, station, as_found, stepless, step" + kept +
             " FROM point_sums ORDER BY 1, 2, 3, 4, 5, 6",
         "SELECT e.supply_model, e.test_date, e.station, p.as_found, p.step IS NULL, coalesce(p.step, '')" + made +
             " FROM calibration_events e JOIN event_points p ON p.event_id = e.id WHERE e.supply_model IS NOT NULL "
             "AND e.test_date IS NOT NULL GROUP BY 1, 2, 3, 4, 5, 6 ORDER BY 1, 2, 3, 4, 5, 6"},
        {"SELECT id, round(min_margin::numeric, 9) FROM calibration_events ORDER BY id",
         "SELECT e.id, round(least(min(point_margin(p.display_v, p.output_v, p.ov = 'OVLD', p.zone_v, true, "
         "e.decision_rule)), min(point_margin(p.display_c, p.output_c, p.oc = 'OVLD', p.zone_c, false, "
         "e.decision_rule)))::numeric, 9) FROM calibration_events e "
         "LEFT JOIN event_points p ON p.event_id = e.id AND NOT p.as_found GROUP BY e.id ORDER BY e.id"}};
    // For each kind, the kept point_distribution over KVR-1010's December events is set against
    // plain avg, stddev_samp, min and max of Output − Display and Display − Setting per as-found
    // flag and step.
    for (const char* kind : {"v", "c"}) {
      pairs.emplace_back(
          QStringLiteral("SELECT as_found, step, round(setting::numeric, 9), round(display::numeric, 9), "
                         "round(zone::numeric, 9), n, round(mean::numeric, 9), round(sd::numeric, 9), low, high, "
                         "out_n, round(out_mean::numeric, 9), round(out_sd::numeric, 9), out_low, out_high "
                         "FROM point_distribution('KVR-1010', '2026-12-01', '2026-12-31', -1, 1, -1, 1) "
                         "WHERE kind = upper('%1') ORDER BY as_found, step")
              .arg(QLatin1String(kind)),
          QStringLiteral("SELECT p.as_found, p.step, round(avg(p.setting_%1)::numeric, 9), "
                         "round(avg(p.display_%1)::numeric, 9), round(avg(p.zone_%1)::numeric, 9), count(p.output_%1 - "
                         "p.display_%1), round(avg(p.output_%1 - p.display_%1)::numeric, 9), "
                         "round(stddev_samp(p.output_%1 - p.display_%1)::numeric, 9), min(p.output_%1 - p.display_%1), "
                         "max(p.output_%1 - p.display_%1), count(p.display_%1 - p.setting_%1), "
                         "round(avg(p.display_%1 - p.setting_%1)::numeric, 9), "
                         "round(stddev_samp(p.display_%1 - p.setting_%1)::numeric, 9), "
                         "min(p.display_%1 - p.setting_%1), max(p.display_%1 - p.setting_%1) "
                         "FROM calibration_events e JOIN event_points p ON p.event_id = e.id "
                         "WHERE e.supply_model = 'KVR-1010' AND e.test_date BETWEEN '2026-12-01' AND '2026-12-31' "
                         "GROUP BY p.as_found, p.step ORDER BY p.as_found, p.step")
              .arg(QLatin1String(kind)));
    }
    // A kept query that returns nothing or an error row fails on its own, so two failing queries
    // cannot pass by matching each other.
    for (const auto& [kept_sql, made_sql] : pairs) {
      const QStringList kept_rows = server->Query(database, kept_sql);
      EXPECT_FALSE(kept_rows.isEmpty() || kept_rows.front().startsWith(u"error")) << kept_sql.toStdString();
      EXPECT_EQ(kept_rows, server->Query(database, made_sql)) << kept_sql.toStdString();
    }
  }

  // Owned by the fixture, so each test's files are removed with it.
  QTemporaryDir folder;
};

TEST_F(CentralHistoryTest, AUnitFailedThenPassedIsTwoEventsAndItsFirstPassIsAFail) {
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
  CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("A"));
  ASSERT_TRUE(central.Start());
  // Output 1.10 puts Output − Display at 0.10 V in a ±0.06 V band, which gives the min_margin of
  // −0.667 expected below: (0.06 − 0.10) / 0.06.
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("FP-1"), false, Rows("1.10"), With("MY-A")));  // outside its band
  // This serial differs only in case, yet the test expects it to be the same unit: two rows in
  // units, and FP-1 on both of its events.
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("fp-1"), true, Rows(), With("MY-A")));         // after rework
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("FP-2"), true, Rows(), With("MY-A")));
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();

  EXPECT_EQ(Query("SELECT count(*) FROM units"), QStringList{"2"});  // the latest save a unit
  EXPECT_EQ(Query("SELECT sn, passed, supply_model, meter_serial, round(min_margin::numeric, 3) FROM calibration_events "
                  "ORDER BY id"),
            (QStringList{"FP-1|f|KVR-1010|MY-A|-0.667", "FP-1|t|KVR-1010|MY-A|0.667", "FP-2|t|KVR-1010|MY-A|0.667"}));
  // Three events of two points each.
  EXPECT_EQ(Query("SELECT count(*) FROM event_points"), QStringList{"6"});
  // unit_history matches the serial whatever its case, so 'Fp-1' finds both FP-1 events.
  EXPECT_EQ(Query("SELECT count(*) FROM unit_history('Fp-1')"), QStringList{"2"});
  // First pass: FP-1 failed, FP-2 passed; final: both passed.
  EXPECT_EQ(Query("SELECT * FROM line_yield('2026-12-01', '2026-12-31', 'week')"),
            QStringList{"2026-12-07|A|KVR-1010|2|1|2|2"});
  // A unit whose first event was before the period is no first pass in it.
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("FP-2", QDate(2027, 1, 5)), true, Rows(), With("MY-A")));
  ASSERT_TRUE(Delivered(central));
  // In the weekly row 2|1|2|2, the counts are first-pass units and passes, then final units and
  // passes. January holds only FP-2's later save, so its first-pass counts are 0 while FP-2 counts
  // once finally, passed.
  EXPECT_EQ(Query("SELECT * FROM line_yield('2027-01-01', '2027-01-31')"), QStringList{"2027-01-05|A|KVR-1010|0|0|1|1"});
}

TEST_F(CentralHistoryTest, AUnitRecalibratedWithAnotherMeterIsFoundUnderBothNearestItsLimitsFirst) {
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
  CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("A"));
  ASSERT_TRUE(central.Start());
  // Output 1.01 leaves RC-1's first event well inside its band.
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("RC-1", QDate(2026, 3, 2)), true, Rows("1.01"), With("MY-A", "SH-1")));
  // Output 1.05 uses 0.05 of the 0.06 V band, a margin of 1/6, so this event is listed before
  // RC-1's under MY-A.
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("RC-2", QDate(2026, 3, 3)), true, Rows("1.05"), With("MY-A", "SH-1")));
  // The recalibration changes both meter and shunt, so RC-1 appears under MY-A with its first
  // event and under MY-B with this one.
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("RC-1", QDate(2026, 6, 9)), true, Rows(), With("MY-B", "SH-2")));
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();

  EXPECT_EQ(Query("SELECT sn, test_date FROM reference_events('MY-A', NULL, '2026-01-01', '2026-12-31')"),
            (QStringList{"RC-2|2026-03-03", "RC-1|2026-03-02"}));  // RC-2 came within a sixth of its band
  EXPECT_EQ(Query("SELECT sn, test_date FROM reference_events('MY-B', NULL, '2026-01-01', '2026-12-31')"),
            QStringList{"RC-1|2026-06-09"});
  // With only a shunt id, the one-day range picks RC-2, the only SH-1 event on that day.
  EXPECT_EQ(Query("SELECT sn FROM reference_events(NULL, 'SH-1', '2026-03-03', '2026-03-03')"), QStringList{"RC-2"});
  // With neither reference given, reference_events returns no rows rather than every event.
  EXPECT_EQ(Query("SELECT count(*) FROM reference_events(NULL, NULL, '2026-01-01', '2026-12-31')"), QStringList{"0"});
}

TEST_F(CentralHistoryTest, ARestoredFileThatResendsItsSavesUnderANewIdAddsNoEvent) {
  const QString path = FilePath("a");
  const QString backup = FilePath("backup");
  {
    Records a;
    ASSERT_TRUE(a.OpenOrCreate(path));
    // Enabled without any CentralRecords, the outbox keeps both saves waiting, so the copy below
    // holds them unsent.
    ASSERT_TRUE(a.outbox.Enable());
    ASSERT_TRUE(a.units.SaveUnitReport(Unit("B-1"), true, Rows(), With("MY-A")));
    ASSERT_TRUE(a.units.SaveUnitReport(Unit("B-2"), true, Rows(), With("MY-A")));
    a.Close();
    ASSERT_TRUE(QFile::copy(path, backup));  // taken while both saves still waited
    ASSERT_TRUE(a.OpenOrCreate(path));
    CentralRecords central(a.outbox, server->ConnectionString("line"), QStringLiteral("A"));
    ASSERT_TRUE(central.Start());
    // B-3 follows B-1 and B-2 as the file's third entry on the server.
    ASSERT_TRUE(a.units.SaveUnitReport(Unit("B-3"), true, Rows(), With("MY-A")));
    ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  }
  // Under the file's original id the server now holds B-1 to B-3.
  ASSERT_EQ(Query("SELECT count(*) FROM calibration_events"), QStringList{"3"});
  ASSERT_TRUE(QFile::remove(path));
  // The restored copy still has B-1 and B-2 waiting and knows nothing of B-3.
  ASSERT_TRUE(QFile::copy(backup, path));
  Records restored;
  ASSERT_TRUE(restored.OpenOrCreate(path));
  // Kept to show below that delivery moved the file to a new id.
  const QString old_id = restored.outbox.file_id();
  // Its third entry is not the third the server has: the file takes a new id and sends all three.
  ASSERT_TRUE(restored.units.SaveUnitReport(Unit("B-4"), true, Rows(), With("MY-A")));
  CentralRecords central(restored.outbox, server->ConnectionString("line"), QStringLiteral("A"));
  ASSERT_TRUE(central.Start());
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  ASSERT_NE(restored.outbox.file_id(), old_id);
  // B-1 and B-2 arrive a second time under the new id, yet each serial keeps a single event.
  EXPECT_EQ(Query("SELECT sn, count(*) FROM calibration_events GROUP BY sn ORDER BY sn"),
            (QStringList{"B-1|1", "B-2|1", "B-3|1", "B-4|1"}));
}

TEST_F(CentralHistoryTest, AStationLoginMayAddEventsButNeverChangeThemNorWriteAnotherStationsStatus) {
  // A second login in a database named least is mapped through station_logins to station Line-B,
  // the name its CentralRecords also gives.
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

  // A raw libpq connection as line_b runs each statement directly, outside CentralRecords.
  PGconn* station = PQconnectdb(as_line_b.toUtf8().constData());
  ASSERT_EQ(PQstatus(station), CONNECTION_OK);
  // Each statement changes or removes kept rows, adds events as another station, or writes another
  // station's status. Each must fail with SQLSTATE 42501, PostgreSQL's insufficient privilege.
  for (const char* sql : {"UPDATE calibration_events SET passed = true", "DELETE FROM calibration_events",
                          "DELETE FROM event_points", "UPDATE event_points SET ov = '1.00'",
                          "DELETE FROM event_point_lists", "UPDATE event_point_lists SET rows = '[]'",
                          "TRUNCATE event_point_lists", "UPDATE point_sums SET v_dev = 0",
                          "DELETE FROM unit_first_events",
                          "SELECT add_calibration_events('Line-C', 'F', '{1}', '{d}', "
                          "ARRAY['{\"unit\": {\"SN\": \"LC-1\"}}'::jsonb])",
                          "INSERT INTO calibration_events (station, sn, sn_key, at, passed) "
                          "VALUES ('Line-C', 'X', 'X', now(), true)",
                          "INSERT INTO station_status (station, state) VALUES ('Line-C', 'idle')"}) {
    PGresult* result = PQexec(station, sql);
    EXPECT_STREQ(PQresultErrorField(result, PG_DIAG_SQLSTATE), "42501") << sql;
    PQclear(result);
  }
  // Writing its own station's status is the one write here expected to succeed.
  PGresult* own = PQexec(station, "INSERT INTO station_status (station, state) VALUES ('Line-B', 'idle')");
  EXPECT_EQ(PQresultStatus(own), PGRES_COMMAND_OK) << PQerrorMessage(station);
  PQclear(own);
  PQfinish(station);
  // The refused deletes and inserts leave LB-1's single event as it was.
  EXPECT_EQ(server->Query("least", "SELECT count(*) FROM calibration_events"), QStringList{"1"});
  // line_status shows the one status row written, for Line-B, with silent false.
  EXPECT_EQ(server->Query("least", "SELECT station, state, silent FROM line_status"), QStringList{"Line-B|idle|f"});
}

// The server judges and names as the stations do: the same band and the same models.
TEST_F(CentralHistoryTest, TheServersBandAndModelsAreTheStations) {
  // Displays run from 0 through values just below, at and above 5 to 60, for both kinds.
  for (const float display : {0.0f, 0.3f, 1.0f, 4.99f, 5.0f, 5.01f, 19.87f, 60.0f}) {
    for (const bool voltage : {true, false}) {
      // The float is printed with 9 significant digits, enough to carry its exact value into the
      // SQL, so both sides judge the same number.
      const QStringList band = Query(QStringLiteral("SELECT accuracy_band(%1, %2)").arg(voltage ? "true" : "false").arg(display, 0, 'g', 9));
      const auto kind = voltage ? TestTable::Kind::kVoltage : TestTable::Kind::kCurrent;
      // If no row came back, value(0) yields an empty string, read as 0.
      EXPECT_NEAR(band.value(0).toDouble(), TestTable::BandHalfWidth(kind, display), 1e-6) << display << voltage;
    }
  }
  // Every model the stations know must come back from its rated volts.
  for (const SupplyModelInfo& model : kSupplyModels) {
    EXPECT_EQ(Query(QStringLiteral("SELECT supply_model_of('%1')").arg(model.rated_volts)), QStringList{model.name});
  }
  // A rating no model has, and non-numeric text, both give NULL, shown as none.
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
    // Saves use the default extras, and only step 1's voltage output differs between the three
    // units.
    ASSERT_TRUE(db.units.SaveUnitReport(Unit(QStringLiteral("D-%1").arg(++n)), true, Rows(QLatin1String(output))));
  }
  // The expected cpk 0.6667 is (0.06 − 0.02) / (3 × 0.02), the nearer limit less the mean over
  // three sd. Display − Setting is 1.00 − 1.00 for all three, so out_mean is 0, and with sd 0 the
  // test expects no out_cpk.
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  // Step 1 of the voltage table as left: Output − Display 0, 0.02, 0.04 V (mean 0.02, sd 0.02)
  // in a band of ±0.06 V; Display − Setting 0 against −0.05 … 0.12.
  EXPECT_EQ(Query("SELECT n, round(mean::numeric, 4), round(sd::numeric, 4), round(band::numeric, 4), "
                  "round(cpk::numeric, 4), out_n, out_mean, out_cpk IS NULL "
                  "FROM point_distribution('KVR-1010', '2026-12-01', '2026-12-31', -0.05, 0.12, -0.1, 0.2) "
                  "WHERE kind = 'V' AND NOT as_found AND step = '1'"),
            QStringList{"3|0.0200|0.0200|0.0600|0.6667|3|0|t"});
  // No event has model KVR-1105, so its distribution has no rows at all.
  EXPECT_EQ(Query("SELECT count(*) FROM point_distribution('KVR-1105', '2026-12-01', '2026-12-31', -1, 1, -1, 1)"),
            QStringList{"0"});
}

// The first events and point sums kept beside the events are the events' own however the
// saves arrive: a rework, a unit's first calibration at another station reaching the server
// last, texts that are no plain number (read as as_number reads them, by the cast or not),
// batches adding to sums kept already, a restored file sending its saves again; and as made
// again from the events.
TEST_F(CentralHistoryTest, TheKeptFirstEventsAndPointSumsAreTheEventsOwnHoweverTheSavesArrive) {
  // One clock shared by both files; each reading moves it a minute on, so every save gets a later
  // time than the one before, whichever file takes it.
  QDateTime wall(QDate(2026, 12, 10), QTime(8, 0), Qt::UTC);
  auto clock = [&wall] { return wall = wall.addSecs(60); };
  Records b;
  ASSERT_TRUE(b.OpenOrCreate(FilePath("b")));
  // b's single save reads the clock first, so its event is the earliest even though b delivers
  // last.
  b.outbox.set_clock(clock);
  ASSERT_TRUE(b.outbox.Enable());
  // K-1 fails at station B a day before station A's K-1 saves.
  ASSERT_TRUE(b.units.SaveUnitReport(Unit("K-1", QDate(2026, 12, 9)), false, Rows("1.10"), With("MY-B")));

  // A copy of plain extras marked guarded, with as-found results and figures, including two V
  // figures for step 1 and one FV.
  RecordsQueries::ReportExtras guarded = With("MY-A");
  guarded.references->guarded = true;
  guarded.as_found =
      RecordsQueries::AsFoundReport{false, true, {{"1", "1.00", "1.00", "1.20", "0.50", "0.500", "0.51"}}, {}};
  guarded.figures = {{"V", "1", 0.01, 4.0, 0.05, {}}, {"C", "1", 0.001, 5.0, 0.008, "within U"},
                     {"V", "1", 0.02, 3.0, 0.01, {}}, {"FV", "1", 0.01, 4.0, 0.04, {}}};
  struct Save {
    const char* serial;
    QDate date;
    bool pass;
    std::vector<RecordsQueries::ReportRow> rows;
    RecordsQueries::ReportExtras extras;
  };
  const Save first[] = {  // one batch
      {"K-1", QDate(2026, 12, 10), false, Rows("1.10"), With("MY-A")},
      {"K-1", QDate(2026, 12, 10), true, Rows(), With("MY-A")},  // after rework
      {"K-2", QDate(2026, 12, 10), true,  // texts the cast reads otherwise than as_number
       {{"1", "", "OVLD", " 1.01 ", "0.50", "0.500", "0x10"}, {"2", "nan", "5.02", "5.03", "1.00", "inf", "1.004"}},
       With("MY-A")}};
  const Save second[] = {  // a batch adding to the sums of the first
      {"K-3", QDate(2026, 12, 10), true,  // texts no cast reads
       {{"1", "1,5", "1.00", "1.02", "0.50", "1e400", "0.503"},
        {"2", "5.00", "5.02", "5.03", "1.00", "1.000", "1.004"}},
       With("MY-A")},
      {"K-4", QDate(2026, 12, 11), true, Rows("1.03"), guarded}};
  const QString path = FilePath("a");
  const QString backup = FilePath("a-backup");
  {
    Records a;
    ASSERT_TRUE(a.OpenOrCreate(path));
    a.outbox.set_clock(clock);
    ASSERT_TRUE(a.outbox.Enable());
    // All three first-batch saves wait in the outbox before any CentralRecords starts.
    for (const Save& save : first) {
      ASSERT_TRUE(a.units.SaveUnitReport(Unit(QLatin1String(save.serial), save.date), save.pass, save.rows,
                                         save.extras));
    }
    a.Close();
    ASSERT_TRUE(QFile::copy(path, backup));  // taken while the first batch waited
    ASSERT_TRUE(a.OpenOrCreate(path));
    // The clock is set again after each open, so the reopened file's saves continue the same
    // sequence.
    a.outbox.set_clock(clock);
    CentralRecords central(a.outbox, server->ConnectionString("line"), QStringLiteral("A"));
    ASSERT_TRUE(central.Start());
    // The first batch reaches the server before the second is saved, so the second adds to sums
    // already kept.
    ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
    for (const Save& save : second) {
      ASSERT_TRUE(a.units.SaveUnitReport(Unit(QLatin1String(save.serial), save.date), save.pass, save.rows,
                                         save.extras));
    }
    ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  }
  // The backup restored sends the first batch again under a new id, and a save of its own.
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QFile::copy(backup, path));
  {
    Records restored;
    ASSERT_TRUE(restored.OpenOrCreate(path));
    restored.outbox.set_clock(clock);
    // K-5 is the restored file's own save, waiting behind the resent first batch.
    ASSERT_TRUE(restored.units.SaveUnitReport(Unit("K-5", QDate(2026, 12, 11)), true, Rows("1.02"), With("MY-A")));
    CentralRecords central(restored.outbox, server->ConnectionString("line"), QStringLiteral("A"));
    ASSERT_TRUE(central.Start());
    ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  }
  // b's outbox, enabled at the start, is delivered last, and it carries K-1's earliest save.
  CentralRecords late(b.outbox, server->ConnectionString("line"), QStringLiteral("B"));
  ASSERT_TRUE(late.Start());
  ASSERT_TRUE(Delivered(late)) << late.StatusText().toStdString();

  // b's one save, A's five and the restored K-5 make seven; the resent first batch adds none.
  ASSERT_EQ(Query("SELECT count(*) FROM calibration_events"), QStringList{"7"});
  // K-1's first event is B's failed save, chosen by its time rather than by arrival, since A's K-1
  // events reached the server first.
  EXPECT_EQ(Query("SELECT station, passed, test_date FROM unit_first_events WHERE sn_key = 'K-1'"),
            QStringList{"B|f|2026-12-09"});
  // "", OVLD, 0x10, nan, inf, 1,5 and 1e400 are all stored as NULL, while " 1.01 " is stored as
  // 1.01 and 0.500 as 0.5.
  EXPECT_EQ(Query("SELECT setting_v, display_v, output_v, setting_c, display_c, output_c FROM event_points p "
                  "JOIN calibration_events e ON e.id = p.event_id WHERE e.sn IN ('K-2', 'K-3') ORDER BY e.sn, p.ord"),
            (QStringList{"||1.01|0.5|0.5|", "|5.02|5.03|1||1.004", "|1|1.02|0.5||0.503", "5|5.02|5.03|1|1|1.004"}));
  // Checked first as kept batch by batch.
  ExpectKeptTablesAreTheEvents(QStringLiteral("line"));
  // remake_event_sums rebuilds the kept tables from the events in one call that returns a single
  // row. The check after it shows the rebuild and the batches agree.
  ASSERT_EQ(Query("SELECT count(*) FROM (SELECT remake_event_sums()) r"), QStringList{"1"});
  ExpectKeptTablesAreTheEvents(QStringLiteral("line"));
}

// A server upgraded from version 6 keeps what it had as one event a unit, marked migrated.
TEST_F(CentralHistoryTest, TheUpgradeMakesOneMigratedEventAUnitLeftOutOfFirstPassYield) {
  // Created without schema, so the scripts build it from the first version.
  ASSERT_TRUE(server->CreateDatabase("old", /*with_schema=*/false));
  ASSERT_TRUE(server->RunScript("old", QStringLiteral(CAL_SOURCE_DIR "/schema/central-1.sql")));
  // The scripts run in number order, each upgrading the schema the one before left.
  for (const char* script : {"/schema/upgrade-2.sql", "/schema/upgrade-3.sql", "/schema/upgrade-4.sql",
                             "/schema/upgrade-5.sql", "/schema/upgrade-6.sql"}) {
    ASSERT_TRUE(server->RunScript("old", QStringLiteral(CAL_SOURCE_DIR) + QLatin1String(script)));
  }
  // Old units keep pass as text. The test expects '-1' to become passed and '0' failed, and max_v
  // 40 and 60 to become KVR-1105 and KVR-1203.
  server->Query("old", "INSERT INTO units (station, sn, max_v, date_qa, pass) VALUES "
                       "('A', 'M-1', '40', '2026-05-04', '-1'), ('B', 'M-2', '60', '2026-05-05', '0')");
  // Only M-1 has report rows, so only its migrated event gets points.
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
  // Migrated events count towards final yield but not first pass, so both units count finally and
  // neither counts first.
  EXPECT_EQ(server->Query("old", "SELECT sum(first_units), sum(final_units) FROM line_yield('2026-05-01', '2026-05-31')"),
            QStringList{"0|2"});
}

// A server upgraded from version 7 keeps every event's points as they were (a unit kept before
// version 7, saves failed and reworked, one guarded with figures and results as found), makes
// its kept tables from the events, and a version 8 station's saves add to them.
TEST_F(CentralHistoryTest, TheUpgradeToVersion8KeepsEveryPointAndMakesTheKeptTablesFromTheEvents) {
  ASSERT_TRUE(server->CreateDatabase("old", /*with_schema=*/false));
  ASSERT_TRUE(server->RunScript("old", QStringLiteral(CAL_SOURCE_DIR "/schema/central-1.sql")));
  for (const char* script : {"/schema/upgrade-2.sql", "/schema/upgrade-3.sql", "/schema/upgrade-4.sql",
                             "/schema/upgrade-5.sql", "/schema/upgrade-6.sql"}) {
    ASSERT_TRUE(server->RunScript("old", QStringLiteral(CAL_SOURCE_DIR) + QLatin1String(script)));
  }
  // M-1 is kept as version 6 kept it and becomes one migrated event with two points.
  server->Query("old", "INSERT INTO units (station, sn, max_v, date_qa, pass) VALUES "
                       "('A', 'M-1', '20', '2026-12-09', '-1'); "
                       "INSERT INTO report_rows (station, sn, ord, step, sv, dv, ov, sc, dc, oc) VALUES "
                       "('A', 'M-1', 1, '1', '1.00', '1.00', '1.03', '0.50', '0.500', '0.502'), "
                       "('A', 'M-1', 2, '2', '5.00', '5.02', '5.00', '1.00', '1.000', '1.001')");
  ASSERT_TRUE(server->RunScript("old", QStringLiteral(CAL_SOURCE_DIR "/schema/upgrade-7.sql")));
  // Three entries as a version 7 station sends them: U-1 failed and then passed, and U-2 is
  // guarded with as-found rows and figures. An OVLD output and empty current texts give points
  // with no readable value.
  const QString batch = QStringLiteral(R"([
    {"id": 1, "digest": "d1", "entry": {"kind": "report", "saved_at": "2026-12-10T08:01:00.000Z",
      "unit": {"SN": "U-1", "MaxV": "20", "DateQA": "2026-12-10", "Pass": "0"},
      "rows": [["1", "1.00", "1.00", "1.10", "0.50", "0.500", "0.503"],
               ["2", "5.00", "5.02", "OVLD", "1.00", "1.000", "1.004"]]}},
    {"id": 2, "digest": "d2", "entry": {"kind": "report", "saved_at": "2026-12-10T08:02:00.000Z",
      "unit": {"SN": "U-1", "MaxV": "20", "DateQA": "2026-12-10", "Pass": "-1"},
      "rows": [["1", "1.00", "1.00", "1.01", "0.50", "0.500", "0.503"],
               ["2", "5.00", "5.02", "5.03", "1.00", "1.000", "1.004"]]}},
    {"id": 3, "digest": "d3", "entry": {"kind": "report", "saved_at": "2026-12-10T08:03:00.000Z",
      "unit": {"SN": "U-2", "MaxV": "20", "DateQA": "2026-12-10", "Pass": "-1"},
      "rows": [["1", "1.00", "1.00", "1.03", "0.50", "0.500", "0.503"], ["2", "5.00", "5.02", "5.03", "", "", ""]],
      "references": {"DecisionRule": "guarded", "MeterSerial": "MY-7"},
      "as_found": {"VoltagePass": "0", "CurrentPass": "-1",
                   "rows": [["1", "1.00", "1.00", "1.20", "0.50", "0.500", "0.51"]]},
      "figures": [["V", "1", "0.01", "4", "0.05", ""], ["C", "1", "0.001", "5", "0.008", "within U"],
                  ["V", "1", "0.02", "3", "0.01", ""], ["FV", "1", "0.01", "4", "0.04", ""]]}}])");
  // apply_entries reports one outcome per entry, and all three must be applied.
  ASSERT_EQ(server->Query("old", QStringLiteral("SELECT r_outcome FROM apply_entries('F-7', 'A', '', '%1')")
                                     .arg(batch)),
            (QStringList{"applied", "applied", "applied"}));
  const QString points = "SELECT * FROM event_points ORDER BY event_id, as_found, ord";
  const QStringList before = server->Query("old", points);
  // Nine points: M-1's two, two for each of U-1's two saves, and U-2's two as left plus one as
  // found.
  ASSERT_EQ(before.size(), 9);

  ASSERT_TRUE(server->RunScript("old", QStringLiteral(CAL_SOURCE_DIR "/schema/upgrade-8.sql")));
  // upgrade-8 must leave every point row unchanged, column for column.
  EXPECT_EQ(server->Query("old", points), before);
  ExpectKeptTablesAreTheEvents(QStringLiteral("old"));

  // The station's new file takes the name as the line guide tells, and adds to the same sums.
  server->Query("old", "DELETE FROM station_names WHERE station = 'A'");
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
  CentralRecords central(db.outbox, server->ConnectionString("old"), QStringLiteral("A"));
  ASSERT_TRUE(central.Start());
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("U-3"), true, Rows("1.02"), With("MY-7")));
  // M-1 now gets a new event beside its migrated one.
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("M-1"), true, Rows("1.04"), With("MY-7")));
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  // Four events from before the upgrade plus two new ones, with only M-1's original event
  // migrated.
  EXPECT_EQ(server->Query("old", "SELECT count(*), count(*) FILTER (WHERE migrated) FROM calibration_events"),
            QStringList{"6|1"});
  ExpectKeptTablesAreTheEvents(QStringLiteral("old"));
}

}  // namespace
}  // namespace cal
