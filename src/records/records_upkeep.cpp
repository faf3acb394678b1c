/*
 * Runs the records file's whole-file check and then today's backup off the window's thread, and
 * keeps the phase the window reads. Start opens a second connection with the check deferred,
 * resets the job's state and hands Step and Finished to the runner. Step first runs the check on
 * that connection, then copies the file a few pages per call into a partial backup, posting phase
 * and percent changes back through the runner. Step returns false once the check fails, the
 * partial cannot be made or the copy stops with anything but kMore, and Finished then reads what
 * Step left to publish or discard the partial and tell the events.
 */
#include "records/records_upkeep.h"

#include <QFile>
#include <QThread>
#include <cmath>

namespace cal {

bool RecordsUpkeep::Start(RecordsFile& records, const QString& password, const QString& backups, const QDate& today,
                          Events events, QString* error) {
  // Stop comes first so that a running job is ended and its partial file removed before the fields
  // below are overwritten.
  Stop();
  records_ = &records;
  events_ = std::move(events);
  today_ = today;
  backups_ = std::make_unique<RecordsBackups>(backups);
  backups_->RemovePartials();  // left by a station that ended during its backup
  // The check is left for later so that opening does not run it here; CheckWhole in Step runs it
  // on the runner's thread.
  if (!own_.OpenOrCreate(records.path(), password, {}, RecordsFile::Check::kLater)) {
    *error = own_.error();
    return false;
  }
  checked_ = damaged_ = false;
  check_error_.clear();
  copy_error_.clear();
  // Reset to kMore so that a kDone left by an earlier job cannot make Finished publish.
  copied_ = RecordsFile::SteppedCopy::Result::kMore;
  percent_ = copied_percent_ = 0;
  stopping_ = false;
  // Set before Run, so AwaitCheck blocks writers from the first moment.
  phase_ = Phase::kChecking;
  runner_->Run([this] { return Step(); }, [this] { Finished(); });
  Told();
  return true;
}

bool RecordsUpkeep::Step() {
  using Result = RecordsFile::SteppedCopy::Result;
  // The first call runs the whole check; every later call copies one batch of pages.
  if (!checked_) {
    // A close during the check ends it at once.
    if (!own_.CheckWhole([this] {
          // The callback is polled during the check; stopping_ is atomic because Stop sets it from
          // the window's thread.
          if (stopping_) own_.Interrupt();
        })) {
      check_error_ = own_.error();
      damaged_ = own_.damaged();
      return false;
    }
    checked_ = true;
    // Closed before the copy starts, because the copy reads through *records_ and not through this
    // connection.
    own_.Close();
    // phase_ belongs to the window's thread, so it is changed through a post and not from here.
    runner_->Post([this] {
      phase_ = Phase::kBackingUp;
      Told();
    });
    partial_ = backups_->NewPartial(&copy_error_);
    // NewPartial has put its reason in copy_error_; with partial_ empty, Finished removes nothing
    // and reports that reason.
    if (partial_.isEmpty()) return false;
    copy_ = std::make_unique<RecordsFile::SteppedCopy>(*records_, partial_);
    return true;
  }
  copied_ = copy_->Step(pages_per_step_);
  if (copied_ == Result::kInUse) {
    // (Only ever on a thread of its own: the connection's holder is another thread.)
    QThread::msleep(kInUsePauseMs);
    return true;
  }
  if (copied_ != Result::kMore) {
    copy_error_ = copy_->error();
    return false;
  }
  // A Fraction of 0.374 gives 37; a post is made only when the whole percent changes.
  if (const int percent = static_cast<int>(std::floor(copy_->Fraction() * 100.0)); percent != copied_percent_) {
    copied_percent_ = percent;
    runner_->Post([this, percent] {
      // A post that arrives after Finished or Stop has moved the phase leaves that phase as it is.
      if (phase_ != Phase::kBackingUp) return;
      percent_ = percent;
      Told();
    });
  }
  return true;
}

void RecordsUpkeep::Finished() {
  copy_.reset();  // the copy's file closed
  own_.Close();
  // The check failed or was interrupted, so no copy was started.
  if (!checked_) {
    phase_ = Phase::kRefused;
    Told();
    if (events_.refused) events_.refused(check_error_, damaged_);
    return;
  }
  // When copied_ is kDone, Publish's result replaces the copy's error, and an empty result is not
  // reported.
  QString why = copy_error_;
  if (copied_ == RecordsFile::SteppedCopy::Result::kDone) {
    why = backups_->Publish(partial_, today_);
  } else if (!partial_.isEmpty()) {
    QFile::remove(partial_);
  }
  partial_.clear();
  phase_ = Phase::kDone;
  Told();
  if (!why.isEmpty() && events_.not_backed_up) events_.not_backed_up(why);
}

void RecordsUpkeep::Stop() {
  // Only a running job is stopped; from kIdle, kDone or kRefused this returns at once, so the
  // destructor does nothing after a finished job.
  if (phase_ != Phase::kChecking && phase_ != Phase::kBackingUp) return;
  // Set first, so that a check in progress sees it through its callback and interrupts itself.
  stopping_ = true;
  runner_->Stop();
  copy_.reset();
  own_.Close();
  if (!partial_.isEmpty()) QFile::remove(partial_);
  partial_.clear();
  // kIdle rather than kDone, and no event is told; since the phase has left kChecking,
  // AwaitCheck's predicate ends its wait.
  phase_ = Phase::kIdle;
}

QString RecordsUpkeep::AwaitCheck(const std::function<void(const QString&)>& notice) {
  if (phase_ == Phase::kChecking) {
    notice(QStringLiteral("Waiting for the check of the records file: nothing is written into it before the check has "
                          "passed…"));
    // The wait ends when the phase leaves kChecking or when given_up_ is set and returns true.
    waiter_.WaitFor([this] { return phase_ != Phase::kChecking || (given_up_ && given_up_()); }, waiter_.Now(), 1e9f);
    notice({});
  }
  // Still checking here means the wait ended without the phase changing.
  if (phase_ == Phase::kChecking) return QStringLiteral("the check of the records file has not ended");
  // kBackingUp, kDone and kIdle all give an empty text, so writing is allowed in each of them.
  return phase_ == Phase::kRefused ? check_error_ : QString();
}

QString RecordsUpkeep::StatusText() const {
  switch (phase_) {
    case Phase::kChecking:
      return QStringLiteral("Checking the records file…");
    case Phase::kBackingUp:
      return QStringLiteral("Backing up the records file… %1 %").arg(percent_);
    case Phase::kRefused:
      return QStringLiteral("Records file refused");
    case Phase::kIdle:
    case Phase::kDone:
      break;
  }
  return {};
}

QString RecordsUpkeep::CheckResult() const {
  switch (phase_) {
    case Phase::kChecking:
      return QStringLiteral("running");
    case Phase::kBackingUp:
    case Phase::kDone:
      return QStringLiteral("passed");
    case Phase::kRefused:
      return QStringLiteral("refused: %1").arg(check_error_);
    case Phase::kIdle:
      break;
  }
  return QStringLiteral("not run");
}

void RecordsUpkeep::Told() {
  if (events_.changed) events_.changed();
}

}  // namespace cal
