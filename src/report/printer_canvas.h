#pragma once

#include <QPrinter>
#include <memory>

#include "report/pdf_canvas.h"

namespace cal {

// The report on the system's default printer.
class PrinterCanvas : public PainterCanvas {
 public:
  // A canvas on the default printer; null when the system has none (or it cannot start).
  static std::unique_ptr<ReportCanvas> OnDefaultPrinter();

  bool EndDocument() override { return EndPainting(); }

 private:
  PrinterCanvas();
  QPrinter printer_;
};

}  // namespace cal
