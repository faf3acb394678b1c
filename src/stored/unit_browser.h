#pragma once

#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "records/records_queries.h"
#include "stored/serial_list_model.h"
#include "tables/test_table.h"

namespace cal {

// The stored units (Check_SNs, Cmb_SNs): the serial numbers that have a report, and one of
// them loaded back as it was stored. The station shows a loaded unit where a live one would
// stand.
class UnitBrowser {
 public:
  // A stored unit as the records hold it.
  struct Unit {
    QString serial;                               // as chosen or typed
    std::optional<RecordsQueries::StoredUnit> row;     // none: the unit has no SNs row
    std::vector<RecordsQueries::ReportRow> report;     // in step order
  };
  // The rows of the voltage or the current table in REPORT rows: step, setting, display, output.
  static std::vector<std::array<QString, TestTable::kColumns>> TableRows(
      const std::vector<RecordsQueries::ReportRow>& report, TestTable::Kind kind);
  // A table's points' stored U and TUR in the order of its rows (`table`: "V", "C", "FV",
  // "FC"), or none when its report kept none (saved before they were kept).
  static std::optional<TestTable::StoredFigures> TableFigures(const RecordsQueries::ReportExtras& extras,
                                                              const QString& table,
                                                              const std::vector<RecordsQueries::ReportRow>& report);
  // What a report save keeps of a table's figures, as TableFigures reads them back.
  static std::vector<RecordsQueries::PointFigures> FiguresToSave(const TestTable::Rows& rows, const QString& table);

  explicit UnitBrowser(RecordsQueries& records) : records_(&records), serials_(records), matches_(records) {}
  // Where stored units come from: this station's file or every station's central records.
  void set_source(RecordsQueries& records) {
    records_ = &records;
    serials_.set_source(records);
    matches_.set_source(records);
  }

  bool browsing() const { return browsing_; }
  // Browse mode on or off; off forgets the unit shown.
  void SetBrowsing(bool on);

  // FillSerialList: each stored serial number once, ascending, its first page. False when
  // the records refused; error() says why and the list is left empty.
  bool FillSerialList();
  SerialListModel& serial_list() { return serials_; }
  // The numbers that contain what is typed, for its completions (the list itself stays).
  bool MatchSerials(const QString& typed);
  SerialListModel& matches() { return matches_; }

  // Reads a stored unit; nothing when the records refused (error() says why).
  std::optional<Unit> Load(const QString& serial);
  // The unit the window shows; CmdPrint is offered only for one.
  const std::optional<Unit>& shown() const { return shown_; }
  void set_shown(Unit unit) { shown_ = std::move(unit); }

  const QString& error() const { return error_; }

 private:
  RecordsQueries* records_;
  SerialListModel serials_;
  SerialListModel matches_;
  bool browsing_ = false;
  std::optional<Unit> shown_;
  QString error_;
};

}  // namespace cal
