/*
 * Keeps a small JSON journal for the unit being written into. Open writes it durably before the
 * first write into the unit, and Close removes it once the work ends. If Read finds one at the
 * next start, the station stopped during that work. Told and ToldAtConnection turn an entry into
 * the operator's message, the second one naming the kept "before calibration" copy of that unit.
 */
#include "records/unit_journal.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "base/durable_file.h"
#include "base/logging.h"

namespace cal {

// One fixed file name in folder_, so only one journal exists at a time and a new Open replaces it.
QString UnitJournal::Path() const { return QDir(folder_).filePath(QLatin1String(kFileName)); }

bool UnitJournal::Open(const Entry& entry) {
  const QJsonObject json{{QStringLiteral("serial_before"), entry.serial_before},
                         {QStringLiteral("serial_after"), entry.serial_after},
                         {QStringLiteral("stage"), entry.stage},
                         {QStringLiteral("phase"), entry.phase},
                         {QStringLiteral("started"), entry.started.toString(Qt::ISODate)}};
  QSaveFile file(Path());
  // On the disk, whole, before the first write into the unit: a power cut right after must find it.
  if (const QString cause = WriteDurably(file, QJsonDocument(json).toJson()); !cause.isEmpty()) {
    // On failure error_ holds the path and the cause, and the caller gets false.
    error_ = QStringLiteral("the journal of the unit in work (%1) could not be written: %2").arg(Path(), cause);
    return false;
  }
  return true;
}

void UnitJournal::Close() {
  // Left behind, it would tell a cut at the next start that never happened: said in the log.
  QFile file(Path());
  // A missing journal is not an error; only a failed removal is logged.
  if (file.exists() && !file.remove()) {
    qCWarning(lcRecords).noquote() << "the journal of the unit in work could not be removed:" << file.errorString();
  }
}

std::optional<UnitJournal::Entry> UnitJournal::Read() const {
  QFile file(Path());
  // No journal file means no cut to report.
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Text that is not a JSON object gives an empty object, so every field reads empty and started
  // reads as invalid, yet an entry is still returned.
  const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
  Entry entry{json.value(QStringLiteral("serial_before")).toString(), json.value(QStringLiteral("serial_after")).toString(),
              json.value(QStringLiteral("stage")).toString(), json.value(QStringLiteral("phase")).toString(),
              QDateTime::fromString(json.value(QStringLiteral("started")).toString(), Qt::ISODate)};
  // A journal cut itself while written is still a cut: what it holds is told, the rest unknown.
  if (entry.stage.isEmpty()) entry.stage = QStringLiteral("a stage");
  return entry;
}

QString UnitJournal::Told(const Entry& e) {
  // One number is named when the serial did not change or no earlier serial was kept.
  const QString unit = e.serial_before == e.serial_after || e.serial_before.isEmpty()
                           ? QStringLiteral("unit %1").arg(e.serial_after)
                           : QStringLiteral("unit %1 (it carried %2 before; a cut between the serial number's rows "
                                            "leaves a number that is neither)").arg(e.serial_after, e.serial_before);
  // An empty phase reads as "writing into it", and an invalid start time reads as "at a time not
  // kept".
  return QStringLiteral("The station stopped in the middle of %1 of %2, %3, begun %4: the unit may hold part of it. "
                        "Its EEPROM as received is kept as \"before calibration\" under %5 (the EEPROM editor's "
                        "\"Restore…\" writes it back); run the unit again from stage 1.")
      .arg(e.stage, unit, e.phase.isEmpty() ? QStringLiteral("writing into it") : e.phase,
           e.started.isValid() ? e.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("at a time not kept"),
           e.serial_after);
}

QString UnitJournal::ToldAtConnection(const Entry& e, const QString& first_copy) {
  // first_copy is an ISO time with milliseconds, shown here to the second; when it is empty the
  // message says no copy is kept.
  const QString copy =
      first_copy.isEmpty()
          ? QStringLiteral("No copy of its EEPROM \"before calibration\" is kept under %1.").arg(e.serial_after)
          : QStringLiteral("Its first copy \"before calibration\", of %1, holds its EEPROM as received: the EEPROM "
                           "editor's \"Restore…\" offers it under %2 to write back.")
                .arg(QDateTime::fromString(first_copy, Qt::ISODateWithMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     e.serial_after);
  return QStringLiteral("This is the unit whose %1 was cut when the station stopped (begun %2): it may hold part of "
                        "it. %3 Run it again from stage 1.")
      .arg(e.stage,
           e.started.isValid() ? e.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("at a time not kept"),
           copy);
}

}  // namespace cal
