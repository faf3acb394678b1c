/*
 * Holds the state behind the reference recall and turns it into a list and a CSV file. Open resets
 * the dates to a year back through today and empties the list, and the setters store the reference
 * kind, id and date texts as typed. Run checks them, asks the records for the matching saves and,
 * only when every check and the read succeed, replaces the rows, the reference the list was made
 * for and the count line. Text and Csv format those rows, and ExportCsv writes Csv's bytes once a
 * Run has produced a count line. Every problem goes through the tell callback and the call returns
 * false.
 */
#include "stored/reference_recall.h"

#include <QSaveFile>

#include "base/csv.h"
#include "base/durable_file.h"
#include "stored/unit_statistics.h"

namespace cal {

namespace {

// Only kMeter gives "meter"; any other value reads as "shunt".
QString ReferenceName(ReferenceRecall::Reference reference) {
  return reference == ReferenceRecall::Reference::kMeter ? QStringLiteral("meter") : QStringLiteral("shunt");
}

// An invalid date, such as a due date that was never kept, becomes an empty cell instead of
// formatted text.
QString DueText(const QDate& date) { return date.isValid() ? UnitStatistics::DateText(date) : QString(); }

// Three states: no verdict gives an empty text, true gives "Yes", false gives "No".
QString PassWord(std::optional<bool> pass) {
  return !pass ? QString() : *pass ? QStringLiteral("Yes") : QStringLiteral("No");
}

// A save's time as the list shows it: "2026/03/07 10:12", a migrated unit's day alone.
QString SavedText(const QString& kept) {
  // The first ten characters must parse as an ISO date; if they do not, the kept text is shown
  // unchanged, so an unrecognised form still appears in the list.
  const QDate day = QDate::fromString(kept.left(10), Qt::ISODate);
  if (!day.isValid()) return kept;
  // A time is appended only when the text has at least 16 characters and index 10 is 'T' or a
  // space; mid(11, 5) then takes hours and minutes, so a tail of "T10:12:45" shows as "10:12". A
  // day alone gets no time.
  const bool timed = kept.size() >= 16 && (kept[10] == u'T' || kept[10] == u' ');
  return UnitStatistics::DateText(day) + (timed ? u' ' + kept.mid(11, 5) : QString());
}

}  // namespace

ReferenceRecall::ReferenceRecall(FileQueries& records, std::function<QDate()> today,
                                 std::function<void(const QString&)> tell)
    : records_(records), today_(std::move(today)), tell_(std::move(tell)) {}

void ReferenceRecall::Open() {
  const QDate today = today_();
  // The from box gets today less one year and the to box today, both in the statistics' text form;
  // the reference kind and id are left as they were.
  date_texts_ = {UnitStatistics::DateText(today.addYears(-1)), UnitStatistics::DateText(today)};
  rows_.clear();
  count_text_.clear();
}

bool ReferenceRecall::Run() {
  // Blanks are dropped before the emptiness test, so an id of spaces counts as none; id_ itself
  // stays as typed.
  const QString id = id_.trimmed();
  if (id.isEmpty()) {
    tell_(reference_ == Reference::kMeter ? QStringLiteral("Type the serial number of the meter to look for.")
                                          : QStringLiteral("Type the id of the shunt to look for."));
    return false;
  }
  std::array<QDate, 2> dates;
  // Each box is read in turn, and the first one that holds no date stops the run; the hint offers
  // today in both forms the boxes accept.
  for (int i = 0; i < 2; ++i) {
    const std::optional<QDate> date = UnitStatistics::ReadDate(date_texts_[i]);
    if (!date) {
      tell_(QStringLiteral("The %1 date \"%2\" is no date: type it as %3 or %4.")
                .arg(i == 0 ? QStringLiteral("from") : QStringLiteral("to"), date_texts_[i],
                     UnitStatistics::DateText(today_()), today_().toString(Qt::ISODate)));
      return false;
    }
    dates[i] = *date;
  }
  // Equal dates pass, so a single day can be asked for.
  if (dates[0] > dates[1]) {
    tell_(QStringLiteral("The from date %1 is after the to date %2: nothing can lie between them.")
              .arg(UnitStatistics::DateText(dates[0]), UnitStatistics::DateText(dates[1])));
    return false;
  }
  // The boxes are rewritten in the canonical form of the dates read, so whatever form was typed,
  // they match the count line.
  date_texts_ = {UnitStatistics::DateText(dates[0]), UnitStatistics::DateText(dates[1])};
  // Nothing listed has changed yet: a refused read returns below and leaves the previous rows and
  // count line in place.
  std::optional<std::vector<Use>> rows = records_.VerifiedWith({reference_, id, dates[0], dates[1]});
  if (!rows) {
    tell_(QStringLiteral("The units verified with the %1 could not be read: %2").arg(ReferenceName(reference_), records_.error()));
    return false;
  }
  rows_ = std::move(*rows);
  // The due column follows this copy, not reference_, which the operator can change later without
  // running again.
  listed_reference_ = reference_;
  // The first arg fills %1 with the row count and the second fills %2 through %6; one row reads "1
  // save of …", any other count "saves".
  count_text_ = QStringLiteral("%1 %2 of units verified with %3 %4 from %5 to %6")
                    .arg(rows_.size())
                    .arg(rows_.size() == 1 ? QStringLiteral("save") : QStringLiteral("saves"), ReferenceName(reference_), id,
                         date_texts_[0], date_texts_[1]);
  return true;
}

QString ReferenceRecall::Heading(int column) {
  static const char* const kHeadings[] = {"SN", "Saved", "Pass", "Test By", "Model", "Due"};
  // A column outside 0 to kColumns - 1 gets an empty heading; the array must stay in the order of
  // the Column enum.
  return column >= 0 && column < kColumns ? QLatin1String(kHeadings[column]) : QString();
}

QString ReferenceRecall::Text(const Use& use, int column) const {
  switch (column) {
    case kSerial:
      return use.serial;
    case kSaved:
      return SavedText(use.saved_at);
    case kPass:
      return PassWord(use.pass);
    case kTester:
      return use.tester;
    case kModel:
      return use.client_model;
    case kDue:
      return DueText(listed_reference_ == Reference::kMeter ? use.meter_due : use.shunt_due);
    default:
      return {};
  }
}

QByteArray ReferenceRecall::Csv() const {
  // The header names seventeen fields and each row below gives seventeen in the same order, so a
  // field added to one must be added to the other. Unlike the list, the CSV carries both due
  // dates.
  QString csv = CsvLine({"SN", "Saved", "Pass", "As found", "Test By", "Model", "MaxV", "MaxC", "Meter maker",
                         "Meter model", "Meter serial", "Meter due", "Shunt", "Shunt due", "Decision rule",
                         "Report number", "Migrated"});
  for (const Use& u : rows_) {
    csv += CsvLine({CsvField(u.serial, true), CsvField(SavedText(u.saved_at)), PassWord(u.pass), PassWord(u.as_found),
                    CsvField(u.tester, true), CsvField(u.client_model, true), CsvField(u.max_volts, true),
                    CsvField(u.max_amps, true), CsvField(u.meter_maker, true), CsvField(u.meter_model, true),
                    CsvField(u.meter_serial, true), DueText(u.meter_due), CsvField(u.shunt_id, true),
                    DueText(u.shunt_due), CsvField(u.decision_rule), CsvField(u.report_number, true),
                    u.migrated ? QStringLiteral("Yes") : QStringLiteral("No")});
  }
  // The count line closes the file as a one-field row, so the export names its reference and
  // dates.
  csv += CsvLine({CsvField(count_text_)});
  return csv.toUtf8();
}

bool ReferenceRecall::ExportCsv(const QString& path) {
  // Only Run sets the count line and Open clears it, so empty means no successful Run since
  // opening; an empty list found by a successful Run still exports.
  if (count_text_.isEmpty()) {
    tell_(QStringLiteral("Nothing was saved as %1: find the units of a reference first.").arg(path));
    return false;
  }
  QSaveFile file(path);
  // WriteDurably answers with an empty text on success and with the cause of failure otherwise.
  if (const QString cause = WriteDurably(file, Csv()); !cause.isEmpty()) {
    tell_(QStringLiteral("The list could not be saved as %1: %2").arg(path, cause));
    return false;
  }
  return true;
}

}  // namespace cal
