#include "records/records_backups.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "base/logging.h"
#include "records/records_file.h"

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

QString RecordsBackups::Take(RecordsFile& records, const QDate& today, const std::function<void()>& progress) {
  if (!QDir().mkpath(folder_)) return QStringLiteral("the folder %1 cannot be made").arg(folder_);
  const QString path = QDir(folder_).filePath(QStringLiteral("Calibration-%1.dt").arg(today.toString(Qt::ISODate)));
  // Exported beside its place first: today's earlier copy stays until the new one is whole.
  const QString partial = path + QStringLiteral(".partial");
  QFile::remove(partial);
  if (!records.ExportCopy(partial, progress)) {
    QFile::remove(partial);
    return records.error();
  }
  QFile::remove(path);
  if (!QFile::rename(partial, path)) {
    QFile::remove(partial);
    return QStringLiteral("%1 cannot be replaced").arg(path);
  }
  const QStringList all = List();
  for (qsizetype i = kKept; i < all.size(); ++i) {
    if (!QFile::remove(all[i])) qCWarning(lcRecords).noquote() << "an old backup stays:" << all[i];
  }
  qCInfo(lcRecords).noquote() << "records backed up to" << path;
  return {};
}

}  // namespace cal
