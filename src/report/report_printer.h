#pragma once

#include <QDate>
#include <QSaveFile>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "calibration/stage_context.h"
#include "report/report_canvas.h"
#include "report/report_page.h"

namespace cal {

// The print command: checks the header and the spots, stores the unit's records and prints
// the one-page report. Every report is kept as a PDF under Reports/ in the program folder;
// it also goes to the system's default printer when there is one.
class ReportPrinter {
 public:
  // A canvas on the default printer, or null when the system has none.
  using PrinterFactory = std::function<std::unique_ptr<ReportCanvas>()>;

  ReportPrinter(StageContext& context, QString program_folder, PrinterFactory printer)
      : c_(context), program_folder_(std::move(program_folder)), printer_(std::move(printer)) {}

  void set_printer(PrinterFactory printer) { printer_ = std::move(printer); }
  // The file a report's PDF is saved through (tests stand in a disk that fills up).
  using PdfFileFactory = std::function<std::unique_ptr<QSaveFile>(const QString& path)>;
  void set_pdf_file(PdfFileFactory factory) { pdf_file_ = std::move(factory); }

  // The report of the unit on the bench: the header, the wizard's verdict, the test date (the
  // day its verification ended), the rating and both tables as they stand.
  ReportData LiveReport() const;

  // CmdPrint: checks the header and the spots, stores the unit's records when `save` (a
  // stored unit is printed again without storing) and prints. True when the report was
  // printed (or kept as a PDF).
  bool Print(const ReportData& data, bool save);

  // The PDF of the last report printed.
  const QString& last_pdf() const { return last_pdf_; }

  // A new file name under Reports/ for the unit: its serial number and the time, and
  // "-not-recorded" when its records could not be saved; never one that exists.
  QString NewPdfPath(const QString& serial, bool recorded = true) const;

 private:
  bool HeaderComplete();
  // What a print saves of a live unit: its row, verdict and test points.
  struct UnitReport {
    UnitRecords::UnitRow unit;
    bool pass = false;
    std::vector<RecordsQueries::ReportRow> rows;
    RecordsQueries::ReportExtras extras;
    friend bool operator==(const UnitReport&, const UnitReport&) = default;
  };
  UnitReport ReportToSave(const ReportData& data) const;
  // Both tables side by side as REPORT rows, one a step.
  static std::vector<RecordsQueries::ReportRow> RowsToSave(const TestTable::Rows& volts, const TestTable::Rows& amps);
  bool PrintReport(const ReportData& data, bool save);
  // Writes the whole PDF to its place; the cause when it could not be (nothing is left).
  QString KeepPdf(const QString& path, const QByteArray& pdf);

  StageContext& c_;
  QString program_folder_;
  PrinterFactory printer_;
  PdfFileFactory pdf_file_ = [](const QString& path) { return std::make_unique<QSaveFile>(path); };
  QString last_pdf_;
  // A report saved whose PDF could not be kept: printing it again only makes the PDF (the
  // unit's save count must not grow twice for one print).
  std::optional<UnitReport> saved_without_pdf_;
};

}  // namespace cal
