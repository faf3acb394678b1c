#include "app/support_bundle.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <map>

#include "app/command_line.h"
#include "records/records.h"
#include "support/full_disk.h"

namespace cal {
namespace {

using Members = std::map<QString, QByteArray>;

// The archive read back as any reader would: gzip through zlib, then ustar headers with their
// checksums. `stream` gets the whole tar, headers and all.
Members ReadBundle(const QString& path, QByteArray* stream = nullptr) {
  Members members;
  gzFile gz = gzopen(QFile::encodeName(path).constData(), "rb");
  if (gz == nullptr) {
    ADD_FAILURE() << "no gzip stream in " << path.toStdString();
    return members;
  }
  QByteArray tar;
  char piece[65536];
  for (int n; (n = gzread(gz, piece, sizeof piece)) > 0;) tar.append(piece, n);
  EXPECT_EQ(gzclose(gz), Z_OK);
  EXPECT_EQ(tar.size() % 512, 0);
  const auto field = [&](qsizetype at, int width) {
    const QByteArray raw = tar.mid(at, width);
    return raw.left(raw.indexOf('\0') < 0 ? width : raw.indexOf('\0'));
  };
  qsizetype at = 0;
  while (at + 512 <= tar.size() && tar.mid(at, 512) != QByteArray(512, '\0')) {
    unsigned sum = 0;
    for (qsizetype i = at; i < at + 512; ++i) {
      sum += (i >= at + 148 && i < at + 156) ? ' ' : static_cast<unsigned char>(tar[i]);  // its own field as blanks
    }
    EXPECT_EQ(field(at + 148, 8).trimmed().toUInt(nullptr, 8), sum) << field(at, 100).toStdString();
    EXPECT_EQ(field(at + 257, 6), "ustar");
    EXPECT_EQ(tar[at + 156], '0');
    const QByteArray prefix = field(at + 345, 155);
    const QString name = QString::fromUtf8(prefix.isEmpty() ? field(at, 100) : prefix + '/' + field(at, 100));
    const qint64 size = field(at + 124, 12).toLongLong(nullptr, 8);
    members[name] = tar.mid(at + 512, size);
    at += 512 + (size + 511) / 512 * 512;
  }
  EXPECT_EQ(tar.mid(at, 1024), QByteArray(1024, '\0'));  // the archive's end
  if (stream != nullptr) *stream = tar;
  return members;
}

QByteArray Gzipped(const QByteArray& bytes, const QString& path) {
  gzFile gz = gzopen(QFile::encodeName(path).constData(), "wb");
  EXPECT_NE(gz, nullptr);
  EXPECT_EQ(gzwrite(gz, bytes.constData(), static_cast<unsigned>(bytes.size())), bytes.size());
  EXPECT_EQ(gzclose(gz), Z_OK);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll();
}

QDateTime At(int day, int hour = 12) { return QDateTime(QDate(2026, 3, day), QTime(hour, 0), Qt::UTC); }

// A station folder as a line leaves it after five days: an ini whose CentralDB holds a
// password, a password file and a TLS key beside it, records with an outbox, five days of
// trace and log (the older ones compressed), eight PDFs of seven units, and a station's
// lock held on it.
class SupportBundleTest : public ::testing::Test {
 protected:
  static constexpr char kPassword[] = "Hunter2Secret";
  static constexpr char kPassFileText[] = "records.line:5432:calibration:station-1:PassFileSecret99\n";
  static constexpr char kTlsKeyText[] = "-----BEGIN PRIVATE KEY-----\nMIIEvKeyBytes77\n";

  void SetUp() override {
    ASSERT_TRUE(QDir(Path("")).mkpath(QStringLiteral("Logs")));
    ASSERT_TRUE(QDir(Path("")).mkpath(QStringLiteral("Reports")));
    Write("pgpass.conf", kPassFileText);
    Write("station.key", kTlsKeyText);
    Write("Calibration.ini", Ini());
    {
      Records records;
      ASSERT_TRUE(records.OpenOrCreate(Path("Calibration.dt")));
      ASSERT_TRUE(records.outbox.Enable());
      std::vector<RecordsQueries::ReportRow> rows;
      for (int step = 1; step <= 40; ++step)
        rows.push_back({QString::number(step), QStringLiteral("1.0"), {}, {}, {}, {}, {}});
      for (const char* serial : {"U-1", "U-2"}) {
        ASSERT_TRUE(records.units.SaveUnitReport({QLatin1String(serial), {}, {}, {}, {}, {}, {}, QDate(2026, 3, 5)},
                                                 true, rows));
      }
      waiting = records.outbox.Count();
      ASSERT_GT(waiting, 0);
    }
    // Days by their names: the oldest files were touched last, so only the names can tell.
    for (int day = 1; day <= 5; ++day) {
      for (const char* kind : {"trace", "station"}) {
        const QString name =
            QStringLiteral("Logs/%1-2026-03-%2.log").arg(QLatin1String(kind)).arg(day, 2, 10, QLatin1Char('0'));
        const QByteArray text =
            QStringLiteral("2026-03-%1 09:00:00.000 %2 line of day %1\n").arg(day).arg(QLatin1String(kind)).toUtf8();
        // The third day is half compressed: its trace is, its log not yet.
        const bool compressed = day < 3 || (day == 3 && QLatin1String(kind) == u"trace");
        logs[name + (compressed ? QStringLiteral(".gz") : QString())] =
            compressed ? Gzipped(text, Path(name + QStringLiteral(".gz"))) : Write(name, text);
        Touch(name + (compressed ? QStringLiteral(".gz") : QString()), At(20 - day));
      }
    }
    Write("Logs/notes.txt", "not a day's file\n");
    // Seven units, U-6 printed again last; the names sort otherwise than the times.
    const struct {
      const char* name;
      int day;
    } pdfs[] = {{"Z-7_20260301-080000.pdf", 1}, {"Y-6_20260302-080000.pdf", 2},  {"X-5_20260303-080000.pdf", 3},
                {"W-4_20260304-080000.pdf", 4}, {"V-3_20260305-080000.pdf", 5},  {"U-6_20260306-080000.pdf", 6},
                {"T-1_20260307-080000.pdf", 7}, {"U-6_20260308-080000-2.pdf", 8}};
    for (const auto& pdf : pdfs) {
      Write(QStringLiteral("Reports/") + QLatin1String(pdf.name), QByteArray("%PDF-1.4 ") + pdf.name);
      Touch(QStringLiteral("Reports/") + QLatin1String(pdf.name), At(pdf.day));
    }
  }

  QByteArray Ini() const {
    return "; the line's station A\r\n"
           "COM1 = /dev/ttyUSB7\r\n"
           "MeterSerial = MY12345678\r\n"
           "CentralDB = host=records.line dbname=calibration user=station-1 password=" +
           QByteArray(kPassword) + " passfile=" + Path("pgpass.conf").toUtf8() +
           " sslkey=" + Path("station.key").toUtf8() +
           " sslmode=verify-full\r\n"
           "StationName = Line1-A\r\n";
  }
  QString Path(const QString& name) const { return QDir(folder.path()).filePath(name); }
  QString Path(const char* name) const { return Path(QLatin1String(name)); }
  QByteArray Write(const QString& name, const QByteArray& bytes) const {
    QFile file(Path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return bytes;
  }
  QByteArray Write(const char* name, const QByteArray& bytes) const { return Write(QLatin1String(name), bytes); }
  void Touch(const QString& name, const QDateTime& time) const {
    QFile file(Path(name));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
  }
  // What no member may hold: the secrets, and anything of the records file itself.
  QList<QByteArray> Forbidden() const {
    QFile records(Path("Calibration.dt"));
    EXPECT_TRUE(records.open(QIODevice::ReadOnly));
    return {kPassword,          Path("pgpass.conf").toUtf8(),
            "PassFileSecret99", Path("station.key").toUtf8(),
            "MIIEvKeyBytes77",  "Calibration.dt",
            records.read(32)};
  }

  QTemporaryDir folder;
  QTemporaryDir out;
  std::map<QString, QByteArray> logs;
  int waiting = 0;
};

TEST_F(SupportBundleTest, HoldsTheNewestDaysAndReportsAndTheIniWithoutItsSecretsAndNothingOfTheRecords) {
  QLockFile running(Path("Calibration.dt.lock"));  // a station at work on the folder
  ASSERT_TRUE(running.tryLock(0));
  const QString target = QDir(out.path()).filePath(QStringLiteral("line1-a.tar.gz"));
  QString why;
  ASSERT_TRUE(WriteSupportBundle(folder.path(), target, {At(20), QStringLiteral("passed")}, &why)) << why.toStdString();
  EXPECT_TRUE(running.isLocked());
  EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"line1-a.tar.gz"});

  QByteArray stream;
  const Members members = ReadBundle(target, &stream);
  QStringList names;
  for (const auto& [name, bytes] : members) names << name;
  const QString top = QStringLiteral("line1-a/");
  QStringList expected = {top + "Calibration.ini", top + "facts.txt"};
  for (const auto& [name, bytes] : logs) {
    if (!name.contains(u"-01.") && !name.contains(u"-02.")) expected << top + name;
  }
  for (const char* pdf : {"V-3_20260305-080000.pdf", "W-4_20260304-080000.pdf", "X-5_20260303-080000.pdf",
                          "T-1_20260307-080000.pdf", "U-6_20260308-080000-2.pdf"}) {
    expected << top + "Reports/" + QLatin1String(pdf);
  }
  expected.sort();
  EXPECT_EQ(names, expected);

  // The logs and reports as they are.
  for (const auto& [name, bytes] : logs) {
    if (members.contains(top + name)) {
      EXPECT_EQ(members.at(top + name), bytes) << name.toStdString();
    }
  }
  EXPECT_EQ(members.at(top + "Reports/T-1_20260307-080000.pdf"), "%PDF-1.4 T-1_20260307-080000.pdf");
  EXPECT_EQ(members.at(top + "Calibration.ini").toStdString(),
            "; the line's station A\r\n"
            "COM1 = /dev/ttyUSB7\r\n"
            "MeterSerial = MY12345678\r\n"
            "CentralDB = host=records.line dbname=calibration user=station-1 password=<removed> passfile=<removed> "
            "sslkey=<removed> sslmode=verify-full\r\n"
            "StationName = Line1-A\r\n");

  const QString facts = QString::fromUtf8(members.at(top + "facts.txt"));
  const QString size = QLocale::c().toString(QFileInfo(Path("Calibration.dt")).size());
  for (const QString& told :
       {QStringLiteral("version: " CAL_VERSION), QStringLiteral("build: "),
        QStringLiteral("Serial ports on this machine: "),
        QStringLiteral("COM1 (the supply's port at start): /dev/ttyUSB7 (set in Calibration.ini); no such device"),
        QStringLiteral("COM2 (the meter's port at start): /dev/ttyS1 (the default)"),
        QStringLiteral("the records file: %1 bytes").arg(size), QStringLiteral("its whole-file check: passed"),
        QStringLiteral("its outbox: %1 entries waiting, 0 parked").arg(waiting),
        QStringLiteral("a station's lock names process %1").arg(QCoreApplication::applicationPid()),
        QStringLiteral("CentralDB = host=records.line dbname=calibration user=station-1 password=<removed>"),
        QStringLiteral("the station's name: Line1-A")}) {
    EXPECT_TRUE(facts.contains(told)) << told.toStdString() << "\n" << facts.toStdString();
  }
  for (const QByteArray& secret : Forbidden()) {
    EXPECT_FALSE(stream.contains(secret)) << secret.toStdString();
    for (const auto& [name, bytes] : members) EXPECT_FALSE(bytes.contains(secret)) << name.toStdString();
  }
}

TEST_F(SupportBundleTest, AnUnwritableTargetLeavesNothingAndSaysWhy) {
  QFile original(Path("Calibration.dt"));
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  const QByteArray before = original.readAll();
  const struct {
    QString target;
    const char* told;
  } cases[] = {
      {QDir(out.path()).filePath(QStringLiteral("missing/bundle.tar.gz")), "its folder"},
      {out.path(), "is a folder"},
      {Path("Calibration.dt"), "is no .tar.gz"},  // a slip of the hand never replaces the records
      {QStringLiteral("/proc/bundle.tar.gz"), "could not be written"},
  };
  for (const auto& c : cases) {
    QString why;
    EXPECT_FALSE(WriteSupportBundle(folder.path(), c.target, {At(20), {}}, &why)) << c.target.toStdString();
    EXPECT_TRUE(why.contains(QFileInfo(c.target).absoluteFilePath()) && why.contains(QLatin1String(c.told)))
        << why.toStdString();
  }
  EXPECT_TRUE(QDir(out.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
  ASSERT_TRUE(original.seek(0));
  EXPECT_EQ(original.readAll(), before);
  QString why;
  EXPECT_FALSE(
      WriteSupportBundle(Path("no-such-station"), QDir(out.path()).filePath(QStringLiteral("b.tar.gz")), {}, &why));
  EXPECT_TRUE(why.contains(u"does not exist")) << why.toStdString();
  EXPECT_TRUE(QDir(out.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// A disk that fills while the bundle is written: no half bundle under its name, and the room it lacks told.
TEST_F(SupportBundleTest, ABundleWithoutRoomLeavesNothingUnderItsName) {
  QByteArray noise(256 * 1024, '\0');  // beyond any compression
  for (char& c : noise) c = static_cast<char>(QRandomGenerator::global()->generate());
  Write("Logs/trace-2026-03-05.log", noise);
  test::FullDisk disk(out.path());
  if (disk.way() == test::FullDisk::Way::kNone) GTEST_SKIP() << disk.why_not().toStdString();
  ASSERT_TRUE(disk.Fill(64 * 1024)) << disk.why_not().toStdString();
  const QString target = QDir(out.path()).filePath(QStringLiteral("bundle.tar.gz"));
  QString why;
  EXPECT_FALSE(WriteSupportBundle(folder.path(), target, {At(20), {}}, &why));
  disk.Free();
  EXPECT_TRUE(why.contains(disk.Told())) << why.toStdString();
  EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

TEST(SupportBundle, TheIniKeepsItsServerAndLosesEverySecret) {
  const struct {
    const char* ini;
    const char* kept;
  } cases[] = {
      {"CentralDB = host=a password=p1 user=u\n", "CentralDB = host=a password=<removed> user=u\n"},
      {"CentralDB = host=a password = 'p 2\\' x' sslpassword=k sslcert=/c.crt\r\n",
       "CentralDB = host=a password = <removed> sslpassword=<removed> sslcert=/c.crt\r\n"},
      {";CentralDB = host=a passfile=/home/s/.pgpass sslkey=/etc/k.key\n",
       ";CentralDB = host=a passfile=<removed> sslkey=<removed>\n"},
      {"CentralDB = \"host=a password=p3\"\n", "CentralDB = \"host=a password=<removed>\"\n"},
      {"CentralDB = postgresql://u:p4@db.line:5432/cal?sslkey=/k.key&sslmode=require\n",
       "CentralDB = postgresql://u:<removed>@db.line:5432/cal?sslkey=<removed>&sslmode=require\n"},
      {"ApiToken = a b c\nMeterSerial = MY1\n", "ApiToken = <removed>\nMeterSerial = MY1\n"},
      {"; PGPASSWORD=p5 for a test\n", "; PGPASSWORD=<removed>\n"},  // a key's value: the rest of its line
      {"StationName = A, ServerKey = k1 k2\n", "StationName = A, ServerKey = <removed>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(IniWithoutSecrets(c.ini).toStdString(), c.kept);
}

// kvr-calibration --support-bundle as an engineer runs it over SSH: no display, the station
// folder named, the bundle's place and size printed; a bundle that cannot be written is told.
TEST_F(SupportBundleTest, TheProgramWritesOneWithoutADisplay) {
  const CommandLine line =
      ParseCommandLine({"kvr-calibration", "--support-bundle", "b.tar.gz", "--folder", folder.path()});
  EXPECT_EQ(line.support_bundle, u"b.tar.gz");
  EXPECT_FALSE(line.exit_code);
  EXPECT_TRUE(ParseCommandLine({"kvr-calibration", "--help"}).output.contains(u"--support-bundle <FILE>"));

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(QLatin1String(name));
  const auto run = [&](const QString& target, QByteArray* said) {
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(CALIBRATION_PATH), {"--folder", folder.path(), "--support-bundle", target});
    EXPECT_TRUE(program.waitForFinished(60000));
    *said = program.readAllStandardOutput() + program.readAllStandardError();
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
  };
  const QString target = QDir(out.path()).filePath(QStringLiteral("line1-a.tar.gz"));
  QByteArray said;
  ASSERT_EQ(run(target, &said), 0) << said.toStdString();
  EXPECT_TRUE(said.contains(target.toUtf8())) << said.toStdString();
  EXPECT_TRUE(said.contains(QLocale::c().toString(QFileInfo(target).size()).toUtf8() + " bytes")) << said.toStdString();
  const Members members = ReadBundle(target);
  ASSERT_TRUE(members.contains(QStringLiteral("line1-a/facts.txt")));
  EXPECT_TRUE(members.at(QStringLiteral("line1-a/facts.txt")).contains("its whole-file check: not known"));
  // The archive as tar itself reads it.
  QProcess tar;
  tar.start(QStringLiteral("tar"), {"-tzf", target});
  ASSERT_TRUE(tar.waitForFinished(60000));
  EXPECT_EQ(tar.exitCode(), 0) << tar.readAllStandardError().toStdString();
  EXPECT_TRUE(tar.readAllStandardOutput().contains("line1-a/Calibration.ini\n"));

  EXPECT_EQ(run(QStringLiteral("/proc/bundle.tar.gz"), &said), 1);
  EXPECT_TRUE(said.contains("/proc/bundle.tar.gz could not be written")) << said.toStdString();
}

}  // namespace
}  // namespace cal
