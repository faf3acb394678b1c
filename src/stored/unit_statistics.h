#pragma once

#include <QAbstractTableModel>
#include <QDate>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "records/records_queries.h"

namespace cal {

// FGrid3: the units of the statistics query, six columns. The display texts are the
// station's; Qt::UserRole gives the value to sort by (numbers as numbers, dates as dates).
class StatisticsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // The grid's columns: the six, then the station's (every station's units only), then the
  // unit's result as found, last.
  enum Column { kSerial, kDate, kTester, kConsumed, kPass, kTimes, kColumns, kStation = kColumns, kAsFound };

  // `more`: the list goes on past these rows; `fetch` gives the page after a row (nothing
  // when the records refused), asked as the grid scrolls to the end.
  void SetRows(std::vector<RecordsQueries::StatisticsRow> rows, bool more = false);
  using PageAfter = std::function<std::optional<std::vector<RecordsQueries::StatisticsRow>>(
      const RecordsQueries::StatisticsRow& last)>;
  void set_fetch(PageAfter fetch) { fetch_ = std::move(fetch); }
  // A page after these rows could not be read: the list stops short of its end.
  bool cut_short() const { return cut_short_; }
  // Every station's units: a seventh column names the station of each.
  void set_show_station(bool show);
  bool show_station() const { return show_station_; }
  const std::vector<RecordsQueries::StatisticsRow>& rows() const { return rows_; }
  // A cell's text as the grid shows it, by Column.
  static QString Text(const RecordsQueries::StatisticsRow& row, int column);
  // The Column the grid shows at a position.
  int ColumnAt(int position) const {
    return position < kColumns ? position : show_station_ && position == kColumns ? kStation : kAsFound;
  }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 private:
  std::vector<RecordsQueries::StatisticsRow> rows_;
  PageAfter fetch_;
  bool more_ = false;
  bool cut_short_ = false;
  bool fetching_ = false;
  bool show_station_ = false;
};

// The test statistics (CekReport, Frame3): the units first tested in a date range, by
// client model and tester, with their calibration time, result and saves, and a summary.
class UnitStatistics {
 public:
  static inline const QString kAll = QStringLiteral("(All)");
  static inline const QString kEmptySummary = QStringLiteral("Consume: Average=0 Max=0 Min=0 (Minute)  Pass:0%");

  // The rows of a source that pages come kPage at a time.
  static constexpr int kPage = 200;

  UnitStatistics(RecordsQueries& records, std::function<QDate()> today, std::function<void(const QString&)> tell);
  // Where the list comes from: this station's file or every station's central records
  // (`all_stations`, which adds the station column).
  void set_source(RecordsQueries& records, bool all_stations);

  // CekReport: showing the panel lists the models and testers, sets both filters to
  // "(All)" and both dates to today, and runs the query.
  void Show(bool shown);
  bool shown() const { return shown_; }

  const QStringList& models() const { return models_; }    // Cmb3(0), "(All)" first
  const QStringList& testers() const { return testers_; }  // Cmb3(1)
  int model_choice() const { return model_choice_; }
  int tester_choice() const { return tester_choice_; }
  void ChooseModel(int index) { model_choice_ = index; }
  void ChooseTester(int index) { tester_choice_ = index; }
  // TxtDate(0) and TxtDate(1), as typed.
  const std::array<QString, 2>& date_texts() const { return date_texts_; }
  void SetDateText(int index, const QString& text) { date_texts_[index] = text; }

  // Cmd3: reads both dates (a box that holds no date is named and nothing changes), writes
  // them back in the station's form, runs the query and fills the list and the summary. A
  // failed query keeps the list and the summary as they were and says why.
  bool Run();

  StatisticsModel& model() { return model_; }
  const QString& summary() const { return summary_; }  // LBTotal

  // The list as CSV (RFC 4180, UTF-8): the six columns and the summary line.
  QByteArray Csv() const;
  // Writes it; false when the file could not be written (the operator is told why).
  bool ExportCsv(const QString& path);

  // The summary of a list: the average over every unit (one without stage times counts as
  // 0), the largest time, the smallest among those that have one, and the pass rate.
  static QString Summary(const std::vector<RecordsQueries::StatisticsRow>& rows) { return SummaryText(Totals(rows)); }
  static RecordsQueries::StatisticsTotals Totals(const std::vector<RecordsQueries::StatisticsRow>& rows);
  static QString SummaryText(const RecordsQueries::StatisticsTotals& totals);
  // A date as the boxes take it: the station's form (2026/12/12 or 2026/12/1) or ISO.
  static std::optional<QDate> ReadDate(const QString& text);
  static QString DateText(const QDate& date) { return date.toString(QStringLiteral("yyyy/MM/dd")); }

 private:
  RecordsQueries* records_;
  std::function<QDate()> today_;
  std::function<void(const QString&)> tell_;
  bool shown_ = false;
  QStringList models_{kAll};
  QStringList testers_{kAll};
  int model_choice_ = 0;
  int tester_choice_ = 0;
  std::array<QString, 2> date_texts_;
  StatisticsModel model_;
  RecordsQueries::StatisticsFilter filter_;  // of the list shown
  QString summary_ = kEmptySummary;
};

}  // namespace cal
