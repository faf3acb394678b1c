/*
 * Builds a high-resolution QPrinter on the default printer. OnDefaultPrinter begins painting with
 * that printer's own printable rectangle and resolution, so the page size follows its paper and
 * margins.
 */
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
  const QRectF printable = canvas->printer_.pageLayout().paintRect(QPageLayout::Millimeter);
  if (!canvas->Begin(&canvas->printer_, printable.width(), printable.height(), canvas->printer_.resolution())) {
    return nullptr;
  }
  return canvas;
}

}  // namespace cal
