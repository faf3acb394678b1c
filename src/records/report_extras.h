#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

#include "records/records_file.h"
#include "records/records_queries.h"

namespace cal {

// What a report save keeps beside SNs and REPORT, in tables of their own made with the first
// save that keeps them: UnitReferences (one row a unit), AsFound (its tables' pass flags as
// found, and what had been written into the unit before each was measured) and AsFoundRows (its test points as found, as REPORT holds them).

// Replaces what is kept for the unit; runs inside the caller's transaction.
bool WriteReportExtras(RecordsFile& file, const QString& serial, const RecordsQueries::ReportExtras& extras);
// What is kept for the unit; none when the file refused (its error() says why).
std::optional<RecordsQueries::ReportExtras> ReadReportExtras(RecordsFile& file, const QString& serial);

// The extras as a central-records entry carries them: "references" and "as_found" (each
// absent when not kept).
void AddReportExtras(QJsonObject& entry, const RecordsQueries::ReportExtras& extras);

// A pass flag as the records keep it: "-1" pass, "0" fail, empty for none.
QString PassText(std::optional<bool> pass);
std::optional<bool> PassFromText(const QString& text);

}  // namespace cal
