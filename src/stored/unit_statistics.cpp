#include "stored/unit_statistics.h"

#include <QColor>
#include <QSaveFile>
#include <algorithm>

#include "base/number_rules.h"

namespace cal {

namespace {

constexpr const char* kHeadings[] = {"SN", "Date", "Test By", "Consume(m)", "Pass", "Times", "Station", "As found"};

// One CSV field: quoted when it holds a comma, a quote or a line break; quotes doubled. A
// typed text that a spreadsheet would run as a formula starts with an apostrophe.
QString CsvField(QString text, bool typed = false) {
  static const QString kFormulaStarts = QStringLiteral("=+-@\t\r");
  if (typed && !text.isEmpty() && kFormulaStarts.contains(text.front())) text.prepend(u'\'');
  if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r')) return text;
  QString quoted = text;
  quoted.replace(u'"', QStringLiteral("\"\""));
  return u'"' + quoted + u'"';
}

}  // namespace

void StatisticsModel::SetRows(std::vector<RecordsQueries::StatisticsRow> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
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
      return row.minutes ? FormatPattern(static_cast<float>(*row.minutes), u"0.0") : QString();
    case kPass:
      return row.pass ? QStringLiteral("Yes") : QStringLiteral("No");
    case kTimes:
      return QString::number(row.times);
    case kStation:
      return row.station;
    case kAsFound:
      return !row.as_found ? QString() : *row.as_found ? QStringLiteral("Pass") : QStringLiteral("Fail");
  }
  return {};
}

void StatisticsModel::set_show_station(bool show) {
  if (show == show_station_) return;
  beginResetModel();
  show_station_ = show;
  endResetModel();
}

int StatisticsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int StatisticsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns + (show_station_ ? 1 : 0) + 1;
}

QVariant StatisticsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const RecordsQueries::StatisticsRow& row = rows_[index.row()];
  const int column = ColumnAt(index.column());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return Text(row, column);
    case Qt::TextAlignmentRole:
      return int(Qt::AlignCenter);
    case Qt::ForegroundRole:
      if (column == kPass) return row.pass ? QColor(0, 128, 0) : QColor(192, 0, 0);
      if (column == kAsFound && row.as_found) return *row.as_found ? QColor(0, 128, 0) : QColor(192, 0, 0);
      return {};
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
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnCount()) {
    return QLatin1String(kHeadings[ColumnAt(section)]);
  }
  return QAbstractTableModel::headerData(section, orientation, role);
}

void UnitStatistics::set_source(RecordsQueries& records, bool all_stations) {
  records_ = &records;
  model_.set_show_station(all_stations);
}

void UnitStatistics::Show(bool shown) {
  shown_ = shown;
  if (!shown) return;
  const std::optional<QStringList> models = records_->ClientModels();
  const std::optional<QStringList> testers = records_->Testers();
  models_ = QStringList{kAll} + models.value_or(QStringList());
  testers_ = QStringList{kAll} + testers.value_or(QStringList());
  model_choice_ = tester_choice_ = 0;
  if (!models || !testers) {
    tell_(QStringLiteral("The stored units cannot be read: %1").arg(records_->error()));
  }
  const QString today = DateText(today_());
  date_texts_ = {today, today};
  Run();
}

std::optional<QDate> UnitStatistics::ReadDate(const QString& text) {
  const QString t = text.trimmed();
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
    if (!date) {
      tell_(QStringLiteral("The %1 date \"%2\" is no date: type it as %3 or %4.")
                .arg(i == 0 ? QStringLiteral("first") : QStringLiteral("last"), date_texts_[i],
                     DateText(today_()), today_().toString(Qt::ISODate)));
      return false;
    }
    dates[i] = *date;
  }
  date_texts_ = {DateText(dates[0]), DateText(dates[1])};

  RecordsQueries::StatisticsFilter filter;
  if (model_choice_ > 0 && model_choice_ < models_.size()) filter.client_model = models_[model_choice_];
  if (tester_choice_ > 0 && tester_choice_ < testers_.size()) filter.tester = testers_[tester_choice_];
  filter.from = dates[0];
  filter.to = dates[1];
  std::optional<std::vector<RecordsQueries::StatisticsRow>> rows = records_->Statistics(filter);
  if (!rows) {
    tell_(QStringLiteral("The statistics could not be read: %1").arg(records_->error()));
    return false;
  }
  summary_ = Summary(*rows);
  model_.SetRows(std::move(*rows));
  return true;
}

QString UnitStatistics::Summary(const std::vector<RecordsQueries::StatisticsRow>& rows) {
  if (rows.empty()) return kEmptySummary;
  double sum = 0;
  double max = 0;
  std::optional<double> min;
  int passed = 0;
  for (const RecordsQueries::StatisticsRow& row : rows) {
    // The time as the list shows it, to one decimal.
    const double c = row.minutes ? ReadNumber(FormatPattern(static_cast<float>(*row.minutes), u"0.0")) : 0.0;
    sum += c;
    max = std::max(max, c);
    if (row.minutes) min = std::min(min.value_or(c), c);
    if (row.pass) ++passed;
  }
  const auto n = static_cast<double>(rows.size());
  return QStringLiteral("Consume: Average=%1 Max=%2 Min=%3 (Minute)  Pass:%4%")
      .arg(FormatPattern(static_cast<float>(sum / n), u"0.0"), SingleText(static_cast<float>(max)),
           SingleText(static_cast<float>(min.value_or(0.0))), FormatPattern(static_cast<float>(passed / n * 100.0), u"0"));
}

QByteArray UnitStatistics::Csv() const {
  QString csv;
  QStringList line;
  const int columns = model_.columnCount();
  for (int position = 0; position < columns; ++position) line << QLatin1String(kHeadings[model_.ColumnAt(position)]);
  csv += line.join(u',') + QStringLiteral("\r\n");
  for (const RecordsQueries::StatisticsRow& row : model_.rows()) {
    line.clear();
    for (int position = 0; position < columns; ++position) {
      const int column = model_.ColumnAt(position);
      const bool typed = column == StatisticsModel::kSerial || column == StatisticsModel::kTester ||
                         column == StatisticsModel::kStation;
      line << CsvField(StatisticsModel::Text(row, column), typed);
    }
    csv += line.join(u',') + QStringLiteral("\r\n");
  }
  csv += CsvField(summary_) + QStringLiteral("\r\n");
  return csv.toUtf8();
}

bool UnitStatistics::ExportCsv(const QString& path) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(Csv()) < 0 || !file.commit()) {
    tell_(QStringLiteral("The list could not be saved as %1: %2").arg(path, file.errorString()));
    return false;
  }
  return true;
}

}  // namespace cal
