#pragma once

#include <QDateTime>
#include <functional>

#include <QByteArray>
#include <QString>
#include <optional>

#include "records/records_file.h"

namespace cal {

// The outbox of the line's central records, kept in the records file. Once a file has one,
// every save also queues a copy of what it wrote (the unit row, with its report rows after a
// report save, or an EEPROM backup), in the same transaction as the save; the sender takes
// the entries oldest first and clears each once the server has it.
class Outbox {
 public:
  explicit Outbox(RecordsFile& file) : file_(file) {}

  // Notes whether the open file has an outbox, and its id (at every open).
  void ReadState();
  // Makes the outbox and the file's random id when they are missing and, the first time,
  // queues every unit and EEPROM backup already stored.
  bool Enable();
  bool enabled() const { return enabled_ && file_.IsOpen(); }
  // The id made for this file: with an entry's id it names the entry on the server. A file
  // restored from a backup or copied takes a new one (its entry ids start again below what
  // the server has seen): successor_of() is the id before.
  const QString& file_id() const { return file_id_; }
  const QString& successor_of() const { return successor_of_; }
  // The highest entry id this file ever gave (its AUTOINCREMENT counter); -1 on an error.
  qint64 Counter();
  // Takes a new id when the file's id is still `old_id`.
  bool RenewFileId(const QString& old_id);
  const QString& error() const { return file_.error(); }

  struct Entry {
    qint64 id = 0;       // never reused (AUTOINCREMENT)
    QByteArray payload;  // JSON: {"kind": "unit" | "report" | "eeprom", ...}
  };
  // The oldest entry; outer nullopt on an engine error, inner when the outbox is empty.
  std::optional<std::optional<Entry>> Next();
  // The oldest entries after the entry `after`, up to `limit`; none on an engine error.
  std::optional<std::vector<Entry>> NextBatch(int limit, qint64 after = 0);
  // Clears an entry the server applied; parked entries of the same unit that it makes
  // older are marked so (they are dropped, not sent again).
  bool Remove(qint64 id);
  // Clears several applied entries in one transaction.
  bool RemoveAll(const std::vector<qint64>& ids);
  // Moves an entry the server refused for itself out of the queue, with the reason, so the
  // entries after it go on.
  bool Park(qint64 id, const QString& reason);
  // Entries parked; -1 on an engine error.
  int ParkedCount();
  // At a start: the parked entries go back into the queue under their ids, except those a
  // newer applied entry of the same unit made older. The number queued again; -1 on an error.
  int RetryParked();
  // Entries waiting; -1 on an engine error.
  int Count();
  // Runs after a save that queued an entry has been committed.
  void set_on_queued(std::function<void()> on_queued) { file_.set_on_queued(std::move(on_queued)); }
  // The wall clock a save's time is read from (tests set it back and forth).
  void set_clock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

  // Inside a save's transaction: queues the unit row `rowid` (with its report rows when
  // `with_report`) stamped with the time of the save (not for the history of units saved
  // before the outbox, whose times are unknown), or an EEPROM backup. True when the file has
  // no outbox.
  bool QueueUnit(qint64 rowid, bool with_report, bool saved_now = true);
  bool QueueEepromBackup(const QString& serial, const QString& taken);

 private:
  bool Queue(const QByteArray& payload);
  bool RemoveOne(qint64 id);  // inside RemoveAll's transaction
  // An entry's payload (empty when there is none); nothing on an engine error.
  std::optional<QByteArray> Payload(qint64 id);
  bool QueueHistory();

  RecordsFile& file_;
  bool enabled_ = false;
  QString file_id_;
  QString successor_of_;
  std::function<QDateTime()> clock_ = &QDateTime::currentDateTimeUtc;
};

}  // namespace cal
