#include "app/support_bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSerialPortInfo>
#include <QStorageInfo>
#include <QSysInfo>
#include <algorithm>
#include <set>
#include <vector>

#include "base/durable_file.h"
#include "base/tar_gz_writer.h"
#include "config/calibration_ini.h"
#include "records/outbox.h"
#include "records/records_backups.h"
#include "records/records_file.h"

#ifndef CAL_BUILD_TYPE
#define CAL_BUILD_TYPE "unknown"
#endif
#ifdef __clang__
#define CAL_COMPILER "clang " __clang_version__
#else
#define CAL_COMPILER "GCC " __VERSION__
#endif

namespace cal {

namespace {

constexpr char kRemoved[] = "<removed>";

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A key whose value may be a secret: a password, a password file, a token, a TLS key.
bool NamesSecret(const QByteArray& name) {
  const QByteArray lower = name.toLower();
  for (const char* word : {"pass", "pwd", "secret", "token", "credential"}) {
    if (lower.contains(word)) return true;
  }
  return lower.endsWith("key");
}

// Where a connection string's value that starts at `i` ends: after its closing quote, or at
// the next blank (in a URI's query at '&' too). A '"' that only blanks follow closes the
// ini's own quotes, not the value.
qsizetype ValueEnd(const QByteArray& line, qsizetype i, qsizetype end, bool in_query) {
  if (i < end && line[i] == '\'') {
    for (++i; i < end && line[i] != '\''; ++i) {
      if (line[i] == '\\') ++i;
    }
    return std::min(i + 1, end);
  }
  for (; i < end; ++i) {
    const char c = line[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (IsBlank(c) || (in_query && (c == '&' || c == '#'))) return i;
    if (c == '"' && line.mid(i + 1, end - i - 1).trimmed().isEmpty()) return i;
  }
  return end;
}

QByteArray LineWithoutSecrets(const QByteArray& line) {
  const qsizetype end = line.endsWith('\r') ? line.size() - 1 : line.size();
  QByteArray out;
  bool record_start = true;  // nothing but blanks and a comment's ';' since the line's start or a comma
  qsizetype i = 0;
  while (i < end) {
    if (!IsNameChar(line[i])) {
      const char c = line[i++];
      out += c;
      if (c == ',') {
        record_start = true;
      } else if (!IsBlank(c) && c != ';') {
        record_start = false;
      }
      continue;
    }
    qsizetype j = i;
    while (j < end && IsNameChar(line[j])) ++j;
    const QByteArray name = line.mid(i, j - i);
    const bool key_of_record = record_start;
    record_start = false;
    // A URI's password: postgresql://user:password@host/...
    const QByteArray scheme = name.toLower();
    if ((scheme == "postgresql" || scheme == "postgres") && line.mid(j, 3) == "://") {
      qsizetype authority_end = j + 3;
      while (authority_end < end && !QByteArray("/?#\" \t").contains(line[authority_end])) ++authority_end;
      const QByteArray authority = line.mid(j + 3, authority_end - j - 3);
      const qsizetype at = authority.lastIndexOf('@');
      const qsizetype colon = at > 0 ? authority.left(at).indexOf(':') : -1;
      out += line.mid(i, j + 3 - i);
      out += colon >= 0 ? authority.left(colon + 1) + kRemoved + authority.mid(at) : authority;
      i = authority_end;
      continue;
    }
    qsizetype k = j;
    while (k < end && IsBlank(line[k])) ++k;
    if (k >= end || line[k] != '=' || !NamesSecret(name)) {
      out += name;
      i = j;
      continue;
    }
    qsizetype value = k + 1;
    while (value < end && IsBlank(line[value])) ++value;
    out += line.mid(i, value - i) + kRemoved;
    // An ini key's value runs to the line's end; a connection string's value to its own end.
    const bool in_query = i > 0 && (line[i - 1] == '?' || line[i - 1] == '&');
    i = key_of_record ? end : ValueEnd(line, value, end, in_query);
  }
  return out + line.mid(end);
}

QString Bytes(qint64 bytes) { return QStringLiteral("%1 bytes").arg(QLocale::c().toString(bytes)); }

QString Time(const QDateTime& time) { return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// A file the bundle holds: its name in the bundle and where it is.
struct Member {
  QString name;
  QFileInfo file;
};

// The trace and log files of the newest days present, by the dates in their names.
std::vector<Member> NewestLogs(const QString& folder) {
  static const QRegularExpression log(QStringLiteral("^(?:trace|station)-(\\d{4}-\\d{2}-\\d{2})\\.log(?:\\.gz)?$"));
  const QFileInfoList files =
      QDir(QDir(folder).filePath(QStringLiteral("Logs"))).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
  std::set<QString, std::greater<>> days;
  for (const QFileInfo& f : files) {
    if (const auto match = log.match(f.fileName()); match.hasMatch()) days.insert(match.captured(1));
  }
  while (days.size() > static_cast<size_t>(kBundleLogDays)) days.erase(std::prev(days.end()));
  std::vector<Member> logs;
  for (const QFileInfo& f : files) {
    if (const auto match = log.match(f.fileName()); match.hasMatch() && days.contains(match.captured(1))) {
      logs.push_back({QStringLiteral("Logs/") + f.fileName(), f});
    }
  }
  return logs;
}

// The newest PDF of each of the units printed last: a PDF is named <serial>_<yyyyMMdd-HHmmss>...
std::vector<Member> NewestReports(const QString& folder) {
  static const QRegularExpression named(QStringLiteral("^(.*)_\\d{8}-\\d{6}"));
  QFileInfoList files = QDir(QDir(folder).filePath(QStringLiteral("Reports")))
                            .entryInfoList({QStringLiteral("*.pdf")}, QDir::Files | QDir::NoSymLinks);
  std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
    const QDateTime ta = a.lastModified();
    const QDateTime tb = b.lastModified();
    return ta != tb ? ta > tb : a.fileName() > b.fileName();
  });
  std::vector<Member> reports;
  QStringList units;
  for (const QFileInfo& f : files) {
    if (units.size() == kBundleReports) break;
    const auto match = named.match(f.completeBaseName());
    const QString unit = match.hasMatch() ? match.captured(1) : f.fileName();
    if (units.contains(unit)) continue;
    units << unit;
    reports.push_back({QStringLiteral("Reports/") + f.fileName(), f});
  }
  return reports;
}

QString ProgramFacts() {
  QString text = QStringLiteral("Program\n");
  text += QStringLiteral("  version: %1\n").arg(QLatin1String(CAL_VERSION));
  text += QStringLiteral("  build: %1, compiler %2, Qt %3 (running on Qt %4)\n")
              .arg(QLatin1String(CAL_BUILD_TYPE), QLatin1String(CAL_COMPILER), QLatin1String(QT_VERSION_STR),
                   QLatin1String(qVersion()));
  text += QStringLiteral("  system: %1, kernel %2, host %3\n")
              .arg(QSysInfo::prettyProductName(), QSysInfo::kernelVersion(), QSysInfo::machineHostName());
  return text;
}

QString PortFacts(const StationConfig& config, bool ini_read) {
  const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
  QString text = QStringLiteral("Serial ports on this machine: %1\n").arg(ports.size());
  QStringList present;
  for (const QSerialPortInfo& port : ports) {
    present << port.systemLocation();
    const auto id = [](bool has, quint16 value) {
      return has ? QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')) : QStringLiteral("-");
    };
    text += QStringLiteral("  %1 at %2: description \"%3\", manufacturer \"%4\", serial number \"%5\", vid:pid %6:%7\n")
                .arg(port.portName(), port.systemLocation(), port.description(), port.manufacturer(),
                     port.serialNumber(), id(port.hasVendorIdentifier(), port.vendorIdentifier()),
                     id(port.hasProductIdentifier(), port.productIdentifier()));
  }
  text += QStringLiteral("Ports %1 names\n").arg(QLatin1String(kIniFileName));
  const char* roles[] = {"the supply's", "the meter's", "a spare", "a spare"};
  for (int k = 1; k <= 4; ++k) {
    const bool set = !config.port_devices[k - 1].isEmpty();
    if (k > 2 && !set) continue;
    const QString device = config.DeviceOf(k);
    const QFileInfo node(device);
    text += QStringLiteral("  COM%1 (%2 port at start): %3 (%4); %5\n")
                .arg(k)
                .arg(QLatin1String(roles[k - 1]), device,
                     set        ? QStringLiteral("set in %1").arg(QLatin1String(kIniFileName))
                     : ini_read ? QStringLiteral("the default")
                                : QStringLiteral("the default: no ini read"),
                     present.contains(device) || present.contains(node.canonicalFilePath())
                         ? QStringLiteral("among the ports above")
                     : node.exists() ? QStringLiteral("the device is there, not among the ports above")
                                     : QStringLiteral("no such device"));
  }
  return text;
}

QString RecordsFacts(const QString& folder, const QString& records_check) {
  const QString path = QDir(folder).filePath(QLatin1String(RecordsFile::kFileName));
  const QFileInfo records(path);
  QString text = QStringLiteral("Records\n");
  if (!records.exists()) return text + QStringLiteral("  the records file: none in the station folder\n");
  text +=
      QStringLiteral("  the records file: %1, changed %2\n").arg(Bytes(records.size()), Time(records.lastModified()));
  for (const char* side : {"-journal", "-wal"}) {
    if (QFileInfo::exists(path + QLatin1String(side))) {
      text += QStringLiteral("  beside it: its %1 (a save under way, or cut)\n").arg(QLatin1String(side + 1));
    }
  }
  text += QStringLiteral("  its whole-file check: %1\n")
              .arg(records_check.isEmpty() ? QStringLiteral("not known (only the station running on the folder knows "
                                                            "it: a bundle saved from its Help menu tells it)")
                                           : records_check);
  // Read alone: no check, nothing written, no station lock.
  RecordsFile file;
  if (!file.OpenToRead(path)) {
    text += QStringLiteral("  its outbox: not read (%1)\n").arg(file.error());
  } else {
    Outbox outbox(file);
    outbox.ReadState();
    if (!outbox.enabled()) {
      text += QStringLiteral("  its outbox: none (no line's server has been named for it)\n");
    } else {
      const int waiting = outbox.Count();
      const int parked = outbox.ParkedCount();
      text += waiting < 0 || parked < 0 ? QStringLiteral("  its outbox: not read (%1)\n").arg(file.error())
                                        : QStringLiteral(
                                              "  its outbox: %1 entries waiting, %2 parked (refused by the "
                                              "server)\n")
                                              .arg(waiting)
                                              .arg(parked);
    }
  }
  file.Close();
  QLockFile lock(path + QStringLiteral(".lock"));
  qint64 pid = 0;
  QString host;
  QString program;
  text += lock.getLockInfo(&pid, &host, &program)
              ? QStringLiteral("  a station's lock names process %1 on %2 (%3)\n").arg(pid).arg(host, program)
              : QStringLiteral("  no station's lock\n");
  const QStringList backups = RecordsBackups(QDir(folder).filePath(QStringLiteral("Backups"))).List();
  text += backups.isEmpty() ? QStringLiteral("  backups: none\n")
                            : QStringLiteral("  backups: %1, the newest %2 (%3)\n")
                                  .arg(backups.size())
                                  .arg(QFileInfo(backups.first()).fileName(), Bytes(QFileInfo(backups.first()).size()));
  const QStorageInfo disk(folder);
  if (disk.isValid()) {
    text += QStringLiteral("  the disk of the station folder: %1 free of %2\n")
                .arg(Bytes(disk.bytesAvailable()), Bytes(disk.bytesTotal()));
  }
  // The records file is told of in words, never named: nothing in a bundle points at it.
  text.replace(records.absoluteFilePath(), QStringLiteral("the records file"));
  text.replace(QLatin1String(RecordsFile::kFileName), QStringLiteral("the records file"));
  return text;
}

}  // namespace

QByteArray IniWithoutSecrets(const QByteArray& ini) {
  QList<QByteArray> lines = ini.split('\n');
  for (QByteArray& line : lines) line = LineWithoutSecrets(line);
  return lines.join('\n');
}

bool WriteSupportBundle(const QString& station_folder, const QString& target_file, const SupportBundleFacts& facts,
                        QString* why) {
  const auto fail = [why](const QString& text) {
    if (why != nullptr) *why = text;
    return false;
  };
  const QFileInfo folder(station_folder);
  if (!folder.isDir()) {
    return fail(folder.exists() ? QStringLiteral("%1 is not a folder").arg(station_folder)
                                : QStringLiteral("the station folder %1 does not exist").arg(station_folder));
  }
  const QFileInfo target(target_file);
  const QString target_path = target.absoluteFilePath();
  if (target.isDir()) return fail(QStringLiteral("%1 is a folder: name a file for the bundle").arg(target_path));
  if (!QFileInfo(target.absolutePath()).isDir()) {
    return fail(QStringLiteral("the support bundle %1 cannot be written: its folder %2 does not exist")
                    .arg(target_path, target.absolutePath()));
  }
  // Only an earlier bundle is ever replaced, never a file of the station's by a slip of the hand.
  static const QRegularExpression archive(QStringLiteral("\\.(tar\\.gz|tgz)$"),
                                          QRegularExpression::CaseInsensitiveOption);
  if (target.exists() && !archive.match(target.fileName()).hasMatch()) {
    return fail(QStringLiteral("%1 exists and is no .tar.gz: an existing file is replaced only by a bundle of the same "
                               "kind")
                    .arg(target_path));
  }
  QString top = target.fileName();
  top.remove(
      QRegularExpression(QStringLiteral("\\.(tar\\.gz|tgz|gz|tar)$"), QRegularExpression::CaseInsensitiveOption));
  if (top.isEmpty() || !TarGzWriter::NameFits(top + QStringLiteral("/facts.txt"))) {
    top = QStringLiteral("support-bundle");
  }

  const QString root = folder.absoluteFilePath();
  std::vector<Member> members = NewestLogs(root);
  for (Member& report : NewestReports(root)) members.push_back(std::move(report));
  QStringList notes;
  QByteArray ini;
  bool ini_read = false;
  const QFileInfo ini_file(QDir(root).filePath(QLatin1String(kIniFileName)));
  {
    QFile file(ini_file.absoluteFilePath());
    if (!file.exists()) {
      notes << QStringLiteral("%1: none in the station folder").arg(QLatin1String(kIniFileName));
    } else if (!file.open(QIODevice::ReadOnly)) {
      notes << QStringLiteral("%1 could not be read: %2").arg(QLatin1String(kIniFileName), file.errorString());
    } else {
      ini = file.readAll();
      ini_read = true;
    }
  }
  const ConfigReadResult config = ParseCalibrationIni(ini);

  QString text = QStringLiteral("KVR calibration station: support bundle\n");
  text += QStringLiteral("  the station folder %1, written %2\n  the station's name: %3\n\n")
              .arg(root, Time(facts.written), config.config.Station());
  text += ProgramFacts() + QLatin1Char('\n') + PortFacts(config.config, ini_read) + QLatin1Char('\n') +
          RecordsFacts(root, facts.records_check) + QLatin1Char('\n');
  text += QStringLiteral("Central records: %1\n\n")
              .arg(config.config.central_db.isEmpty()
                       ? QStringLiteral("CentralDB not set")
                       : QString::fromLatin1(LineWithoutSecrets("CentralDB = " + config.config.central_db.toLatin1())));
  if (!config.warnings.isEmpty() || !config.rejected_keys.isEmpty()) {
    text += QStringLiteral("What the station says of %1\n").arg(QLatin1String(kIniFileName));
    for (const QString& warning : config.warnings) text += QStringLiteral("  %1\n").arg(warning);
    if (!config.rejected_keys.isEmpty()) {
      text += QStringLiteral("  out of range, not used: %1\n").arg(config.rejected_keys.join(QStringLiteral(", ")));
    }
    text += QLatin1Char('\n');
  }

  QSaveFile bundle(target_path);
  const QString cause = WriteDurably(bundle, [&](int fd, int* error) -> QString {
    TarGzWriter tar(fd);
    const auto failed = [&] {
      *error = tar.error_number();
      return tar.error();
    };
    if (!tar.error().isEmpty()) return failed();
    QStringList held;
    if (ini_read) {
      if (!tar.Add(top + QLatin1Char('/') + QLatin1String(kIniFileName), IniWithoutSecrets(ini),
                   ini_file.lastModified())) {
        return failed();
      }
      held << QStringLiteral("%1, without its secrets").arg(QLatin1String(kIniFileName));
    }
    for (const Member& m : members) {
      const QString name = top + QLatin1Char('/') + m.name;
      QFile file(m.file.absoluteFilePath());
      if (!TarGzWriter::NameFits(name)) {
        notes << QStringLiteral("%1: left out, its name is too long for the bundle").arg(m.name);
        continue;
      }
      if (!file.open(QIODevice::ReadOnly)) {
        notes << QStringLiteral("%1: could not be read (%2)").arg(m.name, file.errorString());
        continue;
      }
      qint64 short_by = 0;
      const qint64 size = file.size();  // what a file still being written holds now
      if (!tar.Add(name, file, size, m.file.lastModified(), &short_by)) return failed();
      held << QStringLiteral("%1, %2, changed %3").arg(m.name, Bytes(size), Time(m.file.lastModified()));
      if (short_by > 0) {
        notes << QStringLiteral("%1: cut while read, its last %2 are zeros").arg(m.name, Bytes(short_by));
      }
    }
    held << QStringLiteral("facts.txt, this file");
    text += QStringLiteral(
                "In this bundle (the trace and log of the newest %1 days in Logs/, the newest report of "
                "the last %2 units in Reports/)\n")
                .arg(kBundleLogDays)
                .arg(kBundleReports);
    text += QStringLiteral("  ") + held.join(QStringLiteral("\n  ")) + QLatin1Char('\n');
    text += QStringLiteral(
        "Never in it: the records file, its journal and lock, the backups, a password, a password "
        "file, a TLS key\n");
    if (!notes.isEmpty()) {
      text += QStringLiteral("\nNotes\n  ") + notes.join(QStringLiteral("\n  ")) + QLatin1Char('\n');
    }
    if (!tar.Add(top + QStringLiteral("/facts.txt"), IniWithoutSecrets(text.toUtf8()), facts.written) ||
        !tar.Finish()) {
      return failed();
    }
    return {};
  });
  if (!cause.isEmpty()) {
    return fail(QStringLiteral("the support bundle %1 could not be written: %2").arg(target_path, cause));
  }
  return true;
}

}  // namespace cal
