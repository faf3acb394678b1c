/*
 * Escapes one CSV field: typed text starting like a formula gets a leading apostrophe, and text
 * with a comma, quote or break is quoted.
 */
#include "base/csv.h"

namespace cal {

QString CsvField(QString text, bool typed) {
  static const QString kFormulaStarts = QStringLiteral("=+-@\t\r");
  if (typed && !text.isEmpty() && kFormulaStarts.contains(text.front())) text.prepend(u'\'');
  if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r')) return text;
  QString quoted = text;
  quoted.replace(u'"', QStringLiteral("\"\""));
  return u'"' + quoted + u'"';
}

}  // namespace cal
