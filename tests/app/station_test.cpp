#include "app/station.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <vector>

#include "support/fake_ui.h"
#include "support/raw_records_file.h"
#include "support/scripted_transport.h"
#include "support/bench_station.h"
#include "support/station_peer.h"
#include "support/unprivileged_user.h"
#include "virtual_bench.h"
#include "records/records.h"

namespace cal {
namespace {

using test::ProgramEnded;
using test::ScriptedTransport;

class StationTest : public ::testing::Test {
 protected:
  void WriteIni(const QByteArray& contents) {
    QFile file(QDir(folder.path()).filePath(QStringLiteral("Calibration.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
  }

  QTemporaryDir folder;
  VirtualEventPump pump;
  ScriptedTransport comm1{pump};
  ScriptedTransport comm2{pump};
  test::FakeUi ui;
  Station station{folder.path(), comm1, comm2, pump, ui, test::EndProgramForTest};
  void SetUp() override { station.SetToday([] { return QDate(2026, 3, 7); }); }
};

TEST_F(StationTest, StartUpWithoutASupplyStillCompletes) {
  WriteIni("COM1 = /dev/pts/41\n");
  ASSERT_TRUE(station.Start());
  // The serial read (ended by its first unanswered row), the rating read of the port
  // selection, "SESS", the rating read of the spot selection; nothing to the meter.
  EXPECT_EQ(comm1.written, (QList<QByteArray>{"GEEP00156\r", "GMAX00\r", "SESS00\r", "GMAX00\r"}));
  EXPECT_TRUE(comm2.written.isEmpty());
  EXPECT_EQ(comm1.device, u"/dev/pts/41");
  EXPECT_EQ(comm2.device, u"/dev/ttyS1");
  EXPECT_EQ(comm2.PortNumber(), 2);
  EXPECT_TRUE(QFile::exists(QDir(folder.path()).filePath(QStringLiteral("Calibration.dt"))));

  const StationState& s = station.state();
  // The operator hears why the serial number is empty.
  EXPECT_TRUE(s.status_prompt.startsWith(u"The unit's serial number could not be read: row 156"));
  EXPECT_EQ(s.step_prompt.size(), 6);
  EXPECT_EQ(s.step_prompt[5], u"Calibration Current (Output voltage must is on)");
  EXPECT_EQ(s.model_names, (QStringList{"KVR-1010", "KVR-1105", "KVR-1203"}));
  EXPECT_EQ(station.wizard().progress_max, 10);
  EXPECT_EQ(s.chart_view, ChartView::kBoth);
  EXPECT_EQ(s.spots_index, 3);
  EXPECT_TRUE(station.connection().eeprom_read_pending());
  EXPECT_FALSE(station.wizard().meter_used);
  EXPECT_TRUE(test::StationPeer::Core(station).flags.step_failed);
  EXPECT_FALSE(test::StationPeer::Core(station).flags.closing);
  EXPECT_EQ(s.test_date, QDate(2026, 3, 7));
  // The fallback rating, no model, no serial number.
  EXPECT_EQ(station.connection().rating_text(), u"30V/3A");
  EXPECT_EQ(station.connection().model_index(), -1);
  EXPECT_EQ(station.header().text(HeaderFields::kSerial), QString());
  EXPECT_EQ(station.header().text(HeaderFields::kClientModel), u"0000");
  EXPECT_EQ(station.voltage_table().spots(), 40);
  EXPECT_EQ(station.voltage_table().Text(39, TestTable::kSetting), u"30.0");
  EXPECT_TRUE(ui.messages.isEmpty());
  EXPECT_EQ(station.WindowTitle(),
            QStringLiteral("Calibration 30V/3A (Equipment HP-34401A) V") + QLatin1String(CAL_VERSION));
}

TEST(StationOnTheBench, StartUpReadsTheUnit) {
  for (int model = 0; model < 3; ++model) {
    test::BenchStation b(model, 40 + model);
    Station& station = b.station;
    VirtualBench& bench = b.bench;
    ASSERT_TRUE(station.Start());
    EXPECT_EQ(station.header().text(HeaderFields::kSerial), bench.supply().Serial());
    EXPECT_EQ(station.connection().model_index(), model);
    const char* ratings[] = {"20V/10A", "40V/5A", "60V/3.3A"};
    EXPECT_EQ(station.WindowTitle(), QStringLiteral("Calibration %1 (Equipment HP-34401A) V%2")
                                         .arg(QLatin1String(ratings[model]), QLatin1String(CAL_VERSION)));
    EXPECT_EQ(station.voltage_table().spots(), 40);
    EXPECT_EQ(station.current_table().spots(), 40);
    // The current chart's range and axis ends follow the model's rating.
    EXPECT_EQ(station.state().current_chart_range,
              model == 0 ? (std::array<QString, 2>{"0.10A", "-0.10A"}) : (std::array<QString, 2>{"0.05A", "-0.05A"}));
    const char* last_current[] = {"10.00A", "5.00A", "3.30A"};
    EXPECT_EQ(station.state().current_axis_ends[1], QLatin1String(last_current[model]));
  }
}

TEST(StationOnTheBench, GetSnAndAnotherPort) {
  test::BenchStation b(1, 5);
  Station& station = b.station;
  VirtualBench& bench = b.bench;
  ASSERT_TRUE(station.Start());
  const QString first = bench.supply().Serial();
  bench.supply().NewUnit(6);
  station.OnReadSerialClicked();
  EXPECT_NE(station.header().text(HeaderFields::kSerial), first);
  EXPECT_EQ(station.header().text(HeaderFields::kSerial), bench.supply().Serial());

  station.OnSupplyPortChosen(2);  // nothing there
  EXPECT_EQ(station.header().text(HeaderFields::kSerial), QString());
  EXPECT_EQ(station.connection().rating_text(), u"30V/3A");
  station.OnSupplyPortChosen(1);  // the meter's port: the meter moves on, nothing answers
  EXPECT_EQ(station.connection().eq_port_index(), 2);
  station.OnMeterPortChosen(1);
  station.OnSupplyPortChosen(0);
  EXPECT_EQ(station.header().text(HeaderFields::kSerial), bench.supply().Serial());
  EXPECT_EQ(station.connection().model_index(), 1);
  EXPECT_EQ(b.ui.busy_depth, 0);
}

TEST(StationOnTheBench, ALostSerialRowAtStartUpLeavesNoPartialNumber) {
  test::BenchStation b(1, 44);
  // Row 157's read goes unanswered (outside a stage the reads follow each other at once);
  // the rating reads after it are answered.
  b.pump.At(0.018, [&] { b.bench.supply().faults().silent = true; });
  b.pump.At(0.1, [&] { b.bench.supply().faults().silent = false; });
  ASSERT_TRUE(b.station.Start());
  EXPECT_EQ(b.station.header().text(HeaderFields::kSerial), QString());
  EXPECT_EQ(b.station.connection().unit_sn(), QString());
  EXPECT_TRUE(b.station.state().status_prompt.contains(u"row 157")) << b.station.state().status_prompt.toStdString();
  // "Next   >" pressed twice writes no default number over the unit's own.
  const auto rows = std::vector(b.bench.supply().eeprom().begin() + 156, b.bench.supply().eeprom().end());
  b.station.OnMainClicked();
  b.station.OnMainClicked();
  EXPECT_TRUE(b.bench.SupplyFrames("SEEP").isEmpty());
  EXPECT_EQ(std::vector(b.bench.supply().eeprom().begin() + 156, b.bench.supply().eeprom().end()), rows);
  ASSERT_EQ(b.ui.messages.size(), 2);
  EXPECT_TRUE(b.ui.messages[0].startsWith(u"The unit's serial number could not be read"));
  // Stage 1 run now stores nothing under a part of the number.
  b.station.OnHeaderEdited(HeaderFields::kSerial, b.bench.supply().Serial());
  b.station.OnMainClicked();
  EXPECT_EQ(b.Query("SELECT SN FROM SNs"), QStringList{b.bench.supply().Serial()});
  // The port that cannot be opened is named (before the unit's first stage: the port is
  // locked while its stages are under way).
  b.station.OnBackClicked();
  b.station.OnSupplyPortChosen(2);
  EXPECT_TRUE(b.station.state().status_prompt.startsWith(u"The supply's port COM3 (/dev/ttyS2) cannot be opened: no such device"))
      << b.station.state().status_prompt.toStdString();
}

// A port that cannot be opened is told whole, once, on choosing it; "Next   >" refuses the
// stage with that same cause instead of the reads that would fail after it.
TEST(StationOnTheBench, APortThatCannotBeOpenedIsToldWholeAndRefusesTheStageWithItsCause) {
  test::BenchStation b(0, 46);
  ASSERT_TRUE(b.station.Start());
  ASSERT_TRUE(b.ui.messages.isEmpty()) << b.ui.messages.join(u" / ").toStdString();
  const QString cause = QStringLiteral("The supply's port COM3 (/dev/ttyS2) cannot be opened: no such device.");
  b.station.OnSupplyPortChosen(2);
  EXPECT_EQ(b.ui.messages, QStringList{cause});
  EXPECT_EQ(b.station.state().status_prompt, cause);
  b.ui.messages.clear();
  const qsizetype sent = b.bench.supply_frames().size();
  b.station.OnHeaderEdited(HeaderFields::kSerial, QStringLiteral("KV000123"));
  b.station.OnMainClicked();
  EXPECT_EQ(b.ui.messages, QStringList{cause + QStringLiteral(" The stage does not start.")});
  EXPECT_EQ(b.bench.supply_frames().size(), sent);
  EXPECT_FALSE(b.station.wizard().visible[0]);
  // Back on the unit's port the stage runs.
  b.station.OnSupplyPortChosen(0);
  b.ui.messages.clear();
  b.station.OnMainClicked();
  EXPECT_TRUE(b.ui.messages.isEmpty()) << b.ui.messages.join(u" / ").toStdString();
  EXPECT_FALSE(b.bench.SupplyFrames("SEEP").isEmpty());
}

// A start-up step that holds the window's thread past an exchange's time limit (on a line
// station, the central records' outbox waiting on the records file) loses no reply that came
// within the limit: the unit's serial number is read whole.
TEST(StationOnTheBench, AStepHoldingTheThreadPastATimeLimitLosesNoReply) {
  test::BenchStation b(0, 47);
  int frames_seen = 0;
  // Inside the wait for row 156's reply, sent at once by the start-up.
  b.pump.At(0.001, [&] {
    frames_seen = static_cast<int>(b.bench.SupplyFrames("GEEP00156").size());
    b.pump.Hold(2.0);
  });
  ASSERT_TRUE(b.station.Start());
  ASSERT_EQ(frames_seen, 1);  // the hold came while that exchange waited
  EXPECT_TRUE(b.station.connection().serial_read_complete());
  EXPECT_EQ(b.station.header().text(HeaderFields::kSerial), b.bench.supply().Serial());
  EXPECT_TRUE(b.ui.messages.isEmpty()) << b.ui.messages.join(u" / ").toStdString();
}

TEST(StationOnTheBench, ALostRatingReplyAtASpotsChangeKeepsTheModel) {
  test::BenchStation b(0, 45);
  ASSERT_TRUE(b.station.Start());
  b.bench.supply().faults().failed_rating = true;
  b.station.OnSpotsChosen(2);  // 20 spots
  EXPECT_EQ(b.station.connection().model_index(), 0);
  EXPECT_EQ(b.station.WindowTitle(), u"Calibration 20V/10A (Equipment HP-34401A) V" CAL_VERSION);
  EXPECT_EQ(b.station.current_table().Text(19, TestTable::kSetting), u"9.99");  // 20 spots of 10 A
  EXPECT_TRUE(b.station.state().status_prompt.contains(u"did not report its rating"));
}

TEST_F(StationTest, TheOperatorMayChooseTheModelAndNotTheSupplysPortForTheMeter) {
  ASSERT_TRUE(station.Start());  // a silent supply: no rating, no model
  EXPECT_EQ(station.connection().model_index(), -1);
  station.OnModelChosen(1);
  EXPECT_EQ(station.connection().model_index(), 1);
  station.OnMeterPortChosen(0);
  EXPECT_EQ(station.connection().eq_port_index(), 1);
  EXPECT_EQ(ui.messages, QStringList{"COM1 is the port of the supply (DUT)."});
}

TEST(StationOnTheBench, OneExchangeAtATime) {
  test::BenchStation b(1, 8);
  Station& station = b.station;
  VirtualBench& bench = b.bench;
  VirtualEventPump& pump = b.pump;
  ASSERT_TRUE(station.Start());
  const qsizetype reads = bench.SupplyFrames("GEEP00156").size();
  // "Get SN" pressed twice: the second press comes while the first one waits.
  pump.At(pump.Now() + 0.01, [&] { station.OnReadSerialClicked(); });
  pump.At(pump.Now() + 0.02, [&] { station.OnMainClicked(); });
  station.OnReadSerialClicked();
  EXPECT_EQ(bench.SupplyFrames("GEEP00156").size(), reads + 1);
  EXPECT_TRUE(bench.SupplyFrames("SEEP").isEmpty());  // and no stage started inside it
  EXPECT_EQ(station.header().text(HeaderFields::kSerial), bench.supply().Serial());
}

TEST(StationOnTheBench, ADoubleClickOnASettingDrivesTheSupplyUnlessTheDevicesAreBusy) {
  test::BenchStation b(0, 12);
  ASSERT_TRUE(b.station.Start());
  ASSERT_EQ(b.station.current_table().Text(39, TestTable::kSetting), u"9.99");
  // Inside the first stage's exchanges nothing more is sent.
  b.pump.At(b.pump.Now() + 0.05, [&] { b.station.OnSettingDoubleClicked(Quantity::kCurrent, 39); });
  b.station.OnMainClicked();
  EXPECT_TRUE(b.bench.SupplyFrames("CURR00999").isEmpty());
  // Between stages: the setting in the command's units, 9.99 A as 999.
  b.station.OnSettingDoubleClicked(Quantity::kCurrent, 39);
  b.station.OnSettingDoubleClicked(Quantity::kVoltage, 0);
  EXPECT_EQ(b.bench.SupplyFrames("CURR00999").size(), 1);
  EXPECT_EQ(b.bench.supply_frames().last(), QByteArray("VOLT00010"));
}

TEST(StationOnTheBench, TheChartRangesStayUntilTheModelChanges) {
  test::BenchStation b(1, 13);
  ASSERT_TRUE(b.station.Start());
  b.station.OnChartRangeEdited(Quantity::kCurrent, 0, QStringLiteral("0,02"));
  b.station.OnChartRangeEdited(Quantity::kVoltage, 1, QStringLiteral("0.5"));  // equal to the upper limit
  const std::array<QString, 2> amps{"0.02A", "-0.05A"};
  const std::array<QString, 2> volts{"0.5V", "0.4V"};
  EXPECT_EQ(b.station.state().current_chart_range, amps);
  EXPECT_EQ(b.station.state().voltage_chart_range, volts);
  b.station.OnSpotsChosen(1);  // reads the same unit's rating again
  EXPECT_EQ(b.station.state().current_chart_range, amps);
  EXPECT_EQ(b.station.state().current_axis_ends, (std::array<QString, 2>{"0.50A", "5.00A"}));
  // Under the first step its setting: the voltage table starts at 1.0 V.
  EXPECT_EQ(b.station.state().voltage_axis_ends, (std::array<QString, 2>{"1.0V", "40.0V"}));
  b.station.OnModelChosen(0);
  EXPECT_EQ(b.station.state().current_chart_range, (std::array<QString, 2>{"0.10A", "-0.10A"}));
  EXPECT_EQ(b.station.state().voltage_chart_range, volts);
  // Limits typed upside down are swapped: the trace stays the right way up.
  b.station.OnChartRangeEdited(Quantity::kVoltage, 0, QStringLiteral("-0.3"));
  EXPECT_EQ(b.station.state().voltage_chart_range, (std::array<QString, 2>{"0.4V", "-0.3V"}));
}

TEST(StationRecordsTest, ADamagedRecordsFileIsRefusedAndLeftAsItWas) {
  // A flipped byte in a page of the schema (its long checks fill several pages) and in the
  // last page of report rows.
  for (const qsizetype from_end : {qsizetype{-1}, qsizetype{2 * 1024 - 100}}) {
    test::BenchStation b(1, 3);
    const QString path = QDir(b.folder.path()).filePath(QStringLiteral("Calibration.dt"));
    {
      Records db;
      ASSERT_TRUE(db.OpenOrCreate(path));
      std::vector<RecordsQueries::ReportRow> rows;
      for (int step = 1; step <= 40; ++step) rows.push_back({QString::number(step), QStringLiteral("1.0"), {}, {}, {}, {}, {}});
      for (int unit = 0; unit < 20; ++unit) {
        ASSERT_TRUE(db.units.SaveUnitReport({QStringLiteral("U-%1").arg(unit), {}, {}, {}, {}, {}, {}, QDate(2026, 3, 7)}, true, rows));
      }
    }
    // Yesterday's backup of the good file, then the damage.
    ASSERT_TRUE(QDir(b.folder.path()).mkpath(QStringLiteral("Backups")));
    const QString backup = QDir(b.folder.path()).filePath(QStringLiteral("Backups/Calibration-2026-03-06.dt"));
    ASSERT_TRUE(QFile::copy(path, backup));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    ASSERT_GT(bytes.size(), 16 * 1024);
    const qsizetype at = from_end < 0 ? 6 * 1024 + 100 : bytes.size() - from_end;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    file.seek(0);
    file.write(bytes);
    file.close();

    // A schema the engine cannot read refuses the start; damage further in is found by the
    // check that runs once the window is up, and the first stage then writes nothing.
    const bool started = b.station.Start();
    EXPECT_EQ(started, from_end >= 0) << at;
    b.pump.RunUntil(b.pump.Now() + 1.0);
    ASSERT_EQ(b.ui.messages.size(), 1);
    const QString& message = b.ui.messages[0];
    EXPECT_TRUE(message.contains(u"is damaged")) << message.toStdString();
    EXPECT_TRUE(message.contains(path)) << message.toStdString();
    EXPECT_TRUE(message.contains(backup)) << message.toStdString();
    if (started) {
      b.station.OnMainClicked();
      EXPECT_TRUE(b.station.state().status_prompt.startsWith(u"Nothing was written into the unit"));
      EXPECT_TRUE(b.station.state().status_prompt.contains(u"is damaged"));
      EXPECT_TRUE(b.bench.SupplyFrames("SEEP").isEmpty());
    }
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_TRUE(after.readAll() == bytes) << "not a byte written";
    // (A station still running holds its folder.)
    EXPECT_EQ(QDir(b.folder.path()).entryList({QStringLiteral("Calibration.dt*")}, QDir::Files),
              started ? QStringList({"Calibration.dt", "Calibration.dt.lock"}) : QStringList{"Calibration.dt"});
    EXPECT_EQ(QDir(QDir(b.folder.path()).filePath(QStringLiteral("Backups"))).entryList(QDir::Files),
              QStringList{"Calibration-2026-03-06.dt"});
    if (!started) {
      EXPECT_TRUE(b.bench.supply_frames().isEmpty());  // the station went no further
    }
  }
}

TEST(StationRecordsTest, TheFirstStageWaitsForTheRecordsCheckAndAStopEndsTheWait) {
  test::BenchStation b(1, 5);
  b.pump.background_step_seconds = 60.0;  // a long check of a large file
  ASSERT_TRUE(b.station.Start());          // the window is ready meanwhile
  EXPECT_EQ(b.station.state().records_upkeep, u"Checking the records file…");
  const double pressed = b.pump.Now();
  b.pump.At(pressed + 1.0, [&] {
    EXPECT_TRUE(b.station.state().records_work.startsWith(u"Waiting for the check of the records file"));
    b.station.OnMainClicked();  // "Stop", as the main button reads while a stage runs
  });
  b.station.OnMainClicked();
  EXPECT_LT(b.pump.Now(), pressed + 2.0);
  EXPECT_TRUE(b.bench.SupplyFrames("GEEP").isEmpty() || b.bench.SupplyFrames("SEEP").isEmpty());
  EXPECT_TRUE(b.bench.SupplyFrames("SEEP").isEmpty());
  EXPECT_TRUE(b.station.state().records_work.isEmpty());
  // Once the check has passed, the stage runs and saves.
  b.pump.RunUntil(pressed + 200.0);
  EXPECT_TRUE(b.station.state().records_upkeep.isEmpty());
  b.station.OnMainClicked();
  EXPECT_FALSE(b.bench.SupplyFrames("SEEP").isEmpty());
  EXPECT_EQ(b.Query("SELECT SN FROM SNs"), QStringList{b.bench.supply().Serial()});
}

TEST_F(StationTest, EachStartKeepsADailyBackupOfTheLast30Days) {
  const QDir backups(QDir(folder.path()).filePath(QStringLiteral("Backups")));
  ASSERT_TRUE(backups.mkpath(QStringLiteral(".")));
  // Thirty earlier days, each with its copy.
  for (int day = 1; day <= 30; ++day) {
    QFile old(backups.filePath(QStringLiteral("Calibration-%1.dt").arg(QDate(2026, 3, 7).addDays(-day).toString(Qt::ISODate))));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  }
  {
    Records existing;  // a file the station has used before
    ASSERT_TRUE(existing.OpenOrCreate(QDir(folder.path()).filePath(QStringLiteral("Calibration.dt"))));
  }
  ASSERT_TRUE(station.Start());  // 2026-03-07
  EXPECT_TRUE(ui.messages.isEmpty()) << ui.messages.join(u" / ").toStdString();
  const QStringList kept = backups.entryList(QDir::Files, QDir::Name);
  EXPECT_EQ(kept.size(), 30);
  EXPECT_EQ(kept.last(), u"Calibration-2026-03-07.dt");
  EXPECT_EQ(kept.first(), u"Calibration-2026-02-06.dt");  // the oldest, 2026-02-05, went
  // The copy is a records file with the same key.
  EXPECT_EQ(test::RawRecordsFile(backups.filePath(QStringLiteral("Calibration-2026-03-07.dt"))).Column("SELECT count(*) FROM TB1"),
            u"160");
}

using test::AsUnprivilegedUser;

TEST(StationRecordsTest, RecordsTheStationCannotWriteAreRefusedAsReadOnly) {
  using P = QFileDevice::Permission;
  const QFileDevice::Permissions all_read = P::ReadOwner | P::ReadGroup | P::ReadOther | P::ExeOwner | P::ExeGroup | P::ExeOther;
  const QFileDevice::Permissions all_write = P::WriteOwner | P::WriteGroup | P::WriteOther;
  const struct {
    bool folder_writable;
    bool file_writable;
    const char* named;  // what the message names
  } cases[] = {
      {true, false, "Calibration.dt"},
      {false, true, ""},  // the folder
  };
  for (const auto& c : cases) {
    test::BenchStation b(1, 3);
    const QString path = QDir(b.folder.path()).filePath(QStringLiteral("Calibration.dt"));
    {
      Records db;
      ASSERT_TRUE(db.OpenOrCreate(path));
    }
    ASSERT_TRUE(QFile::setPermissions(path, (all_read & ~(P::ExeOwner | P::ExeGroup | P::ExeOther)) | (c.file_writable ? all_write : QFileDevice::Permissions())));
    ASSERT_TRUE(QFile::setPermissions(b.folder.path(), all_read | (c.folder_writable ? all_write : QFileDevice::Permissions())));
    const QByteArray before = [&] {
      QFile f(path);
      f.open(QIODevice::ReadOnly);
      return f.readAll();
    }();
    bool started = true;
    {
      AsUnprivilegedUser unprivileged;
      ASSERT_TRUE(unprivileged.ok());
      started = b.station.Start();
    }
    EXPECT_FALSE(started) << c.named;
    ASSERT_EQ(b.ui.messages.size(), 1) << b.ui.messages.join(u" / ").toStdString();
    const QString& message = b.ui.messages[0];
    EXPECT_TRUE(message.contains(u"read-only")) << message.toStdString();
    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(c.named[0] != 0 ? path : b.folder.path()))) << message.toStdString();
    EXPECT_FALSE(message.contains(u"damaged")) << message.toStdString();
    EXPECT_FALSE(message.contains(u"backup")) << message.toStdString();
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_TRUE(after.readAll() == before);
    EXPECT_TRUE(b.bench.supply_frames().isEmpty());  // no unit is started on them
    QFile::setPermissions(b.folder.path(), all_read | all_write);
  }
}

TEST(StationRecordsTest, ASecondStationOnTheFolderIsRefusedWithTheHolderNamed) {
  test::BenchStation b(1, 3);
  const QString lock_path = QDir(b.folder.path()).filePath(QStringLiteral("Calibration.dt.lock"));
  {
    QLockFile other(lock_path);  // another station runs on this folder
    ASSERT_TRUE(other.tryLock(0));
    EXPECT_FALSE(b.station.Start());
    ASSERT_EQ(b.ui.messages.size(), 1);
    const QString& message = b.ui.messages[0];
    for (const QString& part : {QStringLiteral("in use by another station"), QString::number(QCoreApplication::applicationPid()),
                                QSysInfo::machineHostName(), QCoreApplication::applicationName(), lock_path}) {
      EXPECT_TRUE(message.contains(part)) << part.toStdString() << " in " << message.toStdString();
    }
    EXPECT_FALSE(QFile::exists(QDir(b.folder.path()).filePath(QStringLiteral("Calibration.dt"))));  // never opened
    EXPECT_TRUE(b.bench.supply_frames().isEmpty());
  }
  // Once it has ended the station starts, and holds the lock until it ends.
  b.ui.messages.clear();
  ASSERT_TRUE(b.station.Start()) << b.ui.messages.join(u" / ").toStdString();
  QLockFile second(lock_path);
  EXPECT_FALSE(second.tryLock(0));
  b.station.ReleaseResources();
  EXPECT_TRUE(second.tryLock(0));
}

TEST(StationRecordsTest, ASaveWaitsForAPassingLockOfAnotherProgramAndSaysWhy) {
  const struct {
    double released_after;  // seconds
    bool saved;
  } cases[] = {{3.0, true}, {12.0, false}};
  for (const auto& c : cases) {
    test::BenchStation b(1, 3);
    ASSERT_TRUE(b.station.Start());
    StationCore& core = test::StationPeer::Core(b.station);
    const QString path = QDir(b.folder.path()).filePath(QStringLiteral("Calibration.dt"));
    test::RawRecordsFile other(path);
    ASSERT_EQ(other.Rows("BEGIN IMMEDIATE"), QStringList());  // another program writes
    QString status_while_waiting;
    const double t0 = b.pump.Now();
    b.pump.At(t0 + 1.0, [&] { status_while_waiting = b.station.state().StatusText(); });
    b.pump.At(t0 + c.released_after, [&] { other.Rows("COMMIT"); });
    const bool saved = core.records.units.SaveUnitRow({QStringLiteral("U-1"), {}, {}, {}, {}, {}, {}, QDate(2026, 3, 7)});
    EXPECT_EQ(saved, c.saved) << core.records.file.error().toStdString();
    EXPECT_TRUE(status_while_waiting.contains(u"locked by another program")) << status_while_waiting.toStdString();
    EXPECT_TRUE(status_while_waiting.contains(path)) << status_while_waiting.toStdString();
    EXPECT_FALSE(b.station.state().StatusText().contains(u"locked")) << "told only while the save waits";
    if (c.saved) {
      EXPECT_LT(b.pump.Now() - t0, 4.0);
      EXPECT_EQ(b.Query("SELECT SN, TTime FROM SNs"), QStringList{"U-1|1"});
    } else {
      EXPECT_GE(b.pump.Now() - t0, 10.0);
      EXPECT_TRUE(core.records.file.error().contains(u"locked")) << core.records.file.error().toStdString();
      b.pump.WaitUntil(t0 + c.released_after + 1.0);
      EXPECT_EQ(b.Query("SELECT count(*) FROM SNs"), QStringList{"0"});
    }
  }
}

TEST_F(StationTest, TheBackupJustTakenStaysWhenTheClockWasSetBack) {
  const QDir backups(QDir(folder.path()).filePath(QStringLiteral("Backups")));
  ASSERT_TRUE(backups.mkpath(QStringLiteral(".")));
  // Thirty copies dated after today: the clock was set back.
  for (int day = 1; day <= 30; ++day) {
    QFile later(backups.filePath(QStringLiteral("Calibration-%1.dt").arg(QDate(2026, 3, 7).addDays(day).toString(Qt::ISODate))));
    ASSERT_TRUE(later.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(station.Start());  // 2026-03-07
  EXPECT_TRUE(ui.messages.isEmpty()) << ui.messages.join(u" / ").toStdString();
  EXPECT_EQ(test::RawRecordsFile(backups.filePath(QStringLiteral("Calibration-2026-03-07.dt"))).Column("SELECT count(*) FROM TB1"),
            u"160");
}

TEST_F(StationTest, ABackupLeavesAnotherStationsCopyUnderWayAlone) {
  const QDir backups(QDir(folder.path()).filePath(QStringLiteral("Backups")));
  ASSERT_TRUE(backups.mkpath(QStringLiteral(".")));
  // Yesterday's copy, and a copy another station is writing under the old shared name.
  const QString partial = backups.filePath(QStringLiteral("Calibration-2026-03-07.dt.partial"));
  for (const QString& name : {backups.filePath(QStringLiteral("Calibration-2026-03-06.dt")), partial}) {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("half a copy");
  }
  ASSERT_TRUE(station.Start());
  EXPECT_TRUE(ui.messages.isEmpty()) << ui.messages.join(u" / ").toStdString();
  QFile other(partial);
  ASSERT_TRUE(other.open(QIODevice::ReadOnly));
  EXPECT_EQ(other.readAll(), QByteArray("half a copy"));
  // Nothing of the station's own copy is left beside its place.
  EXPECT_EQ(backups.entryList(QDir::Files, QDir::Name),
            (QStringList{"Calibration-2026-03-06.dt", "Calibration-2026-03-07.dt", "Calibration-2026-03-07.dt.partial"}));
  EXPECT_EQ(test::RawRecordsFile(backups.filePath(QStringLiteral("Calibration-2026-03-07.dt"))).Column("SELECT count(*) FROM TB1"),
            u"160");
}

TEST(RecordsSaveCount, ASaveCountAtItsLimitStaysThereAndTheSaveSucceeds) {
  QTemporaryDir folder;
  const QString path = QDir(folder.path()).filePath(QStringLiteral("Calibration.dt"));
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(path));
  const UnitRecords::UnitRow unit{QStringLiteral("U-1"), {}, {}, {}, {}, {}, {}, QDate(2026, 3, 7)};
  ASSERT_TRUE(db.units.SaveUnitRow(unit));
  test::RawRecordsFile(path).Rows("UPDATE SNs SET TTime = 32766");
  ASSERT_EQ(db.units.SaveCount(QStringLiteral("U-1")), 32766);
  for (int save = 0; save < 2; ++save) {
    EXPECT_TRUE(db.units.SaveUnitReport(unit, true, {})) << db.file.error().toStdString();
    EXPECT_TRUE(db.units.SaveUnitRow(unit)) << db.file.error().toStdString();
  }
  EXPECT_EQ(db.units.SaveCount(QStringLiteral("U-1")), 32767);
}

TEST_F(StationTest, SpotsRebuildTheTablesFromANewRatingRead) {
  comm1.SetResponder([](const QByteArray& frame) -> std::optional<ScriptedTransport::Reply> {
    if (frame == "GMAX00\r") return ScriptedTransport::Reply{"4005000OK\r"};
    return test::AnswerOk(frame);
  });
  ASSERT_TRUE(station.Start());
  station.OnSpotsChosen(1);  // "10"
  EXPECT_EQ(station.voltage_table().spots(), 10);
  EXPECT_EQ(station.voltage_table().Text(9, TestTable::kSetting), u"40.0");
  EXPECT_EQ(station.current_table().Text(0, TestTable::kSetting), u"0.50");
  EXPECT_EQ(comm1.written.last(), QByteArray("GMAX00\r"));
}

TEST_F(StationTest, OutOfRangeConfigurationIsNamedInOneMessage) {
  WriteIni("VLimit_OutDn = -1e40\nCalibr_Cycle = 70000\nCLimit_InUp = 0.02\n");
  ASSERT_TRUE(station.Start());
  ASSERT_EQ(ui.messages.size(), 1);
  EXPECT_TRUE(ui.messages[0].contains(u"VLimit_OutDn, Calibr_Cycle")) << ui.messages[0].toStdString();
  EXPECT_FLOAT_EQ(station.config().limits[kVLimitOutDn], -0.1f);
  EXPECT_EQ(station.config().calibr_cycle, 3);
  EXPECT_FLOAT_EQ(station.config().limits[kCLimitInUp], 0.02f);
}

TEST_F(StationTest, UnreadableRecordsStopTheStartWithAMessage) {
  QFile file(QDir(folder.path()).filePath(QStringLiteral("Calibration.dt")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(2048, 'z'));
  file.close();
  EXPECT_FALSE(station.Start());
  ASSERT_EQ(ui.messages.size(), 1);
  EXPECT_TRUE(ui.messages[0].contains(u"Calibration.dt"));
  EXPECT_TRUE(comm1.written.isEmpty());
}

TEST_F(StationTest, ClosingSendsEndsAndEndsTheProgram) {
  comm1.SetResponder(test::AnswerOk);
  ASSERT_TRUE(station.Start());
  EXPECT_THROW(station.Shutdown(), ProgramEnded);
  EXPECT_EQ(comm1.written.last(), QByteArray("ENDS00\r"));
  EXPECT_TRUE(test::StationPeer::Core(station).flags.closing);
}

TEST_F(StationTest, ClosingWhileStartUpWaitsEndsTheProgramThere) {
  // The supply is silent: start-up waits 0.1 s for the first serial row; the window
  // closes meanwhile.
  pump.At(0.05, [&] { station.Shutdown(); });
  EXPECT_THROW(station.Start(), ProgramEnded);
  // The output to rest and the end command, each with its own wait, nothing after them.
  EXPECT_EQ(comm1.written, (QList<QByteArray>{"GEEP00156\r", "VOLT00050\r", "CURR00010\r", "ENDS00\r"}));
  EXPECT_NEAR(pump.Now(), 0.05 + 0.1 + 0.005 + 0.1 + 0.005 + 0.2, 1e-6);
  EXPECT_EQ(station.header().text(HeaderFields::kSerial), u"00000000");  // start-up never finished
}

TEST_F(StationTest, AnOutboxWithoutACentralServerSaysWhatWaits) {
  {
    Records once_on_a_line;  // a file that sent to a server before CentralDB was taken out
    ASSERT_TRUE(once_on_a_line.OpenOrCreate(QDir(folder.path()).filePath(QStringLiteral("Calibration.dt"))));
    ASSERT_TRUE(once_on_a_line.outbox.Enable());
  }
  ASSERT_TRUE(station.Start());
  EXPECT_EQ(station.state().central_status, QString());
  StationCore& core = test::StationPeer::Core(station);
  ASSERT_TRUE(core.records.units.SaveUnitRow({QStringLiteral("W-1"), {}, {}, {}, {}, {}, {}, QDate(2026, 3, 7)}));
  EXPECT_EQ(station.state().central_status, u"Central records: no CentralDB named, 1 saves wait in this station's outbox");
}

TEST_F(StationTest, HeaderEditsReachTheCoreAndRefreshTheWindow) {
  ASSERT_TRUE(station.Start());
  const int before = ui.refreshes;
  station.OnHeaderEdited(HeaderFields::kAmbient, QStringLiteral("23.9"));
  EXPECT_EQ(station.header().ambient(), u"23");
  station.OnHeaderFocusLost(HeaderFields::kAmbient);
  EXPECT_EQ(station.header().text(HeaderFields::kAmbient), u"23");
  // A text the records could not hold is refused with a message, the previous one kept.
  ui.messages.clear();
  station.OnHeaderEdited(HeaderFields::kAmbient, QStringLiteral("1e5"));
  EXPECT_EQ(station.header().text(HeaderFields::kAmbient), u"23");
  EXPECT_EQ(ui.messages.size(), 1);
  station.OnHeaderEdited(HeaderFields::kEquipment, QStringLiteral(" DMM "));
  station.OnHeaderFocusLost(HeaderFields::kEquipment);
  EXPECT_EQ(station.header().equipment(), u"DMM");
  EXPECT_GT(ui.refreshes, before);
}

// A reference past its due date refuses the verifying stages before anything is sent; one
// due soon is only warned of.
TEST(StationReferences, AReferencePastItsDueDateRefusesTheVerifyingStages) {
  const struct {
    const char* ini;
    QDate today_at_refusal;  // the calendar when the refused stage is asked for
    int stages_before;       // stages run (on 2026-03-07) before the refused one
    const char* named;       // what the refusal names
  } cases[] = {
      {"MeterCalDue = 2026-03-06\n", QDate(2026, 3, 7), 1, "due on 2026-03-06 (MeterCalDue"},
      {"ShuntCalDue = 2026-03-01\n", QDate(2026, 3, 7), 1, "due on 2026-03-01 (ShuntCalDue"},
      // Due on the day the unit starts, past by the next day's current stage.
      {"MeterCalDue = 2026-03-07\n", QDate(2026, 3, 8), 2, "due on 2026-03-07 (MeterCalDue"},
      // A due date that is no date cannot be checked: refused alike.
      {"ShuntCalDue = 2027/03/01\n", QDate(2026, 3, 7), 1, "ShuntCalDue = \"2027/03/01\" in Calibration.ini is no date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    test::BenchStation b(1, 101);
    QFile ini(QDir(b.folder.path()).filePath(QStringLiteral("Calibration.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(c.ini);
    ini.close();
    ASSERT_TRUE(b.station.Start());
    for (int stage = 0; stage < c.stages_before; ++stage) {
      b.bench.SetShorted(stage == 2);
      b.station.OnMainClicked();
      ASSERT_TRUE(b.station.wizard().fail_text.isEmpty()) << b.station.wizard().fail_text.toStdString();
    }
    b.station.SetToday([&c] { return c.today_at_refusal; });
    b.bench.SetShorted(c.stages_before == 2);
    const test::BenchStation::Press press = b.PressNext();
    EXPECT_FALSE(press.sent);
    ASSERT_EQ(press.told.size(), 1);
    EXPECT_TRUE(b.ui.messages[0].contains(QLatin1String(c.named))) << b.ui.messages[0].toStdString();
    EXPECT_EQ(b.station.state().status_prompt, b.ui.messages[0]);
    EXPECT_EQ(b.station.wizard().reference_checks.refusal, b.ui.messages[0]);
    EXPECT_FALSE(b.station.wizard().visible[c.stages_before]);
    EXPECT_TRUE(b.ui.results.isEmpty());
  }
}

TEST(StationReferences, AReferenceDueSoonIsWarnedOfAndTheUnitRunsToItsVerdict) {
  test::BenchStation b(1, 101);
  QFile ini(QDir(b.folder.path()).filePath(QStringLiteral("Calibration.ini")));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("MeterCalDue = 2026-03-17\nMeterSerial = MY41012345\n");
  ini.close();
  ASSERT_TRUE(b.station.Start());
  EXPECT_EQ(b.station.wizard().reference_checks.warning,
            u"The reference meter's calibration is due on 2026-03-17 (MeterCalDue): 10 days left.");
  EXPECT_TRUE(b.station.wizard().reference_checks.refusal.isEmpty());
  EXPECT_FALSE(b.station.wizard().meter_identity.has_value());  // not asked before a verification
  b.Calibrate();
  EXPECT_EQ(b.ui.results, QList<bool>{true});
  EXPECT_TRUE(b.ui.messages.isEmpty()) << b.ui.messages.join(u'|').toStdString();
  ASSERT_TRUE(b.station.wizard().meter_identity.has_value());
  EXPECT_EQ(b.station.wizard().meter_identity->model, u"34401A");
  EXPECT_EQ(b.station.wizard().meter_identity->firmware, u"11-5-2");
}

// The header starts with the station's own values, never the sample texts where something
// is known: the ini's, the meter's identity, the tester of the last unit printed here.
TEST(StationHeader, TheHeaderStartsWithTheStationsOwnValues) {
  const struct {
    const char* ini;
    const char* equipment;
    const char* tester;
  } cases[] = {
      {"", "HP-34401A 6.5DMM SN:US36049566", "K512-301"},  // nothing known: the samples
      {"MeterSerial = MY41012345\n", "34401A SN:MY41012345", "K512-301"},
      {"MeterSerial = MY41012345\nEquipment = DMM 7 SN:MY41012345\nTestedBy = QA3\n", "DMM 7 SN:MY41012345", "QA3"},
  };
  for (const auto& c : cases) {
    test::BenchStation b(1, 41);
    b.WriteIni(c.ini);
    ASSERT_TRUE(b.station.Start());
    EXPECT_EQ(b.station.header().text(HeaderFields::kEquipment), QLatin1String(c.equipment)) << c.ini;
    EXPECT_EQ(b.station.header().text(HeaderFields::kTester), QLatin1String(c.tester)) << c.ini;
    EXPECT_EQ(b.station.header().equipment(), QLatin1String(c.equipment)) << c.ini;
  }

  // A unit printed by QA9: the next start offers QA9, before the ini's TestedBy.
  test::BenchStation b(1, 42);
  b.WriteIni("TestedBy = QA3\n");
  ASSERT_TRUE(b.station.Start());
  UnitRecords::UnitRow row{QStringLiteral("KV-1"), QStringLiteral("PSU"), QStringLiteral("40"), QStringLiteral("5"),
                           QStringLiteral("DMM"), QStringLiteral("23"), QStringLiteral("QA9"), QDate(2026, 3, 7)};
  ASSERT_TRUE(test::StationPeer::Core(b.station).records.units.SaveUnitReport(row, true, {}));
  b.station.ReleaseResources();
  Station again(b.folder.path(), b.bench.comm1(), b.bench.comm2(), b.pump, b.ui, test::EndProgramForTest);
  again.SetToday([] { return QDate(2026, 3, 8); });
  ASSERT_TRUE(again.Start());
  EXPECT_EQ(again.header().text(HeaderFields::kTester), u"QA9");
  again.ReleaseResources();
}

// An Equipment text naming another serial number than the reference meter's is told before
// the voltage stage (the report would contradict its references line).
TEST(StationHeader, AnEquipmentTextNamingAnotherMeterIsToldBeforeStageTwo) {
  test::BenchStation b(1, 43);
  b.WriteIni("MeterSerial = MY41012345\n");
  ASSERT_TRUE(b.station.Start());
  b.station.OnHeaderEdited(HeaderFields::kEquipment, QStringLiteral("HP-34401A 6.5DMM SN:US36049566"));
  b.station.OnMainClicked();
  b.ui.messages.clear();
  b.station.OnMainClicked();
  ASSERT_FALSE(b.ui.messages.isEmpty());
  EXPECT_TRUE(b.ui.messages[0].startsWith(u"Equipment names the serial number US36049566, but the reference meter is "
                                          u"MY41012345")) << b.ui.messages[0].toStdString();
  EXPECT_TRUE(b.station.wizard().visible[1]);  // told, and the stage ran
}

// Before each verifying stage the operator is asked for its wiring; "Cancel" starts nothing,
// and a fixture that switches by itself leaves the question out.
TEST(StationWiring, EachVerifyingStageAsksForItsTerminalsFirst) {
  for (const char* ini : {"", "ConfirmWiring = 0\n"}) {
    SCOPED_TRACE(ini);
    test::BenchStation b(1, 44);
    b.WriteIni(ini);
    ASSERT_TRUE(b.station.Start());
    b.station.OnMainClicked();  // stage 1: no terminals involved
    EXPECT_TRUE(b.ui.wiring.isEmpty());
    b.ui.wiring_done = false;
    const test::BenchStation::Press cancelled = b.PressNext();
    const bool asked = *ini == '\0';
    EXPECT_EQ(cancelled.sent, !asked);
    EXPECT_EQ(b.station.wizard().visible[1], !asked);
    if (!asked) {
      EXPECT_TRUE(b.ui.wiring.isEmpty());
      continue;
    }
    ASSERT_EQ(b.ui.wiring.size(), 1);
    EXPECT_TRUE(b.ui.wiring[0].startsWith(u"Open the output terminals"));
    EXPECT_EQ(b.station.state().status_prompt, u"The voltage stage was not started: the terminals were not confirmed.");
    b.ui.wiring_done = true;
    b.station.OnMainClicked();
    ASSERT_TRUE(b.station.wizard().visible[1]);
    b.bench.SetShorted(true);
    b.station.OnMainClicked();
    ASSERT_EQ(b.ui.wiring.size(), 3);
    EXPECT_TRUE(b.ui.wiring[2].startsWith(u"Short the output terminals through the shunt"));
    EXPECT_EQ(b.ui.results, QList<bool>{true});
  }
}

}  // namespace
}  // namespace cal
