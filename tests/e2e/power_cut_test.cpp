// The power goes at many points of a unit: a station in a process of its own is killed with
// SIGKILL there, started again on the same folder, and what it left is checked on the real
// files and on a throw-away line server.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "support/line_server_test.h"
#include "support/raw_records_file.h"
#include "support/unit_shapes.h"

namespace cal {
namespace {

// Where the power goes: the n-th event matching `pattern` once the station reached `after`
// (see power_cut_station.cpp); each cut is tried at the first, a middle and the last such event.
struct Cut {
  const char* where;
  const char* after;
  const char* pattern;
  bool unit_in_work;  // the cut falls while the unit is written: the restart names it
};

struct Group {
  const char* name;
  std::vector<Cut> cuts;
};
void PrintTo(const Group& group, std::ostream* out) { *out << group.name; }

// Small groups: each is a test of its own, well within a test's time limit under the sanitizers.
const Group kGroups[] = {
    {"InStageOne",
     {{"stage 1's EEPROM writes", "unit", "supply s0 SEEP", true},
      {"the unit's \"before calibration\" copy", "unit", "sql INSERT INTO \"EepromBackup\"", false}}},
    {"InTheWalks",
     {{"the voltage walk's correction writes", "unit", "supply s1 SEEP", true},
      {"the current walk's correction writes", "unit", "supply s2 SEEP", true}}},
    {"InTheVerifications",
     {{"the voltage verification", "unit", "meter s1", false}, {"the current verification", "unit", "meter s2", false}}},
    {"InTheReportSave",
     {{"the report save's statements", "print", "sql INSERT", false},
      {"the report save's journal", "print", "write [Calibration.dt-journal]", false}}},
    {"InTheReportSaveCommit",
     {{"the report save's commit into the file", "print", "write [Calibration.dt]", false},
      {"the report save's syncs", "print", "sync [Calibration.dt", false}}},
    {"InThePdfAndTheBackup",
     {{"the PDF", "print", "pdf", false},
      {"the day's backup", "start", ".partial", false},
      {"the day's backup's sync", "start", "sync [Calibration.dt.", false}}},
    {"InThePush",
     {{"the central push of the files' units", "start", "sql DELETE FROM \"Outbox\"", false},
      {"the central push of the report", "print", "sql DELETE FROM \"Outbox\"", false}}},
};

struct ChildRun {
  bool killed = false;
  int exit_code = -1;
  QStringList lines;
};

ChildRun RunStation(const QString& folder, const QStringList& extra) {
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QStringLiteral(POWER_CUT_STATION_PATH), QStringList{folder} + extra);
  ChildRun run;
  if (!child.waitForFinished(120000)) {
    child.kill();
    child.waitForFinished();
    run.lines << QStringLiteral("(did not end within two minutes)");
    return run;
  }
  run.killed = child.exitStatus() == QProcess::CrashExit;
  run.exit_code = child.exitCode();
  run.lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  return run;
}

void CopyFolder(const QString& from, const QString& to) {
  QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    const QString target = QDir(to).filePath(QDir(from).relativeFilePath(file));
    QDir().mkpath(QFileInfo(target).path());
    ASSERT_TRUE(QFile::copy(file, target)) << target.toStdString();
  }
}

void WriteIni(const QString& folder, const QString& central) {
  QFile ini(QDir(folder).filePath(QStringLiteral("Calibration.ini")));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  if (!central.isEmpty()) ini.write(QStringLiteral("CentralDB = %1\r\nStationName = Line-A\r\n").arg(central).toUtf8());
}

class PowerCut : public test::LineServerTest, public ::testing::WithParamInterface<Group> {
 protected:
  // A folder with one unit saved the day before, without the line's server: the cut run's
  // first start queues it, makes the day's backup, then runs the next unit.
  void SetUp() override {
    LineServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    base_ = QDir(dir_.path()).filePath(QStringLiteral("base"));
    QDir().mkpath(base_);
    WriteIni(base_, {});
    const ChildRun made = RunStation(base_, {"--day", "2026-03-06", "--seed", "11", "--unit"});
    ASSERT_TRUE(made.lines.contains(u"done")) << made.lines.join(u'\n').toStdString();
  }

  // A copy of the base folder sending to a database of its own.
  QString NewFolder(const QString& name) {
    const QString folder = QDir(dir_.path()).filePath(name);
    CopyFolder(base_, folder);
    // A copy of the line's database as the fixture made it (quicker than its schema again).
    const QStringList made =
        server->Query("postgres", QStringLiteral("CREATE DATABASE %1 TEMPLATE line OWNER station").arg(name));
    EXPECT_FALSE(made.value(0).startsWith(u"error")) << made.join(u' ').toStdString();
    WriteIni(folder, server->ConnectionString(name));
    return folder;
  }

  // The next day's unit, after the one of the base folder.
  static QStringList UnitRun(const QStringList& extra) {
    return QStringList{"--day", "2026-03-07", "--seed", "12", "--unit"} + extra;
  }

  // What a whole run leaves: each unit's shape, as the cut runs are held to.
  void CheckWhole(const QString& folder, const QString& database, const QStringList& whole_shapes, bool told_cut,
                  const ChildRun& restart, const std::string& at) {
    SCOPED_TRACE(at);
    test::RawRecordsFile file(QDir(folder).filePath(QStringLiteral("Calibration.dt")));
    EXPECT_EQ(file.Column("PRAGMA quick_check"), "ok");
    // A save is whole or absent: each unit has all its report's rows or none of them.
    const QStringList shapes = file.Rows(test::kUnitShapes);
    EXPECT_GE(shapes.size(), 1);
    for (const QString& shape : shapes) {
      const QString serial = shape.section(u'|', 0, 0);
      EXPECT_TRUE(whole_shapes.contains(shape) || shape == serial + QStringLiteral("|0|0|0|0|0"))
          << shape.toStdString() << " (whole: " << whole_shapes.join(u' ').toStdString() << ")";
    }
    EXPECT_EQ(file.Column(test::kOrphanRows), "0");
    // Each copy of a unit's EEPROM has all its rows.
    for (const QString& rows : file.Rows("SELECT count(*) FROM EepromBackup GROUP BY SN, Taken")) EXPECT_EQ(rows, "160");
    // Final names hold whole files only.
    for (const QString& pdf : QDir(QDir(folder).filePath(QStringLiteral("Reports"))).entryList({"*.pdf"}, QDir::Files)) {
      QFile f(QDir(folder).filePath(QStringLiteral("Reports/") + pdf));
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      f.seek(std::max<qint64>(0, f.size() - 64));
      EXPECT_TRUE(f.readAll().contains("%%EOF")) << pdf.toStdString();
    }
    for (const QString& copy : QDir(QDir(folder).filePath(QStringLiteral("Backups"))).entryList({"Calibration-*.dt"}, QDir::Files)) {
      test::RawRecordsFile backup(QDir(folder).filePath(QStringLiteral("Backups/") + copy));
      EXPECT_EQ(backup.Column("PRAGMA quick_check"), "ok") << copy.toStdString();
    }
    // The restart told what was cut, at its start and again when the unit was back on the port,
    // and delivered every entry to the server exactly once.
    for (const char* told : {"told: The station stopped in the middle of", "told: This is the unit whose"}) {
      EXPECT_EQ(restart.lines.filter(QLatin1String(told)).size(), told_cut ? 1 : 0)
          << told << "\n" << restart.lines.join(u'\n').toStdString();
    }
    EXPECT_EQ(file.Column("SELECT count(*) FROM Outbox"), "0");
    const QString sent = file.Column("SELECT seq FROM sqlite_sequence WHERE name = 'Outbox'");
    EXPECT_EQ(server->Query(database, QStringLiteral("SELECT count(*) FROM applied_entries")), QStringList{sent});
    EXPECT_EQ(server->Query(database, QStringLiteral("SELECT count(*) FROM units")),
              QStringList{file.Column("SELECT count(*) FROM SNs")});
    EXPECT_EQ(server->Query(database, QStringLiteral("SELECT count(*) FROM report_rows")),
              QStringList{file.Column("SELECT count(*) FROM REPORT")});
  }

  QTemporaryDir dir_;
  QString base_;
};

TEST_P(PowerCut, EveryCutLeavesTheRecordsWholeAndTheNextStartDeliversEachSaveOnce) {
  // The uncut run: the events to cut at, and the shape of each unit's save.
  const QString whole = NewFolder(QStringLiteral("whole"));
  const ChildRun listed = RunStation(whole, UnitRun({"--list"}));
  ASSERT_TRUE(listed.lines.contains(u"done")) << listed.lines.join(u'\n').toStdString();
  const QStringList whole_shapes = test::RawRecordsFile(QDir(whole).filePath(QStringLiteral("Calibration.dt"))).Rows(test::kUnitShapes);
  ASSERT_EQ(whole_shapes.size(), 2);
  ASSERT_TRUE(whole_shapes[1].contains(u"|1|40|")) << whole_shapes[1].toStdString();

  int made = 0;
  for (const Cut& cut : GetParam().cuts) {
    // The matching events after the cut's phase began.
    const qsizetype from = listed.lines.indexOf(QStringLiteral("event phase ") + cut.after);
    ASSERT_GE(from, 0) << cut.after;
    qsizetype matching = 0;
    for (qsizetype i = from + 1; i < listed.lines.size(); ++i) {
      matching += listed.lines[i].startsWith(u"event ") && listed.lines[i].contains(QLatin1String(cut.pattern));
    }
    ASSERT_GT(matching, 0) << cut.where;
    std::vector<qsizetype> picks{1, (matching + 1) / 2, matching};
    picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
    for (qsizetype n : picks) {
      const std::string at = std::string(cut.where) + ", event " + std::to_string(n) + " of " + std::to_string(matching);
      const QString name = QStringLiteral("cut%1").arg(++made);
      const QString folder = NewFolder(name);
      const ChildRun cut_run =
          RunStation(folder, UnitRun({"--after", cut.after, "--kill", cut.pattern, QString::number(n)}));
      ASSERT_TRUE(cut_run.killed) << at << "\n" << cut_run.lines.join(u'\n').toStdString();
      // The same unit on the port again.
      const ChildRun restart = RunStation(folder, {"--day", "2026-03-07", "--seed", "12"});
      ASSERT_TRUE(restart.lines.contains(u"done")) << at << "\n" << restart.lines.join(u'\n').toStdString();
      CheckWhole(folder, name, whole_shapes, cut.unit_in_work, restart, at);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AtEachPhase, PowerCut, ::testing::ValuesIn(kGroups),
                         [](const ::testing::TestParamInfo<Group>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cal
