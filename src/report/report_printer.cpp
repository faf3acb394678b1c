/*
 * Turns a unit's readings into a one-page report and, when asked, stores the unit's records first.
 * Print checks the header and the spot count. PrintReport then builds a UnitReport, gives it a
 * report number and saves it. It draws the page once through CanvasPair so the PDF and any printer
 * get the same strokes, then writes the PDF under a new name. saved_without_pdf_ carries a saved
 * report across calls while its PDF is not yet kept, so printing again reuses its number and does
 * not save a second time.
 */
#include "report/report_printer.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <vector>

#include "base/durable_file.h"
#include "base/logging.h"
#include "base/number_rules.h"
#include "report/pdf_canvas.h"
#include "report/report_page.h"
#include "stored/unit_browser.h"

namespace cal {

namespace {

// Forwards every drawing call to several canvases (the PDF and the printer); sizes come
// from the first.
class CanvasPair : public ReportCanvas {
 public:
  // Holds the canvases without owning them; the list must not be empty, since every size and
  // measure is read from its first entry.
  explicit CanvasPair(std::vector<ReportCanvas*> canvases) : canvases_(std::move(canvases)) {}
  double PageWidth() const override { return canvases_.front()->PageWidth(); }
  // The page is laid out for the shortest of them (A4's PDF, a printer's Letter paper).
  double PageHeight() const override {
    double height = canvases_.front()->PageHeight();
    // For example, heights of 297 and 279 lay the page out in 279, so nothing is cut off on
    // either.
    for (auto* c : canvases_) height = std::min(height, c->PageHeight());
    return height;
  }
  void SetFont(double points, bool bold) override {
    for (auto* c : canvases_) c->SetFont(points, bold);
  }
  double TextWidth(const QString& text) const override { return canvases_.front()->TextWidth(text); }
  double TextHeight(const QString& text) const override { return canvases_.front()->TextHeight(text); }
  void Text(double x, double y, const QString& text) override {
    for (auto* c : canvases_) c->Text(x, y, text);
  }
  void SetLineWidth(int dots) override {
    for (auto* c : canvases_) c->SetLineWidth(dots);
  }
  void SetDotted(bool dotted) override {
    for (auto* c : canvases_) c->SetDotted(dotted);
  }
  void SetColour(const QColor& colour) override {
    for (auto* c : canvases_) c->SetColour(colour);
  }
  void Line(double x1, double y1, double x2, double y2) override {
    for (auto* c : canvases_) c->Line(x1, y1, x2, y2);
  }
  void Rectangle(double x1, double y1, double x2, double y2) override {
    for (auto* c : canvases_) c->Rectangle(x1, y1, x2, y2);
  }
  bool NewPage() override {
    bool ok = true;
    // The call comes before `&& ok` so that every canvas still gets its call after one has failed;
    // the other order would short-circuit and skip the rest.
    for (auto* c : canvases_) ok = c->NewPage() && ok;
    return ok;
  }
  bool EndDocument() override {
    bool ok = true;
    // Same order as NewPage: each canvas is ended even when an earlier one failed.
    for (auto* c : canvases_) ok = c->EndDocument() && ok;
    return ok;
  }

 private:
  std::vector<ReportCanvas*> canvases_;
};

}  // namespace

bool ReportPrinter::HeaderComplete() {
  // Each field is paired with the prompt FieldsFilled is given for it; Print stops when this
  // returns false.
  return c_.FieldsFilled({{HeaderFields::kAmbient, "Please enter Ambient Temp (Deg C) !"},
                          {HeaderFields::kEquipment, "Please enter Equipment !"},
                          {HeaderFields::kTester, "Please enter Tested By !"},
                          {HeaderFields::kClientModel, "Please enter Client Model !"},
                          {HeaderFields::kSerial, "Please enter SN !"}});
}

// Snapshots the live unit into a ReportData that Print and ReportToSave read without touching the
// context again.
ReportData ReportPrinter::LiveReport() const {
  ReportData data;
  data.client_model = c_.header.text(HeaderFields::kClientModel);
  data.equipment = c_.header.text(HeaderFields::kEquipment);
  data.ambient = c_.header.ambient();
  data.tester = c_.header.text(HeaderFields::kTester);
  data.serial = c_.UnitSerial();
  data.unit_pass = c_.wizard.unit_pass;
  // A unit with no valid test date is reported with today's date.
  data.test_date = c_.wizard.test_date.isValid() ? c_.wizard.test_date : c_.today();
  data.print_date = c_.today();
  data.spots = c_.spots();
  data.rated_voltage = c_.connection.rated_voltage();
  data.model = c_.connection.model();
  data.volts = c_.voltage_table.rows();
  data.amps = c_.current_table.rows();
  data.references = c_.References();
  // A live report always carries an as-found part; its pass flags are filled only for the sides
  // the wizard measured (index 0 voltage, 1 current).
  data.as_found.emplace();
  data.as_found->volts = c_.as_found_voltage.rows();
  data.as_found->amps = c_.as_found_current.rows();
  if (c_.wizard.as_found_measured[0]) data.as_found->voltage_pass = c_.as_found_voltage.pass();
  if (c_.wizard.as_found_measured[1]) data.as_found->current_pass = c_.as_found_current.pass();
  data.as_found->notes = c_.wizard.unit_work.as_found_notes;
  return data;
}

bool ReportPrinter::Print(const ReportData& data, bool save) {
  c_.ui.SetBusy(true);
  // The guard clears the busy state on every return, including the early ones below.
  struct Restore {
    StationUi& ui;
    ~Restore() { ui.SetBusy(false); }
  } restore{c_.ui};
  if (!HeaderComplete()) return false;
  // The wording depends on `save`: a live unit is told how to be verified again, while a reprint
  // only asks for the setting.
  if (data.spots != kReportSpots) {  // the page holds 40 rows
    // The lists are locked while a unit's stages run: its readings cannot be re-spotted.
    c_.ui.ShowMessage(save ? QStringLiteral("This unit was verified with %1 test spots and its report needs 40: "
                                            "verify it again with Test Spots = 40 (\"Back  <\" to before its "
                                            "first stage).").arg(data.spots)
                           : QStringLiteral("Please set Spots = 40"));
    return false;
  }
  c_.waiter.Yield();
  return PrintReport(data, save);
}

// One row per voltage spot, numbered from 1. A current table with fewer spots leaves its cells
// empty, so 40 voltage and 38 current spots give rows 39 and 40 with blank current columns.
// Current spots beyond the voltage count are not saved.
std::vector<RecordsQueries::ReportRow> ReportPrinter::RowsToSave(const TestTable::Rows& v, const TestTable::Rows& a) {
  std::vector<RecordsQueries::ReportRow> rows;
  for (int spot = 0; spot < v.spots(); ++spot) {
    auto cell = [&](const TestTable::Rows& t, TestTable::Column column) {
      return spot < t.spots() ? t.Text(spot, column) : QString();
    };
    rows.push_back({QString::number(spot + 1), cell(v, TestTable::kSetting), cell(v, TestTable::kDisplay),
                    cell(v, TestTable::kOutput), cell(a, TestTable::kSetting), cell(a, TestTable::kDisplay),
                    cell(a, TestTable::kOutput)});
  }
  return rows;
}

ReportPrinter::UnitReport ReportPrinter::ReportToSave(const ReportData& data) const {
  UnitReport report{c_.UnitRow(), data.unit_pass, RowsToSave(data.volts, data.amps), {}};
  report.unit.date = data.test_date;  // stored as printed: a reprint prints the same date
  // A report with no references of its own takes the station's current ones, so
  // `extras.references` is always set when this returns.
  report.extras.references = data.references.value_or(c_.References());
  if (data.as_found) {
    const AsFoundData& found = *data.as_found;
    // An as-found part that was not measured keeps its verdicts and notes but saves no rows.
    report.extras.as_found = RecordsQueries::AsFoundReport{
        found.voltage_pass, found.current_pass,
        found.measured() ? RowsToSave(found.volts, found.amps) : std::vector<RecordsQueries::ReportRow>{}, found.notes};
  }
  // Each point's U, TUR and zone as judged and printed: a reprint prints these.
  const std::pair<const TestTable::Rows*, const char*> tables[] = {
      {&data.volts, "V"}, {&data.amps, "C"},
      {data.as_found && data.as_found->measured() ? &data.as_found->volts : nullptr, "FV"},
      {data.as_found && data.as_found->measured() ? &data.as_found->amps : nullptr, "FC"}};
  // Tables left null because as-found was not measured add no figures; the others are tagged V, C,
  // FV or FC.
  for (const auto& [rows, name] : tables) {
    if (rows == nullptr) continue;
    for (auto& f : UnitBrowser::FiguresToSave(*rows, QLatin1String(name))) report.extras.figures.push_back(std::move(f));
  }
  return report;
}

QString ReportPrinter::NewPdfPath(const QString& serial, bool recorded) const {
  QDir reports(QDir(program_folder_).filePath(QStringLiteral("Reports")));
  QString name = serial;
  // Every character outside letters, digits, dot, underscore and hyphen becomes an underscore, so
  // "AB 12/3" gives "AB_12_3"; a serial with nothing left is named "unit".
  name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
  if (name.isEmpty()) name = QStringLiteral("unit");
  const QString base = name + QLatin1Char('_') +
                       c_.now().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                       (recorded ? QString() : QStringLiteral("-not-recorded")) +
                       (c_.training() ? QStringLiteral("-TRAINING") : QString());
  QString path = reports.filePath(base + QStringLiteral(".pdf"));
  // When base.pdf exists it tries base-2.pdf, base-3.pdf and so on until a name is free.
  for (int n = 2; QFileInfo::exists(path); ++n) {
    path = reports.filePath(QStringLiteral("%1-%2.pdf").arg(base).arg(n));
  }
  return path;
}

bool ReportPrinter::PrintReport(const ReportData& data, bool save) {
  // A report whose records cannot be saved is still drawn and kept, named as not recorded:
  // the operator has the page and hears that its records are missing.
  std::optional<UnitReport> report;
  QString not_saved;
  if (save) {
    report = ReportToSave(data);
    // The report's number: the station, the unit and the time of its save. A print again of a
    // save whose PDF could not be kept is that save, under its number.
    ReferenceRecord& kept = *report->extras.references;
    // The pending number is copied in before the comparison, so a report identical to the pending
    // one compares equal and is not saved again.
    if (saved_without_pdf_) kept.report_number = saved_without_pdf_->extras.references->report_number;
    if (report != saved_without_pdf_) {
      // A new or changed report gets a fresh number from the station, the serial and the time, and
      // is saved.
      kept.report_number = QStringLiteral("%1/%2/%3").arg(
          c_.config.Station(), data.serial, c_.now().toString(QStringLiteral("yyyyMMdd-HHmmss")));
      if (!c_.records.SaveUnitReport(report->unit, report->pass, report->rows, report->extras)) {
        not_saved = c_.records.error();
      }
    }
  }
  // A reprint of an already saved report counts as recorded, since not_saved stays empty.
  const bool recorded = save && not_saved.isEmpty();
  const QString records_note = recorded ? QStringLiteral(" The unit's records are saved.")
                               : save   ? QStringLiteral(" The unit's records could not be saved: %1").arg(not_saved)
                                        : QString();
  // Remembered only when recorded, so a retry after a lost PDF skips the save. A failed save
  // clears it, so the next print tries saving again. Prints without `save` leave it as it was.
  if (save) saved_without_pdf_ = recorded ? report : std::nullopt;
  PdfCanvas pdf;
  if (!pdf.ok()) {
    c_.ui.ShowMessage(QStringLiteral("The report could not be drawn.") + records_note);
    return false;
  }
  // Either an empty factory or a null canvas means the page goes to the PDF alone.
  std::unique_ptr<ReportCanvas> printer = printer_ ? printer_() : nullptr;
  std::vector<ReportCanvas*> canvases{&pdf};
  if (printer) canvases.push_back(printer.get());
  CanvasPair canvas(canvases);

  ReportData drawn = data;
  // Drawn under the report number it was saved with, not the one in `data`.
  if (report) drawn.references = report->extras.references;  // under the number it was saved with
  drawn.not_recorded = save && !recorded;
  drawn.training = c_.training();
  ReportPage page(canvas, drawn);
  page.Draw([this] { c_.waiter.Yield(); });
  // Each copy ends on its own: a printer that fails never costs the kept PDF.
  const bool pdf_ended = pdf.EndDocument();
  // False when there is no printer; the && keeps it from being called.
  const bool printed = printer && printer->EndDocument();
  // A reprint (`save` false) is never named as not recorded.
  const QString path = NewPdfPath(data.serial, !save || recorded);
  // KeepPdf returns an empty cause on success.
  const QString cause = pdf_ended ? KeepPdf(path, pdf.bytes()) : QStringLiteral("the page could not be finished");
  if (!cause.isEmpty()) {
    c_.ui.ShowMessage(QStringLiteral("The report could not be kept as %1: %2.%3%4")
                          .arg(path, cause, records_note, printed ? QStringLiteral(" The printer has its copy.") : QString()));
    // saved_without_pdf_ still holds a recorded report here, so printing again only redraws and
    // keeps the PDF.
    return false;
  }
  // The PDF is kept, so nothing is pending any more.
  saved_without_pdf_.reset();
  last_pdf_ = path;
  qCInfo(lcReport).noquote() << "report kept as" << path << (printed ? "and printed" : "");
  if (!not_saved.isEmpty()) {
    c_.ui.ShowMessage(QStringLiteral("The unit's records could not be saved: %1. Its report was kept as %2, named as "
                                     "not recorded%3; print it again once the records can be saved.")
                          .arg(not_saved, path, printed ? QStringLiteral(" (the printer has its copy too)") : QString()));
    // The PDF is kept, but the print still returns false because the records are missing.
    return false;
  }
  // Without a printer, or with one that refused the page, the print still succeeds because the PDF
  // is kept.
  if (!printer) {
    c_.ui.ShowMessage(QStringLiteral("No printer is set up: the report was kept as %1").arg(path));
  } else if (!printed) {
    c_.ui.ShowMessage(QStringLiteral("The printer did not take the report; it was kept as %1").arg(path));
  }
  return true;
}

QString ReportPrinter::KeepPdf(const QString& path, const QByteArray& pdf) {
  const QString folder = QFileInfo(path).absolutePath();
  if (const QString cause = MakeFolderDurably(folder); !cause.isEmpty()) return cause;
  // Written beside its place and renamed into it only when every byte is on the disk: a full
  // disk or a power cut leaves no report that looks whole.
  std::unique_ptr<QSaveFile> file = pdf_file_(path);
  return WriteDurably(*file, pdf);
}

}  // namespace cal
