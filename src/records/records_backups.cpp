#include "records/records_backups.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <filesystem>
#include <system_error>

#include "base/durable_file.h"
#include "base/logging.h"

namespace cal {

QStringList RecordsBackups::List() const {
  static const QRegularExpression name(QStringLiteral("^Calibration-\\d{4}-\\d{2}-\\d{2}\\.dt$"));
  QStringList backups;
  const QDir dir(folder_);
  // ISO dates sort as they run: the reversed name order is newest first.
  for (const QString& file : dir.entryList({QStringLiteral("Calibration-*.dt")}, QDir::Files, QDir::Name | QDir::Reversed)) {
    if (name.match(file).hasMatch()) backups << dir.filePath(file);
  }
  return backups;
}

QString RecordsBackups::NewPartial(QString* why) const {
  if (const QString cause = MakeFolderDurably(folder_); !cause.isEmpty()) {
    *why = cause;
    return {};
  }
  QTemporaryFile partial(QDir(folder_).filePath(QStringLiteral("Calibration.dt.XXXXXX.partial")));
  if (!partial.open()) {
    *why = QStringLiteral("no file can be made in %1 (%2)").arg(folder_, partial.errorString());
    return {};
  }
  // Readable as the copies made under a plain name were (a temporary file is its owner's only).
  partial.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
  partial.setAutoRemove(false);
  return partial.fileName();
}

QString RecordsBackups::Publish(const QString& partial, const QDate& today) const {
  const QString path = QDir(folder_).filePath(QStringLiteral("Calibration-%1.dt").arg(today.toString(Qt::ISODate)));
  // The copy is on the disk before it takes the day's name: a power cut never leaves a
  // backup of that name that is not whole.
  if (const QString cause = SyncFile(partial); !cause.isEmpty()) {
    QFile::remove(partial);
    return cause;
  }
  // One rename replaces the day's copy: it never goes before the new one is in its place.
  std::error_code error;
  std::filesystem::rename(QFile::encodeName(partial).toStdString(), QFile::encodeName(path).toStdString(), error);
  if (error) {
    QFile::remove(partial);
    return QStringLiteral("%1 cannot be replaced (%2)").arg(path, QString::fromStdString(error.message()));
  }
  if (const QString cause = SyncFolderOf(path); !cause.isEmpty()) return cause;
  const QStringList all = List();
  for (qsizetype i = kKept; i < all.size(); ++i) {
    // The copy just made stays, even when a clock set back dates it before the others.
    if (all[i] == path) continue;
    if (!QFile::remove(all[i])) qCWarning(lcRecords).noquote() << "an old backup stays:" << all[i];
  }
  qCInfo(lcRecords).noquote() << "records backed up to" << path;
  return {};
}

void RecordsBackups::RemovePartials() const {
  const QDir dir(folder_);
  for (const QString& file : dir.entryList({QStringLiteral("Calibration.dt.*.partial")}, QDir::Files)) {
    if (!QFile::remove(dir.filePath(file))) qCWarning(lcRecords).noquote() << "an unfinished backup stays:" << dir.filePath(file);
  }
}

}  // namespace cal
