#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "base/waiter.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_backup;

namespace cal {

// The station's records file: an encrypted SQLCipher file with the tables TB1 (the supply's
// EEPROM copy), SNs (one row per unit) and REPORT (the units' test points), and the tables
// the station added beside them. The one owner of the engine: opening with the key, the
// whole-file check, the schema, statements with bound values (a serial number with an
// apostrophe is just data) and transactions. The concerns kept in the file work through it.
class RecordsFile {
 public:
  static constexpr const char* kFileName = "Calibration.dt";
  static constexpr const char* kPassword = "wkwk";
  static constexpr int kEepromRows = 160;
  // How long a save waits while another program holds the file locked.
  static constexpr float kBusySeconds = 10.0f;

  // What one step of a statement gave.
  enum class Step { kRow, kDone, kError };

  // A prepared statement that finalizes itself; values are bound to ?1, ?2, ... and the
  // columns of its current row read by index.
  class Statement {
   public:
    Statement(RecordsFile& file, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return ok_; }
    void Bind(int index, const QString& text);
    void Bind(int index, int value);
    void Bind(int index, qint64 value);
    void Bind(int index, double value);
    void Bind(int index, const QByteArray& utf8);
    // Empty texts are null: the schema allows no zero-length text.
    void BindText(int index, const QString& text);
    Step Next();
    void Reset();

    // The current row.
    enum class Kind { kNull, kNumber, kText };
    Kind KindOf(int column) const;
    bool IsNull(int column) const { return KindOf(column) == Kind::kNull; }
    QString Text(int column) const;      // empty for NULL
    QByteArray Bytes(int column) const;  // the stored text's bytes
    int Int(int column) const;
    qint64 Int64(int column) const;
    double Double(int column) const;
    int ColumnCount() const;
    QString ColumnName(int column) const;

   private:
    RecordsFile& file_;
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = false;
  };

  // A save that finds the file locked waits on `waiter` (the window stays alive) and
  // `waiting` hears why, then an empty text once the save has ended. Without it the engine
  // sleeps out the same time itself.
  using WaitingNotice = std::function<void(const QString& why)>;
  void WaitForLocksOn(Waiter& waiter, WaitingNotice waiting) {
    lock_waiter_ = &waiter;
    waiting_notice_ = std::move(waiting);
  }

  RecordsFile() = default;
  RecordsFile(const RecordsFile&) = delete;
  RecordsFile& operator=(const RecordsFile&) = delete;
  ~RecordsFile();

  // Whether opening checks an existing file whole, or leaves that to CheckWhole() (on a
  // connection of its own, off the window's thread) and takes the file as it is meanwhile.
  enum class Check { kWhole, kLater };

  // Opens the file when it exists (never re-creating or overwriting it), otherwise creates
  // it with its three tables and the 160 seed rows of TB1. On failure returns false and
  // error() names the file and the cause.
  // An existing file is checked whole before anything is written into it: a damaged one is
  // refused (damaged() tells), closed and left as it is; so is one the station cannot write
  // (read-only). `progress` runs now and then during that check.
  bool OpenOrCreate(const QString& path, const QString& password = QLatin1String(kPassword),
                    const std::function<void()>& progress = {}, Check check = Check::kWhole);
  // Opens an existing file to read it alone, beside a station that may be using it: no check,
  // nothing written, nothing made; the engine takes its shared lock only while a read runs,
  // and a save waits out that read. False (error() set) when the file cannot be read so.
  bool OpenToRead(const QString& path, const QString& password = QLatin1String(kPassword));
  // The whole-file check of an open file, then the indexes the queries need; false (error()
  // and damaged() set, the file closed) as OpenOrCreate fails on a damaged file.
  bool CheckWhole(const std::function<void()>& progress = {});
  // Ends the statement running on another thread (the check) as soon as it can.
  void Interrupt();

  // Every transaction first asks `gate`: an empty answer lets it go on, any other text is
  // why it is refused (the gate may wait meanwhile, as for the file's whole check).
  void set_write_gate(std::function<QString()> gate) { write_gate_ = std::move(gate); }
  // What the gate says now (waiting as it does): empty when writes may go on.
  QString AwaitWritable() { return write_gate_ ? write_gate_() : QString(); }

  // A copy of the whole open file, under its key, made a few pages at a time: between two
  // steps the file is free for others to write (a change by another connection starts the
  // copy again, one made through this connection goes into it as well). Its steps may run
  // on another thread than the file's other work: the engine serializes them.
  class SteppedCopy {
   public:
    // kInUse: another thread holds the file's connection (a save's transaction); the step
    // did not wait for it, so a thread that holds it may wait for this one.
    enum class Result { kMore, kInUse, kDone, kFailed };
    // The copy's file must exist and be empty.
    SteppedCopy(RecordsFile& source, const QString& path);
    ~SteppedCopy();
    SteppedCopy(const SteppedCopy&) = delete;
    SteppedCopy& operator=(const SteppedCopy&) = delete;
    Result Step(int pages);
    // How much of the file is copied, 0 to 1.
    double Fraction() const;
    const QString& error() const { return error_; }

   private:
    // error() from the engine's failure `code` and its text.
    void Failed(int code, const QString& said);

    sqlite3* source_ = nullptr;
    QString source_path_;
    QString path_;
    sqlite3* target_ = nullptr;
    sqlite3_backup* backup_ = nullptr;  // made at the first step
    int failed_errno_ = 0;              // as the last step left it
    bool finished_ = false;
    QString error_;
  };
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  const QString& path() const { return path_; }
  const QString& error() const { return error_; }
  // The last open found the file damaged.
  bool damaged() const { return damaged_; }

  // Runs a statement without results; false when the engine refused it.
  bool Exec(const char* sql);
  // Runs body inside one transaction; on its failure (error() set) everything rolls back.
  bool InTransaction(const char* what, const std::function<bool()>& body);
  // The saves that may queue an entry for the central records: body in one transaction,
  // the owner told after the commit when it queued one.
  bool Saving(const char* what, const std::function<bool()>& body);
  void NoteQueued() { queued_ = true; }
  void set_on_queued(std::function<void()> on_queued) { on_queued_ = std::move(on_queued); }
  // Prepares sql, binds the texts to ?1, ?2, ... and hands every result row to `row`; false
  // (error() set, naming `what`) when the engine refused or the file is closed.
  bool ReadRows(const char* what, const char* sql, const QStringList& parameters,
                const std::function<void(const Statement&)>& row);
  bool HasTable(const char* name);
  bool HasColumn(const char* table, const char* column);
  // Rows changed by the last statement, and the rowid of the last insert.
  int Changes() const;
  qint64 LastInsertRowid() const;
  // The engine's text of its last failure.
  QString EngineError() const;
  // The same, but a lack of room told in words: how much more the disk must have, and where.
  QString EngineCause() const;
  // Sets error() to "<what> failed: <the engine's text>", logs it and returns false.
  bool Refused(const char* what);
  // Text order of the SN collation (letter case ignored in ASCII letters only).
  static int CompareNoCase(const QByteArray& a, const QByteArray& b);

 private:
  bool Fail(const QString& what, QString cause = {});
  QString CreateSchema();  // the cause of a failure, empty on success
  void AddQueryIndexes();
  // The history of report saves, seeded once from the units' kept references (report_history.h).
  void AddHistory();
  bool CheckWholeFile(const std::function<void()>& progress);
  // The engine's busy handler: waits for another program's lock up to kBusySeconds.
  static int WaitForLock(void* file, int attempt);
  // Ends what a wait for a lock told the window.
  void EndLockWait();
  // The engine's last failure means damage (not a lock, a read-only file or a full disk).
  bool EngineSaysDamaged() const;
  // About how much room a save needs: the pages of the largest save so far, each kept in the
  // journal or added to the file; never fewer than twice a report's save (some 30 pages of
  // 1 KiB), so the first save of a day is not told too little.
  qint64 SaveRoom() const;
  static constexpr int kFewestSavePages = 64;

  sqlite3* db_ = nullptr;
  std::function<QString()> write_gate_;
  QString path_;
  QByteArray key_;
  bool queued_ = false;  // the running save queued an entry
  std::function<void()> on_queued_;
  bool damaged_ = false;
  QString error_;
  int failed_errno_ = 0;  // as the last statement that failed left it
  int page_size_ = 0;
  int largest_save_pages_ = 0;  // written by one transaction
  Waiter* lock_waiter_ = nullptr;
  WaitingNotice waiting_notice_;
  double lock_wait_since_ = 0;
  bool lock_wait_told_ = false;
  // A statement is waiting for a lock: the engine takes no other one meanwhile.
  bool waiting_for_lock_ = false;
};

}  // namespace cal
