#pragma once

#include <QString>
#include <QStringList>

namespace cal {

// CSV as the station exports its lists (RFC 4180, UTF-8, CRLF line ends).

// One field: quoted when it holds a comma, a quote or a line break; quotes doubled. A typed
// text (`typed`: a serial number, a name) that a spreadsheet would run as a formula starts
// with an apostrophe.
QString CsvField(QString text, bool typed = false);
// One line of fields already made with CsvField, its line end included.
inline QString CsvLine(const QStringList& fields) { return fields.join(u',') + QStringLiteral("\r\n"); }

}  // namespace cal
