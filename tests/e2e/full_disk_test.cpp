#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <functional>
#include <memory>

#include "link/exchange_trace.h"
#include "support/bench_station.h"
#include "support/full_disk.h"
#include "support/station_peer.h"

namespace cal {
namespace {

// A station folder on a disk the test fills, with a unit calibrated and printed on it: the
// records the station must keep whole when its next write finds no room.
struct FullStation {
  FullStation() : disk(unit.folder.path()) {}
  ~FullStation() {
    // The station's files are closed before their disk goes.
    if (restarted) restarted->ReleaseResources();
    unit.station.ReleaseResources();
  }

  // The station that runs now: the first, or the one started again on the same folder.
  Station& live() { return restarted ? *restarted : unit.station; }
  StationCore& core() { return test::StationPeer::Core(live()); }
  QString RecordsPath() const { return QDir(unit.folder.path()).filePath(QStringLiteral("Calibration.dt")); }
  // Everything the records hold, table by table, and the file's size. (Not its bytes: a page
  // the engine puts back from its journal is encrypted anew.)
  QString Contents() {
    QStringList all = unit.Query("SELECT type, name, sql FROM sqlite_master ORDER BY name");
    for (const QString& table : unit.Query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
      all << unit.Query("SELECT * FROM \"" + table.toUtf8() + "\" ORDER BY rowid");
    }
    return QStringLiteral("%1 bytes, contents %2")
        .arg(QFileInfo(RecordsPath()).size())
        .arg(QString::fromLatin1(QCryptographicHash::hash(all.join(u'\n').toUtf8(), QCryptographicHash::Sha256).toHex()));
  }
  // What the records hold of every unit (a query of the engine's own, file intact or not).
  QStringList Units() {
    return unit.Query("SELECT SN, TTime, Pass, TestByQA, (SELECT count(*) FROM REPORT), "
                      "(SELECT count(*) FROM EepromBackup) FROM SNs ORDER BY rowid");
  }
  // Every file under the station folder, by its path inside it.
  QStringList Files() const {
    QStringList files;
    const QDir top(unit.folder.path());
    for (QDirIterator it(top.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
      files << top.relativeFilePath(it.next());
    }
    files.removeAll(QStringLiteral("Calibration.dt.lock"));  // each running station's own
    files.sort();
    return files;
  }
  // The operator's road on whichever station runs now: three presses of "Next   >".
  void Calibrate() {
    unit.bench.SetShorted(false);
    live().OnMainClicked();
    live().OnMainClicked();
    unit.bench.SetShorted(true);
    live().OnMainClicked();
  }
  // Runs the virtual time until the records' check and backup have ended.
  void AwaitUpkeep() {
    using Phase = RecordsUpkeep::Phase;
    for (int i = 0; i < 600 && (core().upkeep.phase() == Phase::kChecking || core().upkeep.phase() == Phase::kBackingUp);
         ++i) {
      unit.pump.RunUntil(unit.pump.Now() + 1.0);
    }
  }

  test::BenchStation unit{1, 811};
  test::FullDisk disk;
  std::unique_ptr<Station> restarted;
};

// How often the records' one unit was saved (its TTime).
int Saves(const QStringList& units) { return units.value(0).section(u'|', 1, 1).toInt(); }

// A whole PDF: its header first and its end mark last.
bool WholePdf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  return bytes.startsWith("%PDF-") && bytes.trimmed().endsWith("%%EOF");
}

// What the room the operator is told of must hold at least: the file written once there was
// room, or what the records grew by.
enum class Needs { kRecordsGrowth, kNewestPdf, kRecordsFile };
// Under a file-size limit (no tmpfs), how far a file may grow: not at all, as far as the
// records file reaches (the records' own pages and a save's journal are written, only their
// growth fails), or the bytes a full tmpfs leaves.
enum class Limit { kNoWrite, kRecordsSize, kRoom };

struct Writer {
  const char* name;
  qint64 room;  // bytes the full tmpfs leaves
  Limit limit;
  Needs needs;
  std::function<void(FullStation&)> prepare;  // before the disk is filled
  std::function<void(FullStation&)> write;    // the write that finds no room
  const char* told;                           // what the operator hears of it
  std::function<void(FullStation&)> again;    // the same write, with room
  std::function<void(FullStation&, const QStringList& units)> written;  // what it wrote then
  int new_reports;                            // PDFs kept by then
};

void WriteOnAFullDisk(const Writer& w) {
  SCOPED_TRACE(w.name);
  FullStation s;
  if (s.disk.way() == test::FullDisk::Way::kNone) GTEST_SKIP() << s.disk.why_not().toStdString();
  ASSERT_TRUE(s.unit.station.Start()) << s.unit.ui.messages.join(u" / ").toStdString();
  s.Calibrate();
  s.unit.station.OnPrintClicked();  // the unit the records must keep
  ASSERT_EQ(s.unit.Reports().size(), 1) << s.unit.ui.messages.join(u" / ").toStdString();
  w.prepare(s);
  const QStringList units = s.Units();
  ASSERT_EQ(units.size(), 1);
  const QString records = s.Contents();
  const QStringList files = s.Files();
  const qint64 records_size = QFileInfo(s.RecordsPath()).size();
  const qsizetype frames = s.unit.bench.SupplyFrames("SEEP").size();
  s.unit.ui.messages.clear();

  const qint64 largest = w.limit == Limit::kNoWrite ? 0 : w.limit == Limit::kRecordsSize ? records_size : w.room;
  ASSERT_TRUE(s.disk.Fill(s.disk.way() == test::FullDisk::Way::kTmpfs ? w.room : largest))
      << s.disk.why_not().toStdString();
  w.write(s);
  s.disk.Free();

  const QStringList told = s.unit.ui.messages;
  const auto message = std::find_if(told.begin(), told.end(), [&](const QString& m) { return m.contains(QLatin1String(w.told)); });
  ASSERT_NE(message, told.end()) << told.join(u" / ").toStdString();
  EXPECT_TRUE(message->contains(s.disk.Told()) && message->contains(s.disk.where())) << message->toStdString();
  // The room this write lacks (a print tells its PDF's and its save's).
  const QRegularExpressionMatch figure = QRegularExpression(QStringLiteral("about (\\d+) KiB more are needed"))
                                             .match(*message, message->indexOf(QLatin1String(w.told)));
  ASSERT_TRUE(figure.hasMatch()) << message->toStdString();
  const qint64 told_room = figure.captured(1).toLongLong() * 1024;
  // The records as they were, and whole.
  EXPECT_EQ(s.Contents(), records);
  EXPECT_EQ(s.unit.Query("PRAGMA quick_check"), QStringList{"ok"});
  EXPECT_EQ(s.Units(), units);
  EXPECT_EQ(s.unit.bench.SupplyFrames("SEEP").size(), frames);  // nothing written into the unit either
  // Nothing half written under any name: the files are those of before.
  EXPECT_EQ(s.Files(), files);
  for (const QString& report : s.unit.Reports()) {
    EXPECT_TRUE(WholePdf(QDir(s.unit.folder.path()).filePath(QStringLiteral("Reports/") + report))) << report.toStdString();
  }

  // Room again: the same station writes it, and the room it was told to lack was enough.
  s.unit.ui.messages.clear();
  const qsizetype reports = s.unit.Reports().size();
  w.again(s);
  EXPECT_EQ(s.unit.ui.messages.filter(u"could not").join(u" / "), QString());
  w.written(s, units);
  EXPECT_EQ(s.unit.Query("PRAGMA quick_check"), QStringList{"ok"});
  EXPECT_EQ(s.unit.Reports().size(), reports + w.new_reports);
  const qint64 needed = w.needs == Needs::kRecordsFile ? records_size
                        : w.needs == Needs::kNewestPdf ? QFileInfo(s.core().report_printer.last_pdf()).size()
                                                       : QFileInfo(s.RecordsPath()).size() - records_size;
  EXPECT_GE(told_room + 1024, needed - (s.disk.way() == test::FullDisk::Way::kTmpfs ? w.room : largest))
      << message->toStdString();
}

// Each place the station writes, on a disk that is full: the records stay whole and as they
// were, nothing half written is left under any name, the operator hears what was not written
// and how much room it lacks, and once there is room the same station writes it.
TEST(FullDiskTest, EveryWriteOnAFullDiskLeavesTheRecordsWholeSaysWhatItLacksAndGoesOnOnceThereIsRoom) {
  const Writer writers[] = {
      {"the report's save", 0, Limit::kNoWrite, Needs::kRecordsGrowth, [](FullStation&) {},
       [](FullStation& s) { s.live().OnPrintClicked(); },  // a print again saves again
       "The unit's records could not be saved: ", [](FullStation& s) { s.live().OnPrintClicked(); },
       [](FullStation& s, const QStringList& units) { EXPECT_EQ(Saves(s.Units()), Saves(units) + 1); }, 1},
      {"a reprint's PDF", 0, Limit::kNoWrite, Needs::kNewestPdf,
       [](FullStation& s) {
         s.live().OnBrowseToggled(true);
         s.live().OnStoredUnitChosen(s.unit.bench.supply().Serial());
       },
       [](FullStation& s) { s.live().OnPrintClicked(); }, "The report could not be kept as ",
       [](FullStation& s) { s.live().OnPrintClicked(); },
       [](FullStation& s, const QStringList& units) { EXPECT_EQ(s.Units(), units); }, 1},
      // The lock file and the opening of the records still fit; the day's copy does not.
      {"the day's backup", 16 * 1024, Limit::kRoom, Needs::kRecordsFile,
       [](FullStation& s) { s.unit.station.ReleaseResources(); },
       [](FullStation& s) {
         s.restarted = std::make_unique<Station>(s.unit.folder.path(), s.unit.bench.comm1(), s.unit.bench.comm2(),
                                                 s.unit.pump, s.unit.ui, test::EndProgramForTest);
         s.restarted->SetToday([] { return QDate(2026, 3, 8); });
         ASSERT_TRUE(s.restarted->Start());
         s.AwaitUpkeep();
       },
       "Today's backup of the records could not be made: Backing up the records failed: ",
       [](FullStation& s) {
         s.Calibrate();
         s.live().OnPrintClicked();
       },
       [](FullStation& s, const QStringList& units) {
         EXPECT_GT(Saves(s.Units()), Saves(units));
         EXPECT_EQ(s.unit.Query("SELECT count(*) FROM REPORT"), QStringList{"40"});
       },
       1},
      // Room for the save's journal, not for the rows it adds: the pages it wrote in place
      // are put back.
      {"the EEPROM editor's backup", 12 * 1024, Limit::kRecordsSize, Needs::kRecordsGrowth,
       [](FullStation& s) { s.live().eeprom().Read(); }, [](FullStation& s) { s.live().eeprom().WriteAll(); },
       "Nothing was written: the backup of the EEPROM could not be kept (Keeping a backup of the EEPROM failed: ",
       [](FullStation& s) { s.live().eeprom().WriteAll(); },
       [](FullStation& s, const QStringList& units) {
         EXPECT_EQ(s.unit.Query("SELECT count(*) FROM EepromBackup WHERE Mark IS NULL"), QStringList{"160"});
         EXPECT_FALSE(s.unit.bench.SupplyFrames("SEEP").isEmpty());
         EXPECT_EQ(s.Units().size(), units.size());
       },
       0},
  };
  for (const Writer& w : writers) WriteOnAFullDisk(w);
}

}  // namespace
}  // namespace cal

namespace cal {
namespace {

// The day's exchange trace on a full disk: the exchanges go on, the lines that found no room
// are counted and told once with the room they lacked, no half line is left in the file, and
// the trace goes on by itself once there is room.
TEST(FullDiskTest, ATraceThatFindsNoRoomDropsItsLinesAndGoesOnOnceThereIsRoom) {
  FullStation s;
  if (s.disk.way() == test::FullDisk::Way::kNone) GTEST_SKIP() << s.disk.why_not().toStdString();
  const QDateTime wall(QDate(2026, 3, 7), QTime(9, 30));
  s.unit.station.SetClock([wall] { return wall; });
  ASSERT_TRUE(s.unit.station.Start());
  DayLog& trace = *s.core().trace_log;
  trace.Flush();
  const auto day = [&] { return DayLog::ReadDay(s.core().LogsFolder(), QStringLiteral("trace"), wall.date()); };
  const QByteArray before = day();
  ASSERT_FALSE(before.isEmpty());

  s.unit.ui.messages.clear();
  ASSERT_TRUE(s.disk.Fill(s.disk.way() == test::FullDisk::Way::kTmpfs ? 0 : QFileInfo(trace.PathOf(wall.date())).size()));
  // More than the file's last page can still take: a full tmpfs leaves its slack.
  for (int read = 0; read < 12; ++read) {
    s.live().OnReadSerialClicked();
    EXPECT_EQ(s.unit.station.header().text(HeaderFields::kSerial), s.unit.bench.supply().Serial());  // the reads go on
    trace.Flush();
  }
  s.disk.Free();
  const DayLog::Drops drops = trace.dropped();
  EXPECT_GE(drops.lines, 5);  // at least a read's four rows and the marker naming the unit
  EXPECT_TRUE(drops.why.contains(s.disk.Told())) << drops.why.toStdString();
  // What was written is whole lines: none cut by the full disk.
  const QByteArray full = day();
  ASSERT_TRUE(full.startsWith(before) && full.endsWith('\n'));
  for (const QByteArray& line : full.mid(before.size()).split('\n')) {
    EXPECT_TRUE(line.isEmpty() || ExchangeTrace::Parse(line).has_value()) << line.toStdString();
  }

  s.live().OnReadSerialClicked();
  trace.Flush();
  // Told once, when the devices were free after the lines were dropped.
  const QStringList told = s.unit.ui.messages.filter(u"The exchange trace in");
  ASSERT_EQ(told.size(), 1) << s.unit.ui.messages.join(u" / ").toStdString();
  EXPECT_TRUE(told.first().contains(QRegularExpression(QStringLiteral("about \\d+ KiB more are needed")))) << told.first().toStdString();
  const QByteArray after = day();
  ASSERT_TRUE(after.startsWith(full));
  EXPECT_EQ(after.mid(full.size()).count('\n'), 5);
  EXPECT_EQ(trace.dropped().lines, drops.lines);
}

}  // namespace
}  // namespace cal
