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
  std::optional<std::vector<StatisticsRow>> Statistics(const StatisticsFilter& filter) override;

 private:
  std::optional<QStringList> DistinctTexts(const char* what, const char* sql);

  RecordsFile& file_;
};

}  // namespace cal
