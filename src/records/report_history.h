#pragma once

#include <QDateTime>
#include <QString>

#include "records/records_file.h"
#include "records/records_queries.h"

namespace cal {

// Every report save of the station, one row each in ReportHistory, never replaced and never
// pruned: a unit's own rows keep only its last save, but a recall ("every unit verified with
// this meter between these dates") needs each save with the references it was made with.
// A file made before the history gets it at its next open, seeded from the references its
// units kept (one row a unit, marked as migrated: their save times were not kept, only the
// unit's date).

// Makes the history and its indexes when the file has none, seeded as above. Runs inside
// the caller's transaction; false (error() set) when the engine refused.
bool AddReportHistory(RecordsFile& file);

// What one report save adds to the history.
struct ReportSave {
  QString serial;  // as typed for the save
  QDateTime saved_at;
  bool pass = false;
  QString tester, client_model, max_volts, max_amps;
  const RecordsQueries::ReportExtras* extras = nullptr;
};
// Adds the save to the history; inside the save's own transaction, after the unit's row
// (its date tested is read from it).
bool WriteReportHistory(RecordsFile& file, const ReportSave& save);

// A time of a save as the history keeps it: local time with its offset ("2026-03-07T10:12:00+01:00"),
// so a day's saves sort together and the text still names one instant.
QString HistoryTime(const QDateTime& time);

}  // namespace cal
