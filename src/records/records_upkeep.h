#pragma once

#include <QDate>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "base/background_runner.h"
#include "base/waiter.h"
#include "records/records_backups.h"
#include "records/records_file.h"

namespace cal {

// The work on the records that grows with their history, off the window's thread: the
// whole-file check on a connection of its own (nothing is written into the file before it
// has passed: the write gate waits for it), then today's backup, copied a few pages at a
// time so that saves go on meanwhile. The copy reads through the station's own connection
// (the engine serializes the two threads on it): a save then goes into the copy as well,
// where a save through another connection would start the copy again. A copy is put in
// place only once whole.
class RecordsUpkeep {
 public:
  enum class Phase { kIdle, kChecking, kBackingUp, kDone, kRefused };
  // 64 pages of 4 KiB: the file is held for a few milliseconds at a time.
  static constexpr int kPagesPerStep = 64;
  // While a save holds the connection the copy pauses this long before it asks again.
  static constexpr int kInUsePauseMs = 5;

  struct Events {
    std::function<void()> changed;                       // phase or progress
    std::function<void(const QString& why, bool damaged)> refused;  // the check refused the file
    std::function<void(const QString& why)> not_backed_up;
  };

  RecordsUpkeep(std::unique_ptr<BackgroundRunner> runner, Waiter& waiter, int pages_per_step = kPagesPerStep)
      : runner_(std::move(runner)), waiter_(waiter), pages_per_step_(pages_per_step) {}
  ~RecordsUpkeep() { Stop(); }
  RecordsUpkeep(const RecordsUpkeep&) = delete;
  RecordsUpkeep& operator=(const RecordsUpkeep&) = delete;

  // Starts the check of the open `records` and, once it has passed, today's backup of them
  // into `backups`. False (why in *error) when the file cannot even be opened for it.
  // `records` stay open until Stop() or the end of the work.
  bool Start(RecordsFile& records, const QString& password, const QString& backups, const QDate& today, Events events,
             QString* error);
  // The write gate: waits (the window alive, `notice` told why) while the check runs; empty
  // once it has passed, otherwise why nothing may be written. A wait ends early once
  // `given_up` holds (the operator stopped the stage that waits).
  QString AwaitCheck(const std::function<void(const QString&)>& notice);
  void set_given_up(std::function<bool()> given_up) { given_up_ = std::move(given_up); }
  // Ends the work now (the station closes): a copy not yet whole is removed, and the next
  // start makes it again.
  void Stop();

  Phase phase() const { return phase_; }
  // What the status line says of it; empty once the work is done.
  QString StatusText() const;
  // The whole-file check's result in words, which the status line no longer shows once it
  // has passed (a support bundle tells it).
  QString CheckResult() const;

 private:
  bool Step();  // on the runner's thread
  void Finished();
  void Told();

  std::unique_ptr<BackgroundRunner> runner_;
  Waiter& waiter_;
  int pages_per_step_;
  Events events_;
  std::function<bool()> given_up_;
  Phase phase_ = Phase::kIdle;
  QDate today_;
  std::unique_ptr<RecordsBackups> backups_;
  int percent_ = 0;  // of the backup, as last told
  RecordsFile* records_ = nullptr;
  // The runner's while a job runs; the window reads them once it has finished.
  RecordsFile own_;  // the check's
  bool checked_ = false;
  bool damaged_ = false;
  QString check_error_;
  QString partial_;
  std::unique_ptr<RecordsFile::SteppedCopy> copy_;
  RecordsFile::SteppedCopy::Result copied_ = RecordsFile::SteppedCopy::Result::kMore;
  int copied_percent_ = 0;
  QString copy_error_;
  std::atomic<bool> stopping_{false};
};

}  // namespace cal
