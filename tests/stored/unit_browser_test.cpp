#include "stored/unit_browser.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <memory>

#include "central/central_records.h"
#include "support/bench_station.h"
#include "support/postgres_server.h"
#include "support/station_peer.h"
#include "records/records.h"

namespace cal {
namespace {

// The station on the bench with units stored beside it, as earlier prints left them.
class UnitBrowserTest : public ::testing::Test, public test::BenchStation {
 protected:
  UnitBrowserTest() : BenchStation(1, 31) {}
  void SetUp() override {
    ASSERT_TRUE(station.Start());
    ASSERT_TRUE(stored.OpenOrCreate(QDir(folder.path()).filePath(QStringLiteral("Calibration.dt"))));
  }
  // A unit printed once: its rows from step 1, each setting's Display and Output given.
  void Store(const QString& serial, const char* max_volts, const char* max_amps, int rows, bool pass,
             const std::function<void(RecordsQueries::ReportRow&)>& edit = {}) {
    UnitRecords::UnitRow unit{serial, QStringLiteral("PSU-7"), QLatin1String(max_volts), QLatin1String(max_amps),
                            QStringLiteral("DMM"), QStringLiteral("23"), QStringLiteral("QA1"), QDate(2026, 2, 3)};
    std::vector<RecordsQueries::ReportRow> report;
    for (int step = 1; step <= rows; ++step) {
      const QString v = QString::number(step * 0.5, 'f', 1);
      const QString a = QString::number(step * 0.1, 'f', 2);
      RecordsQueries::ReportRow row{QString::number(step), v, v + u'0', v + u'1', a, a + u'0', a + u'2'};
      if (edit) edit(row);
      report.push_back(row);
    }
    ASSERT_TRUE(stored.units.SaveUnitReport(unit, pass, report)) << stored.file.error().toStdString();
  }

  Records stored;
};

TEST_F(UnitBrowserTest, AStoredUnitComesBackAndPrintsAgainWithoutAStoredWord) {
  Store(QStringLiteral("KV1203-000009"), "60", "3.3", 40, true, [](RecordsQueries::ReportRow& row) {
    if (row.step == u"3") row.display_c = QStringLiteral("0.286");  // -0.014 A: out of the limits
  });
  Store(QStringLiteral("O'NEIL-1"), "20", "10", 25, false);
  station.OnSpotsChosen(1);  // 10 spots
  station.OnBrowseToggled(true);
  // One entry per unit, in order.
  EXPECT_EQ(station.browser().serial_list().loaded(), (QStringList{"KV1203-000009", "O'NEIL-1"}));

  station.OnStoredUnitChosen(QStringLiteral("KV1203-000009"));
  EXPECT_EQ(station.header().text(HeaderFields::kSerial), u"KV1203-000009");
  EXPECT_EQ(station.header().text(HeaderFields::kTester), u"");  // printed once: no "Test By" of a reprint
  EXPECT_EQ(station.header().text(HeaderFields::kClientModel), u"PSU-7");
  EXPECT_EQ(station.connection().model_index(), 2);
  EXPECT_EQ(station.WindowTitle(), u"Calibration 60V/3.3A (Equipment HP-34401A) V" CAL_VERSION);
  EXPECT_EQ(station.Spots(), 40);
  const TestTable& amps = station.current_table();
  ASSERT_EQ(amps.spots(), 40);
  EXPECT_EQ(amps.Text(2, TestTable::kDisplay), u"0.286");
  // Judged as the verification judged it: three decimals, and Output by its band.
  EXPECT_EQ(amps.Verdict(2, TestTable::kDisplay), TestTable::kFail);
  EXPECT_EQ(amps.Verdict(2, TestTable::kOutput), TestTable::kFail);  // 0.302 A against 0.286 A
  EXPECT_EQ(station.voltage_table().Text(39, TestTable::kOutput), u"20.01");
  ReportData report = test::StationPeer::Core(station).StoredReport();
  EXPECT_TRUE(report.unit_pass);
  EXPECT_EQ(report.test_date, QDate(2026, 2, 3));

  // The reprint asks for "Tested By" first, then prints without storing anything.
  const QStringList before = Query("SELECT SN, TTime, TestByQA FROM SNs ORDER BY SN");
  ui.messages.clear();
  station.OnPrintClicked();
  EXPECT_EQ(ui.messages, QStringList{"Please enter Tested By !"});
  EXPECT_TRUE(Reports().isEmpty());
  station.OnBrowseToggled(true);  // already on: nothing changes
  station.OnHeaderEdited(HeaderFields::kTester, QStringLiteral("QA2"));
  station.OnPrintClicked();
  EXPECT_EQ(Reports().size(), 1);
  EXPECT_EQ(Query("SELECT SN, TTime, TestByQA FROM SNs ORDER BY SN"), before);

  // 25 rows: the spots stay, the 25 rows show; the apostrophe is data.
  station.OnStoredUnitChosen(QStringLiteral("O'NEIL-1"));
  EXPECT_EQ(station.Spots(), 40);
  EXPECT_EQ(station.voltage_table().spots(), 25);
  EXPECT_EQ(station.connection().model_index(), 0);
  EXPECT_EQ(station.WindowTitle(), u"Calibration 20V/10A (Equipment HP-34401A) V" CAL_VERSION);
  EXPECT_FALSE(test::StationPeer::Core(station).StoredReport().unit_pass);

  // Unticking: the unit on the port again, its rating read, the spots chosen before.
  const qsizetype reads = bench.SupplyFrames("GMAX").size();
  station.OnBrowseToggled(false);
  EXPECT_FALSE(station.browser().browsing());
  EXPECT_EQ(bench.SupplyFrames("GMAX").size(), reads + 1);
  EXPECT_EQ(station.connection().unit_sn(), bench.supply().Serial());
  EXPECT_EQ(station.connection().model_index(), 1);
  EXPECT_EQ(station.Spots(), 10);
  EXPECT_EQ(station.voltage_table().spots(), 10);
  EXPECT_EQ(station.state().voltage_axis_ends, (std::array<QString, 2>{"1.0V", "40.0V"}));
}

TEST_F(UnitBrowserTest, AStoredUnitKeepsItsOwnHeaderAndTheLiveOneComesBack) {
  Store(QStringLiteral("KV1105-000007"), "40", "5", 40, true);
  ASSERT_EQ(Query("UPDATE SNs SET ModelClt = NULL"), QStringList{});
  const std::array<QString, HeaderFields::kCount> typed = {"CM-1", "Bench-3 DMM", "21", "QA-9", bench.supply().Serial()};
  for (int i = 0; i < HeaderFields::kCount; ++i) station.OnHeaderEdited(i, typed[i]);
  station.OnBrowseToggled(true);
  station.OnStoredUnitChosen(QStringLiteral("KV1105-000007"));
  EXPECT_EQ(station.header().text(HeaderFields::kEquipment), u"DMM");
  EXPECT_EQ(station.header().text(HeaderFields::kClientModel), u"");  // stored without one: no "0000"
  // The serial number and the stored values cannot be typed over; Tested By and a value
  // the unit lacks can.
  station.OnHeaderEdited(HeaderFields::kSerial, QStringLiteral("OTHER-1"));
  station.OnHeaderEdited(HeaderFields::kEquipment, QStringLiteral("Other DMM"));
  EXPECT_EQ(station.header().text(HeaderFields::kSerial), u"KV1105-000007");
  EXPECT_EQ(station.header().text(HeaderFields::kEquipment), u"DMM");
  EXPECT_TRUE(station.HeaderEditable(HeaderFields::kTester));
  EXPECT_TRUE(station.HeaderEditable(HeaderFields::kClientModel));
  station.OnHeaderEdited(HeaderFields::kTester, QStringLiteral("QA-R"));
  ui.messages.clear();
  station.OnPrintClicked();
  EXPECT_EQ(ui.messages, QStringList{"Please enter Client Model !"});
  station.OnHeaderEdited(HeaderFields::kClientModel, QStringLiteral("CM-7"));
  const ReportData reprint = test::StationPeer::Core(station).StoredReport();
  EXPECT_EQ(reprint.serial, u"KV1105-000007");
  EXPECT_EQ(reprint.equipment, u"DMM");
  EXPECT_EQ(reprint.client_model, u"CM-7");

  // A number that cannot be loaded leaves the unit shown as it was.
  station.OnStoredUnitChosen(QStringLiteral("NOPE"));
  EXPECT_EQ(station.header().text(HeaderFields::kSerial), u"KV1105-000007");

  station.OnBrowseToggled(false);
  for (int i = 0; i < HeaderFields::kCount; ++i) {
    EXPECT_EQ(station.header().text(i), typed[i]) << HeaderFields::ObjectName(i).toStdString();
  }
  EXPECT_EQ(station.header().equipment(), u"Bench-3 DMM");
  EXPECT_EQ(station.header().tester(), u"QA-9");
}

TEST_F(UnitBrowserTest, NothingTalksToTheSupplyWhileBrowsingAndAUnitInProgressIsNotReplaced) {
  Store(QStringLiteral("KV1105-000004"), "40", "5", 10, true);
  station.eeprom().OnShowToggled(true);  // reads the unit on the port
  ASSERT_TRUE(station.eeprom().shown());
  station.OnBrowseToggled(true);
  EXPECT_FALSE(station.eeprom().shown());  // its editor goes with it
  const qsizetype frames = bench.supply_frames().size();
  station.OnStoredUnitChosen(QStringLiteral("KV1105-000004"));
  EXPECT_EQ(station.Spots(), 10);
  station.OnSpotsChosen(3);
  station.OnSettingDoubleClicked(Quantity::kVoltage, 0);
  EXPECT_EQ(bench.supply_frames().size(), frames);
  EXPECT_EQ(station.voltage_table().spots(), 10);
  // A serial number without records: nothing of it is shown or printed, and the operator
  // hears why.
  station.OnStoredUnitChosen(QStringLiteral("NOPE"));
  EXPECT_EQ(station.state().status_prompt, u"No unit NOPE is stored.");
  EXPECT_EQ(station.browser().shown()->serial, u"KV1105-000004");
  EXPECT_EQ(station.voltage_table().spots(), 10);
  station.OnBrowseToggled(false);

  // Stage 1 has run: the live unit is not replaced. (The header kept the stored unit's
  // texts, its empty "Tested By" too.)
  station.OnHeaderEdited(HeaderFields::kTester, QStringLiteral("QA1"));
  station.OnMainClicked();
  ASSERT_TRUE(station.wizard().visible[0]) << ui.messages.join(u" / ").toStdString() << station.state().status_prompt.toStdString();
  ui.messages.clear();
  station.OnBrowseToggled(true);
  EXPECT_FALSE(station.browser().browsing());
  ASSERT_EQ(ui.messages.size(), 1);
  EXPECT_TRUE(ui.messages[0].contains(u"stages are under way")) << ui.messages[0].toStdString();
}

TEST_F(UnitBrowserTest, AVerdictNotPrintedYetIsNotReplaced) {
  Calibrate();  // the result dialog closed without a choice: nothing printed
  ASSERT_TRUE(station.wizard().visible[2]);
  ui.messages.clear();
  station.OnBrowseToggled(true);
  EXPECT_FALSE(station.browser().browsing());
  ASSERT_EQ(ui.messages.size(), 1);
  EXPECT_TRUE(ui.messages[0].contains(u"not printed yet")) << ui.messages[0].toStdString();
  station.OnPrintClicked();
  station.OnBrowseToggled(true);
  EXPECT_TRUE(station.browser().browsing());
}

// A station of a line whose records also go to the line's central server.
class LineStationTest : public ::testing::Test, public test::BenchStation {
 protected:
  LineStationTest() : BenchStation(1, 32) {}
  void SetUp() override {
    if (server.binaries_missing()) GTEST_SKIP() << server.unavailable().toStdString();
    ASSERT_TRUE(server.unavailable().isEmpty()) << server.unavailable().toStdString();
    ASSERT_TRUE(server.CreateDatabase(QStringLiteral("line")));
  }
  void WriteIni(const QString& text) {
    QFile ini(QDir(folder.path()).filePath(QStringLiteral("Calibration.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(text.toUtf8());
  }
  static bool Delivered(CentralRecords& central) {
    QSignalSpy changed(&central, &CentralRecords::StatusChanged);
    while (central.waiting() > 0 || central.unreachable() || !central.StatusText().contains(u"up to date (")) {
      if (!changed.wait(30000)) return false;
    }
    return true;
  }

  test::PostgresServer server;
};

TEST_F(LineStationTest, AUnitOfAnotherStationIsListedLoadedAndCountedUnderAllStations) {
  WriteIni(QStringLiteral("CentralDB = %1\r\nStationName = Line-A\r\n").arg(server.ConnectionString("line")));
  ASSERT_TRUE(station.Start());
  StationCore& core = test::StationPeer::Core(station);
  ASSERT_NE(core.central, nullptr);
  ASSERT_TRUE(Delivered(*core.central)) << core.central->StatusText().toStdString();
  EXPECT_EQ(station.state().central_status, u"Central records: up to date (not encrypted)");

  // Station B saved a unit; station A's own file knows nothing of it.
  Records b;
  ASSERT_TRUE(b.OpenOrCreate(QDir(folder.path()).filePath(QStringLiteral("b.dt"))));
  CentralRecords to_server(b.outbox, server.ConnectionString("line"), QStringLiteral("Line-B"));
  ASSERT_TRUE(to_server.Start());
  const UnitRecords::UnitRow unit{QStringLiteral("B'-7"), QStringLiteral("PSU-9"), QStringLiteral("40"), QStringLiteral("5"),
                                QStringLiteral("DMM"), QStringLiteral("22"), QStringLiteral("Zoë"), QDate(2026, 3, 7)};
  std::vector<RecordsQueries::ReportRow> rows;
  for (int step = 1; step <= 40; ++step) {
    const QString v = QString::number(step * 1.0, 'f', 1);
    rows.push_back({QString::number(step), v, v, v, QStringLiteral("0.50"), QStringLiteral("0.500"), QStringLiteral("0.501")});
  }
  ReferenceRecord references;
  references.meter = {QStringLiteral("HEWLETT-PACKARD"), QStringLiteral("34401A"), {}, QStringLiteral("11-5-2")};
  references.meter_serial = QStringLiteral("MY4");
  references.meter_cal_due = QDate(2027, 1, 31);
  references.shunt_ohms = 0.01;
  references.shunt_uncertainty = 0.02;
  references.guarded = true;
  ASSERT_TRUE(b.units.SaveUnitRow(unit));
  // Measured as found: its voltage table failed, its current table was not measured.
  std::vector<RecordsQueries::ReportRow> found = rows;
  found[3].output_v = QStringLiteral("4.50");
  const RecordsQueries::ReportExtras extras{references, RecordsQueries::AsFoundReport{false, std::nullopt, found, {}}};
  ASSERT_TRUE(b.units.SaveUnitReport(unit, true, rows, extras));
  ASSERT_TRUE(Delivered(to_server));

  station.OnBrowseToggled(true);
  EXPECT_TRUE(station.browser().serial_list().loaded().isEmpty());
  station.OnBrowserSourceChosen(true);
  EXPECT_EQ(station.browser().serial_list().loaded(), QStringList{"B'-7"});
  station.OnStoredUnitChosen(QStringLiteral("B'-7"));
  ASSERT_TRUE(station.browser().shown() && station.browser().shown()->row);
  EXPECT_EQ(station.browser().shown()->row->station, u"Line-B");
  EXPECT_EQ(station.header().text(HeaderFields::kClientModel), u"PSU-9");
  EXPECT_EQ(station.Spots(), 40);
  EXPECT_EQ(station.voltage_table().Text(39, TestTable::kSetting), u"40.0");
  // Printed as B printed it: its references, and its tables as found.
  EXPECT_EQ(station.browser().shown()->row->extras, extras);
  const ReportData reprint = test::StationPeer::Core(station).StoredReport();
  EXPECT_EQ(reprint.references, references);
  ASSERT_TRUE(reprint.as_found);
  EXPECT_TRUE(reprint.as_found->Summary().startsWith(u"As found: FAIL (1 point out of tolerance: ")) << reprint.as_found->Summary().toStdString();
  EXPECT_TRUE(reprint.as_found->Summary().endsWith(u") (voltage table only)"));
  // The reprint on this station stores nothing here or there.
  station.OnHeaderEdited(HeaderFields::kTester, QStringLiteral("QA-A"));
  station.OnPrintClicked();
  EXPECT_EQ(Reports().size(), 1) << ui.messages.join(u' ').toStdString();
  EXPECT_EQ(Query("SELECT count(*) FROM SNs"), QStringList{"0"});
  EXPECT_EQ(server.Query("line", "SELECT station, sn, t_time FROM units"), QStringList{"Line-B|B'-7|2"});
  station.OnBrowseToggled(false);

  station.SetToday([] { return QDate(2026, 3, 7); });
  station.OnStatisticsToggled(true);
  EXPECT_TRUE(station.statistics().model().rows().empty());
  station.OnStatisticsSourceChosen(true);
  ASSERT_EQ(station.statistics().model().rows().size(), 1u);
  EXPECT_EQ(station.statistics().model().columnCount(), 8);
  EXPECT_EQ(station.statistics().model().rows()[0].as_found, false);  // B's voltage table failed as found
  EXPECT_EQ(StatisticsModel::Text(station.statistics().model().rows()[0], StatisticsModel::kStation), u"Line-B");
  EXPECT_EQ(station.statistics().summary(), u"Consume: Average=0.0 Max=0 Min=0 (Minute)  Pass:100%");
}

TEST_F(LineStationTest, AConnectionStringThatCannotBeUsedIsToldAndTheStationRunsOnItsOwnFile) {
  const std::pair<QString, const char*> cases[] = {
      {QStringLiteral("CentralDB = host=records.line user=station password=secret\r\n"), "holds a password"},
      {QStringLiteral("CentralDB = host=records.line dbname=line, user=station\r\n"), "cut short at a comma"},
      {QStringLiteral("CentralDB = host=records.line dbname\r\n"), "cannot be read as a connection string"},
  };
  const auto& [ini, told] = cases[0];
  // One station a case would restart the bench; the first case runs whole, the rest are
  // the same path through the reader and the check.
  WriteIni(ini);
  ASSERT_TRUE(station.Start());
  ASSERT_EQ(ui.messages.size(), 1);
  EXPECT_TRUE(ui.messages[0].contains(QLatin1String(told))) << ui.messages[0].toStdString();
  EXPECT_FALSE(ui.messages[0].contains(u"secret"));
  EXPECT_FALSE(station.state().central_configured);
  EXPECT_EQ(test::StationPeer::Core(station).central, nullptr);
  for (const auto& [other, why] : cases) {
    const ConfigReadResult read = ParseCalibrationIni(other.toUtf8());
    const QString problem = read.warnings.isEmpty() ? CentralLink::CheckConnectionString(read.config.central_db)
                                                    : read.warnings.join(u' ');
    EXPECT_TRUE(problem.contains(QLatin1String(why))) << problem.toStdString();
  }
}

}  // namespace
}  // namespace cal
