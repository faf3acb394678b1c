#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace cal {

// The unit in work, kept in a small file of the station folder while a stage writes into the
// unit (stage 1's rows, a walk's corrections): a power cut or a killed station leaves it
// behind, and the next start tells exactly what was cut, even when the cut fell between the
// serial number's rows and the unit's number is neither the old nor the new.
class UnitJournal {
 public:
  struct Entry {
    QString serial_before;  // the number the unit carried when the work began
    QString serial_after;   // the number it is to carry (the same, but in stage 1)
    QString stage;          // "stage 1", "the voltage stage", "the current stage"
    QString phase;          // what was being written
    QDateTime started;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  static constexpr const char* kFileName = "UnitInWork.json";

  explicit UnitJournal(QString folder) : folder_(std::move(folder)) {}

  // Written whole and synced before the first write into the unit; false (error() says why)
  // when it could not be: the stage then writes nothing.
  bool Open(const Entry& entry);
  // The work ended (well or not, but not cut): the journal goes.
  void Close();
  // What a cut left behind; none when the last work ended.
  std::optional<Entry> Read() const;
  const QString& error() const { return error_; }

  // What the operator is told of a cut at the next start.
  static QString Told(const Entry& entry);
  // What the operator is told when the cut unit is back on the port: its first copy "before
  // calibration" (its time; empty when none was kept) is the one to write back.
  static QString ToldAtConnection(const Entry& entry, const QString& first_copy);

 private:
  QString Path() const;
  QString folder_;
  QString error_;
};

}  // namespace cal
