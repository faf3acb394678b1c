#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace cal {

// What only the caller knows of the station whose folder is bundled.
struct SupportBundleFacts {
  // When the bundle is written (the station's clock): the date in facts.txt and its time in
  // the archive.
  QDateTime written;
  // The records' whole-file check as the station running on the folder knows it
  // (RecordsUpkeep::CheckResult()); empty when none in this process does: "not known".
  QString records_check;
};

// The newest days of the station's trace and log kept in a bundle, and its newest reports.
inline constexpr int kBundleLogDays = 3;
inline constexpr int kBundleReports = 5;

// Writes one .tar.gz for the engineer who comes to help, in a folder named after the
// target: the last kBundleLogDays days of Logs/ (trace-*.log and station-*.log, compressed
// or not), Calibration.ini without its secrets, the newest PDF of each of the last
// kBundleReports units under Reports/, and facts.txt (the program's version and build, the
// serial ports and the ones the ini names, the records file's size, check and outbox).
// Never the records file, its journal or lock, a password, a password file or a TLS key.
// Reads the folder only: no lock is taken and a station may go on running on it. The target
// is written under a temporary name and synced before it takes its name: on false nothing
// is left under it, and *why says why in words.
bool WriteSupportBundle(const QString& station_folder, const QString& target_file, const SupportBundleFacts& facts,
                        QString* why);

// Calibration.ini as a bundle holds it: CentralDB's password, password file, TLS key and
// its key's password removed (key=value pairs and URIs, also in comments), and the value of
// every other key whose name says it holds a secret.
QByteArray IniWithoutSecrets(const QByteArray& ini);

}  // namespace cal
