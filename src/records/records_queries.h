#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

#include "metrology/reference_record.h"

namespace cal {

// A page of the stored serial numbers: those containing `contains` (letter case ignored;
// empty: all), after `after` in the list's order (empty: from the first), at most `limit`
// of them (0: all). (Outside RecordsQueries: its members take it as a default argument,
// which a nested type with member initializers cannot be inside its enclosing class.)
struct StoredSerialPage {
  QString contains;
  QString after;
  int limit = 0;
};

// The read-only queries of the unit browser and the statistics, answered by the station's
// own file or by the line's central server. An engine error (a closed database too) gives
// nothing and error() says what failed and why.
class RecordsQueries {
 public:
  // One test point of a unit's report: the texts of the voltage and current table rows.
  struct ReportRow {
    QString step, setting_v, display_v, output_v, setting_c, display_c, output_c;
    friend bool operator==(const ReportRow&, const ReportRow&) = default;
  };
  // A unit's test points as found, before its recalibration: rows as REPORT's, and each
  // table's pass flag (none: that table was not measured as found).
  struct AsFoundReport {
    std::optional<bool> voltage_pass;
    std::optional<bool> current_pass;
    std::vector<ReportRow> rows;
    // Per table (voltage, current): what had been written into the unit before it was
    // measured, or why it was not ("not measured: already adjusted"); empty: not kept.
    std::array<QString, 2> notes;
    bool measured() const { return voltage_pass || current_pass; }
    friend bool operator==(const AsFoundReport&, const AsFoundReport&) = default;
  };
  // One point's U (k = 2), TUR and guarded zone (the band's half-width less U) as its report
  // was judged and printed with them, and why guarded acceptance failed it ("within U", "no
  // zone", "no U"; empty: it did not). Its table: "V" and "C" as left, "FV" and "FC" as found.
  struct PointFigures {
    QString table;
    QString step;
    std::optional<double> expanded;
    std::optional<double> tur;
    std::optional<double> zone;
    QString guard;
    friend bool operator==(const PointFigures&, const PointFigures&) = default;
  };
  // What a report save keeps beside the unit's row and test points; none of either for a
  // unit stored before it was kept.
  struct ReportExtras {
    std::optional<ReferenceRecord> references;
    std::optional<AsFoundReport> as_found;
    std::vector<PointFigures> figures = {};
    friend bool operator==(const ReportExtras&, const ReportExtras&) = default;
  };
  // A stored unit's SNs row (the first row with the serial number) as the browser loads it.
  struct StoredUnit {
    QString serial, client_model, max_volts, max_amps, equipment, ambient,
        tester_qa;      // empty for NULL
    bool pass = false;  // the stored Pass is the number -1 (the True the report save writes)
    QDate date_qa;      // invalid when NULL or not a date
    QString station;    // the station that saved it; empty for the station's own file
    ReportExtras extras;
  };
  // One unit of the statistics list.
  struct StatisticsRow {
    QString serial;
    QDate date;      // DateP31
    QString tester;  // TestByP31, empty for NULL
    std::optional<double>
        minutes;  // CTimeD + CTimeV + CTimeC; nothing when any of the three is NULL
    bool pass =
        false;      // Pass read as a number is non-zero ("-1" true; "0", NULL, non-numbers false)
    int times = 0;  // TTime (0 for NULL)
    QString station = {};  // empty for the station's own file
    std::optional<bool> as_found = {};  // its tables as found passed; none: not measured
    // Where the station's own file keeps the row (its rowid): it orders the rows of one day
    // and serial number, so a page starts after the very row the last one ended with.
    qint64 position = 0;
  };
  struct StatisticsFilter {
    std::optional<QString> client_model;  // nothing: every model
    std::optional<QString> tester;        // nothing: every tester
    QDate from, to;  // DateP31 between them by calendar date, both ends inclusive;
                     // an invalid date leaves its end open
    // A page: the rows after this one in the list's order, at most `limit` of them (0: all).
    // A source that does not page (StatisticsPaged() false) gives all rows whatever is asked.
    std::optional<StatisticsRow> after = {};
    int limit = 0;
  };
  // What the summary line says of a whole list: the units, the sum, largest and smallest of
  // their times as the list shows them (to one decimal; a unit without one counts 0, and
  // only those with one count for the smallest) and how many passed.
  struct StatisticsTotals {
    qint64 units = 0;
    double sum = 0;
    double max = 0;
    std::optional<double> min;
    qint64 passed = 0;
  };

  using SerialPage = StoredSerialPage;

  virtual ~RecordsQueries() = default;
  virtual const QString& error() const = 0;
  // The serial numbers that have report rows, each once, ascending.
  virtual std::optional<QStringList> StoredSerials(const SerialPage& page = {}) = 0;
  // Outer nullopt: engine error. Inner nullopt: no unit row with that serial number.
  virtual std::optional<std::optional<StoredUnit>> StoredUnitRow(const QString& serial) = 0;
  // The unit's report rows in numeric order of Step ("2" before "10"); NULL cells are empty texts.
  virtual std::optional<std::vector<ReportRow>> StoredReportRows(const QString& serial) = 0;
  // A unit as the browser loads it: its row (none: no unit row) and its report rows, read
  // as one (a server chooses the unit once and reads both in one snapshot).
  struct StoredUnitAndRows {
    std::optional<StoredUnit> row;
    std::vector<ReportRow> report;
  };
  virtual std::optional<StoredUnitAndRows> LoadUnit(const QString& serial) {
    std::optional<std::optional<StoredUnit>> row = StoredUnitRow(serial);
    std::optional<std::vector<ReportRow>> report = row ? StoredReportRows(serial) : std::nullopt;
    if (!report) return std::nullopt;
    return StoredUnitAndRows{std::move(*row), std::move(*report)};
  }
  // The distinct non-NULL client models (ModelClt) and testers (TestByP31), ascending.
  virtual std::optional<QStringList> ClientModels() = 0;
  virtual std::optional<QStringList> Testers() = 0;
  // The units first tested in the range, ordered by DateP31 (its calendar date) then SN.
  virtual std::optional<std::vector<StatisticsRow>> Statistics(const StatisticsFilter& filter) = 0;
  // Whether this source gives the statistics a page at a time, with their totals computed
  // where the rows are (a server's millions of units never cross the network for a summary).
  virtual bool StatisticsPaged() const { return false; }
  virtual std::optional<StatisticsTotals> StatisticsSummary(const StatisticsFilter&) { return std::nullopt; }
};

// A unit's time (its three stages' minutes added) as the statistics list shows it: to one
// decimal, the single-precision value's halves away from zero. The totals add these.
double ShownMinutes(double minutes);

}  // namespace cal
