/*
 * A Qt table model of statistics rows that loads further pages on demand through a callback, and
 * the controller that owns it, runs the filtered query, computes the summary line and writes CSV.
 * Run turns the two date boxes and the model and tester choices into a filter, asks a paging
 * source for totals and a first page, and keeps that filter in filter_. The model's fetch callback
 * reuses filter_ with `after` set to the last row, so later pages follow the same query. Failures
 * are passed to the tell callback, and grid positions map to Column values through ColumnAt.
 */
#include "stored/unit_statistics.h"

#include <QColor>
#include <QSaveFile>
#include <algorithm>

#include "base/csv.h"
#include "base/durable_file.h"
#include "base/number_rules.h"

namespace cal {

namespace {

// Indexed by Column, not by grid position: the station heading sits at 6 and "As found" at 7.
constexpr const char* kHeadings[] = {"SN", "Date", "Test By", "Consume(m)", "Pass", "Times", "Station", "As found"};

}  // namespace

void StatisticsModel::SetRows(std::vector<RecordsQueries::StatisticsRow> rows, bool more) {
  beginResetModel();
  rows_ = std::move(rows);
  more_ = more;
  // A new list forgets that an earlier page failed.
  cut_short_ = false;
  endResetModel();
}

bool StatisticsModel::canFetchMore(const QModelIndex& parent) const {
  // A further page is asked only at top level, while more is expected, not during a fetch, with a
  // callback set, and with a last row to page after.
  return !parent.isValid() && more_ && !fetching_ && fetch_ && !rows_.empty();
}

void StatisticsModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  // The flag makes canFetchMore false while the callback runs, so the fetch cannot re-enter
  // itself.
  fetching_ = true;
  std::optional<std::vector<RecordsQueries::StatisticsRow>> page = fetch_(rows_.back());
  fetching_ = false;
  if (!page) {
    more_ = false;  // the refusal was told; the list stops here
    cut_short_ = true;
    return;
  }
  // Only an empty page ends the list; a short page leaves more_ on, so one more request follows
  // and returns nothing.
  more_ = !page->empty();
  if (page->empty()) return;
  const int first = static_cast<int>(rows_.size());
  // Appended after the rows held: with 200 rows and a page of 150, rows 200 to 349 are inserted.
  beginInsertRows({}, first, first + static_cast<int>(page->size()) - 1);
  rows_.insert(rows_.end(), std::make_move_iterator(page->begin()), std::make_move_iterator(page->end()));
  endInsertRows();
}

QString StatisticsModel::Text(const RecordsQueries::StatisticsRow& row, int column) {
  switch (column) {
    case kSerial:
      return row.serial;
    case kDate:
      return UnitStatistics::DateText(row.date);
    case kTester:
      return row.tester;
    case kConsumed:
      // Minutes to one decimal; a unit without a time shows an empty cell.
      return row.minutes ? FormatPattern(static_cast<float>(*row.minutes), u"0.0") : QString();
    case kPass:
      return row.pass ? QStringLiteral("Yes") : QStringLiteral("No");
    case kTimes:
      return QString::number(row.times);
    case kStation:
      return row.station;
    case kAsFound:
      // No as-found result gives an empty cell.
      return !row.as_found ? QString() : *row.as_found ? QStringLiteral("Pass") : QStringLiteral("Fail");
  }
  return {};
}

void StatisticsModel::set_show_station(bool show) {
  // Setting the same value does not reset the view.
  if (show == show_station_) return;
  beginResetModel();
  show_station_ = show;
  endResetModel();
}

int StatisticsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int StatisticsModel::columnCount(const QModelIndex& parent) const {
  // The six fixed columns, the station only when shown, then As found always: 7 or 8 columns.
  return parent.isValid() ? 0 : kColumns + (show_station_ ? 1 : 0) + 1;
}

QVariant StatisticsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const RecordsQueries::StatisticsRow& row = rows_[index.row()];
  // Grid position to Column, so position 6 is As found when the station is hidden.
  const int column = ColumnAt(index.column());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return Text(row, column);
    case Qt::TextAlignmentRole:
      return int(Qt::AlignCenter);
    case Qt::ForegroundRole:
      // Green for a pass, red for a fail.
      if (column == kPass) return row.pass ? QColor(0, 128, 0) : QColor(192, 0, 0);
      if (column == kAsFound && row.as_found) return *row.as_found ? QColor(0, 128, 0) : QColor(192, 0, 0);
      return {};
    // Sort keys: the date as a QDate, minutes and times as numbers, every other column its display
    // text.
    case Qt::UserRole:
      switch (column) {
        case kDate:
          return row.date;
        case kConsumed:
          return row.minutes.value_or(-1.0);  // no time sorts first
        case kTimes:
          return row.times;
        default:
          return Text(row, column);
      }
    default:
      return {};
  }
}

QVariant StatisticsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Sections past the visible count fall through to the base class.
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnCount()) {
    return QLatin1String(kHeadings[ColumnAt(section)]);
  }
  // What the record's columns count, which their short headings do not say.
  if (orientation == Qt::Horizontal && role == Qt::ToolTipRole && section >= 0 && section < columnCount()) {
    switch (ColumnAt(section)) {
      case kConsumed:
        return QStringLiteral("Calibration time in minutes: the three stages' times added");
      case kTimes:
        return QStringLiteral("Saves of the unit's record: its first stage time, the end of its stages and each print "
                              "count one each (a unit printed once shows 3)");
      case kPass:
        return QStringLiteral("The verdict stored with its last print; No also for a unit never printed");
      default:
        break;
    }
  }
  return QAbstractTableModel::headerData(section, orientation, role);
}

UnitStatistics::UnitStatistics(RecordsQueries& records, std::function<QDate()> today,
                               std::function<void(const QString&)> tell)
    : records_(&records), today_(std::move(today)), tell_(std::move(tell)) {
  // Later pages follow the list shown because filter_ is written only by a successful Run. A
  // failed read is told here, and the empty result makes the model mark the list cut short.
  model_.set_fetch([this](const RecordsQueries::StatisticsRow& last) {
    RecordsQueries::StatisticsFilter page = filter_;
    page.after = last;
    page.limit = kPage;
    std::optional<std::vector<RecordsQueries::StatisticsRow>> rows = records_->Statistics(page);
    if (!rows) tell_(QStringLiteral("The statistics could not be read: %1").arg(records_->error()));
    return rows;
  });
}

void UnitStatistics::set_source(RecordsQueries& records, bool all_stations) {
  records_ = &records;
  // The query is not rerun, so the rows shown stay those of the previous source until Run.
  model_.set_show_station(all_stations);
}

void UnitStatistics::Show(bool shown) {
  shown_ = shown;
  // Hiding only records the flag.
  if (!shown) return;
  const std::optional<QStringList> models = records_->ClientModels();
  const std::optional<QStringList> testers = records_->Testers();
  // "(All)" stays first even when reading failed, so choice 0 always exists.
  models_ = QStringList{kAll} + models.value_or(QStringList());
  testers_ = QStringList{kAll} + testers.value_or(QStringList());
  model_choice_ = tester_choice_ = 0;
  if (!models || !testers) {
    tell_(QStringLiteral("The stored units cannot be read: %1").arg(records_->error()));
  }
  const QString today = DateText(today_());
  // Both dates set to today, so the first query covers today only.
  date_texts_ = {today, today};
  Run();
}

std::optional<QDate> UnitStatistics::ReadDate(const QString& text) {
  const QString t = text.trimmed();
  // The station form is tried first, then ISO; M and d take one- or two-digit month and day.
  for (const char* format : {"yyyy/M/d", "yyyy-M-d"}) {
    const QDate date = QDate::fromString(t, QLatin1String(format));
    if (date.isValid()) return date;
  }
  return std::nullopt;
}

bool UnitStatistics::Run() {
  std::array<QDate, 2> dates;
  for (int i = 0; i < 2; ++i) {
    const std::optional<QDate> date = ReadDate(date_texts_[i]);
    // The first box that holds no date is named and Run returns before changing any state.
    if (!date) {
      tell_(QStringLiteral("The %1 date \"%2\" is no date: type it as %3 or %4.")
                .arg(i == 0 ? QStringLiteral("first") : QStringLiteral("last"), date_texts_[i],
                     DateText(today_()), today_().toString(Qt::ISODate)));
      return false;
    }
    dates[i] = *date;
  }
  // Both boxes are rewritten in the station form, so a date typed as ISO shows as yyyy/MM/dd.
  date_texts_ = {DateText(dates[0]), DateText(dates[1])};

  RecordsQueries::StatisticsFilter filter;
  // Choice 0, or an index outside the list, leaves the filter unset, meaning all.
  if (model_choice_ > 0 && model_choice_ < models_.size()) filter.client_model = models_[model_choice_];
  if (tester_choice_ > 0 && tester_choice_ < testers_.size()) filter.tester = testers_[tester_choice_];
  filter.from = dates[0];
  filter.to = dates[1];
  // A source that pages: its totals, then the first page (the rest as the grid scrolls).
  const bool paged = records_->StatisticsPaged();
  std::optional<RecordsQueries::StatisticsTotals> totals;
  // With only one page loaded, totals come from a separate summary query, made before the page
  // limit is set on the filter.
  if (paged) {
    totals = records_->StatisticsSummary(filter);
    filter.limit = kPage;
  }
  std::optional<std::vector<RecordsQueries::StatisticsRow>> rows =
      !paged || totals ? records_->Statistics(filter) : std::nullopt;
  if (!rows) {
    tell_(QStringLiteral("The statistics could not be read: %1").arg(records_->error()));
    return false;
  }
  // Reached only on success, so a failed query leaves the list, the summary and the paging filter
  // as they were.
  filter_ = filter;
  summary_ = SummaryText(paged ? *totals : Totals(*rows));
  // Only a full first page can have more behind it: 200 rows means more, 137 means none. An
  // unpaged source returns the whole list at once.
  const bool more = paged && rows->size() == static_cast<size_t>(kPage);
  model_.SetRows(std::move(*rows), more);
  return true;
}

RecordsQueries::StatisticsTotals UnitStatistics::Totals(const std::vector<RecordsQueries::StatisticsRow>& rows) {
  RecordsQueries::StatisticsTotals totals;
  for (const RecordsQueries::StatisticsRow& row : rows) {
    // The time as the list shows it, to one decimal.
    const double c = row.minutes ? ShownMinutes(*row.minutes) : 0.0;
    totals.sum += c;
    // A unit without a time counts as 0 toward the sum and the maximum.
    totals.max = std::max(totals.max, c);
    // The minimum covers only units with a time; with none, it stays empty and shows as 0.
    if (row.minutes) totals.min = std::min(totals.min.value_or(c), c);
    if (row.pass) ++totals.passed;
  }
  totals.units = static_cast<qint64>(rows.size());
  return totals;
}

QString UnitStatistics::SummaryText(const RecordsQueries::StatisticsTotals& totals) {
  // No units gives the fixed text and avoids dividing by zero.
  if (totals.units == 0) return kEmptySummary;
  const auto n = static_cast<double>(totals.units);
  // For example 4 units with times summing to 30.0 and 1 passed give Average=7.5 and Pass:25%.
  return QStringLiteral("Consume: Average=%1 Max=%2 Min=%3 (Minute)  Pass:%4%")
      .arg(FormatPattern(static_cast<float>(totals.sum / n), u"0.0"), SingleText(static_cast<float>(totals.max)),
           SingleText(static_cast<float>(totals.min.value_or(0.0))),
           FormatPattern(static_cast<float>(static_cast<double>(totals.passed) / n * 100.0), u"0"));
}

QByteArray UnitStatistics::Csv() const {
  QString csv;
  QStringList line;
  // The columns follow the grid, so the station column is written only when shown.
  const int columns = model_.columnCount();
  for (int position = 0; position < columns; ++position) line << QLatin1String(kHeadings[model_.ColumnAt(position)]);
  csv += CsvLine(line);
  for (const RecordsQueries::StatisticsRow& row : model_.rows()) {
    line.clear();
    for (int position = 0; position < columns; ++position) {
      const int column = model_.ColumnAt(position);
      // Serial, tester and station are passed to CsvField as typed; the other columns are not.
      const bool typed = column == StatisticsModel::kSerial || column == StatisticsModel::kTester ||
                         column == StatisticsModel::kStation;
      line << CsvField(StatisticsModel::Text(row, column), typed);
    }
    csv += CsvLine(line);
  }
  // The summary follows as a final line of one field.
  csv += CsvLine({CsvField(summary_)});
  return csv.toUtf8();
}

bool UnitStatistics::ExportCsv(const QString& path) {
  // The whole list, also the pages the grid has not scrolled to yet; never a part of it.
  while (model_.canFetchMore({})) model_.fetchMore({});
  // If any page failed, no file is written.
  if (model_.cut_short()) {
    tell_(QStringLiteral("The list was not saved as %1: the rest of its rows could not be read.").arg(path));
    return false;
  }
  QSaveFile file(path);
  // WriteDurably returns an empty string on success and the cause otherwise.
  if (const QString cause = WriteDurably(file, Csv()); !cause.isEmpty()) {
    tell_(QStringLiteral("The list could not be saved as %1: %2").arg(path, cause));
    return false;
  }
  return true;
}

}  // namespace cal
