#include "report/printer_canvas.h"

#include <QPageLayout>
#include <QPrinterInfo>

namespace cal {

PrinterCanvas::PrinterCanvas() : printer_(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution) {
  printer_.setPageOrientation(QPageLayout::Portrait);
  printer_.setDocName(QStringLiteral("Calibration report"));
}

std::unique_ptr<ReportCanvas> PrinterCanvas::OnDefaultPrinter() {
  if (QPrinterInfo::defaultPrinter().isNull()) return nullptr;
  std::unique_ptr<PrinterCanvas> canvas(new PrinterCanvas());
  const double width_mm = canvas->printer_.pageLayout().paintRect(QPageLayout::Millimeter).width();
  if (!canvas->Begin(&canvas->printer_, width_mm, canvas->printer_.resolution())) return nullptr;
  return canvas;
}

}  // namespace cal
