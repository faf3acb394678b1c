#pragma once

#include <QDate>
#include <QString>
#include <array>
#include <functional>
#include <vector>

#include "records/file_queries.h"

namespace cal {

// "Report" > "Reference…": a recall from the station's history of report saves, the units
// verified with one meter (by its serial number) or one shunt (by its id) between two
// dates, newest first, and their export as CSV. The dialog drives it and shows its state.
class ReferenceRecall {
 public:
  using Reference = FileQueries::Reference;
  using Use = FileQueries::ReferenceUse;

  ReferenceRecall(FileQueries& records, std::function<QDate()> today, std::function<void(const QString&)> tell);

  // The dialog opens: the dates a year back to today, the list empty.
  void Open();

  Reference reference() const { return reference_; }
  void ChooseReference(Reference reference) { reference_ = reference; }
  const QString& id() const { return id_; }
  void SetId(const QString& id) { id_ = id; }
  // From and to, as typed (the statistics' forms).
  const std::array<QString, 2>& date_texts() const { return date_texts_; }
  void SetDateText(int index, const QString& text) { date_texts_[index] = text; }

  // Reads the reference and the dates and lists the saves. A reference not given, a box
  // that holds no date, a from date after the to date or records that cannot be read are
  // told in words; the list then stays as it was.
  bool Run();

  const std::vector<Use>& rows() const { return rows_; }
  // What the list holds, in words ("3 saves of units verified with meter MY123 …").
  const QString& count_text() const { return count_text_; }

  // A row's cells as the list shows them, by column; the due date is the one of the
  // reference asked for.
  enum Column { kSerial, kSaved, kPass, kTester, kModel, kDue, kColumns };
  static QString Heading(int column);
  QString Text(const Use& use, int column) const;

  // The list as CSV (the station's form): every field of each save, then the count line.
  QByteArray Csv() const;
  // Writes it; false (the operator told why) when there is nothing listed or it could not be written.
  bool ExportCsv(const QString& path);

 private:
  FileQueries& records_;
  std::function<QDate()> today_;
  std::function<void(const QString&)> tell_;
  Reference reference_ = Reference::kMeter;
  QString id_;
  std::array<QString, 2> date_texts_;
  std::vector<Use> rows_;
  Reference listed_reference_ = Reference::kMeter;  // of the list shown
  QString count_text_;
};

}  // namespace cal
