#pragma once

#include <QDate>
#include <array>

#include "records/records_queries.h"
#include "report/report_page.h"

namespace cal {

// A stored unit's report as a reprint draws it, away from the window: the header as it was
// saved, its tables judged by the Out limits given and the U it was stored with, its
// verdicts the stored ones. The unit must have its row.
ReportData StoredUnitReport(const RecordsQueries::StoredUnitAndRows& unit, const std::array<float, 8>& limits,
                            const QDate& today);

}  // namespace cal
