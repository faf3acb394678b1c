#pragma once

#include "records/records_file.h"
#include "records/records_queries.h"

namespace cal {

// The browser's and the statistics panel's queries on the station's own records file.
class FileQueries final : public RecordsQueries {
 public:
  explicit FileQueries(RecordsFile& file) : file_(file) {}

  const QString& error() const override { return file_.error(); }
  std::optional<QStringList> StoredSerials(const SerialPage& page = {}) override;
  std::optional<std::optional<StoredUnit>> StoredUnitRow(const QString& serial) override;
  std::optional<std::vector<ReportRow>> StoredReportRows(const QString& serial) override;
  std::optional<QStringList> ClientModels() override;
  std::optional<QStringList> Testers() override;
  // A page at a time (by the last row shown), its totals computed by the engine.
  std::optional<std::vector<StatisticsRow>> Statistics(const StatisticsFilter& filter) override;
  bool StatisticsPaged() const override { return true; }
  std::optional<StatisticsTotals> StatisticsSummary(const StatisticsFilter& filter) override;

  // A recall: the report saves made with one reference (a meter by its serial number, or a
  // shunt by its id; letter case ignored) on the days from `from` to `to`, both inclusive,
  // newest first. Every save counts: a unit verified twice is listed twice, once under each
  // meter it was verified with.
  enum class Reference { kMeter, kShunt };
  struct ReferenceFilter {
    Reference reference = Reference::kMeter;
    QString id;
    QDate from, to;
  };
  struct ReferenceUse {
    QString serial;
    QString saved_at;  // as the history keeps it (report_history.h); a migrated unit's date only
    bool pass = false;
    std::optional<bool> as_found;  // none: not measured as found
    QString tester, client_model, max_volts, max_amps;
    QString meter_maker, meter_model, meter_serial;
    QDate meter_due;
    QString shunt_id;
    QDate shunt_due;
    QString decision_rule, report_number;
    bool migrated = false;  // from a unit's kept references, before the history was kept
  };
  std::optional<std::vector<ReferenceUse>> VerifiedWith(const ReferenceFilter& filter);

 private:
  std::optional<QStringList> DistinctTexts(const char* what, const char* sql);

  RecordsFile& file_;
};

}  // namespace cal
