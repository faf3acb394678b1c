#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <map>
#include <optional>
#include <vector>

#include "base/exchange_guard.h"
#include "base/waiter.h"
#include "config/station_ui.h"
#include "link/connection.h"
#include "link/supply_commands.h"
#include "eeprom/eeprom_read.h"
#include "records/eeprom_store.h"

namespace cal {

inline constexpr SupplyCommand kSeepEditor{"SEEP", 3, 0.6f};

class EepromEditor;

// FGridEEP: one row per address (the grid's row r is address r - 1), the address and its
// four bytes, in signed decimal or as the stored nibble characters.
class EepromGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit EepromGridModel(EepromEditor& editor) : editor_(editor) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // The in-place editor's confirmed text: an amount added to the cell.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // The cells changed; the grid's shape never does, so its current cell stays.
  void Refresh() { emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1)); }

 signals:
  // The grid's current cell is to move to this byte, its row at the top of the view.
  void Located(const QModelIndex& cell);

 private:
  EepromEditor& editor_;
};

// The EEPROM editor: reads the supply's whole calibration memory into the stored copy
// (TB1), shows it, lets the operator adjust single bytes and writes one address or all
// writable ones back. A write goes only into the unit whose memory was read last, and the
// memory as read is kept as a backup before anything is written.
class EepromEditor {
 public:
  // The wall clock a backup's time is read from.
  void set_clock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
  static constexpr int kAddresses = kEepromAddresses;
  static inline const QString kReadFirst = QStringLiteral("Read the EEPROM of this unit first.");
  static inline const QString kProtectedRow = QStringLiteral("Address Add 8~57 row can't write !");

  EepromEditor(SupplyCommands& commands, Waiter& waiter, Connection& connection, EepromStore& store,
               StationUi& ui, ExchangeGuard& guard);

  // CekEEP: ticking it after a unit change reads the unit first.
  void OnShowToggled(bool ticked);
  void OnHexToggled(bool ticked);
  // The grid's current cell: its row (address + 1) and column (0 the address, 1..4 a byte).
  void SetCurrentCell(int grid_row, int column) {
    current_row_ = grid_row;
    current_column_ = column;
    model_.Refresh();
  }
  // A byte chosen from elsewhere (a setting of a test table): it becomes the current cell.
  void Locate(EepromCell cell);
  // CmdRead, CmdWrite, CmdWrite_a_R, CmdClear and the restore of a backup.
  void Read();
  void WriteAll();
  void WriteCurrentRow();
  void Clear();
  void Restore(const QString& taken);
  // The in-place editor's Enter: the typed amount is added to the cell of a grid row and
  // byte 1..4; false when the cell takes no edit.
  bool CommitEdit(int grid_row, int byte, const QString& typed);

  bool shown() const { return shown_; }
  bool hex() const { return hex_; }
  int current_row() const { return current_row_; }
  int current_column() const { return current_column_; }
  // A successful read of the unit now on the port, not written since by a stage: only then
  // the grid shows contents, takes edits and may be written.
  bool read_is_current() const { return read_ok_ && read_generation_ == connection_.unit_generation(); }
  bool has_contents() const { return read_is_current(); }
  QString note() const;
  // This unit's backups as "Restore…" offers them: each one's time, and its mark in brackets;
  // newest first, but its first "before calibration" copy (the unit as received) leads.
  QStringList BackupTimes();
  const QString& Cell(int address, int byte) const { return copy_[address][byte - 1]; }
  // An address edited in the grid and not written to the supply yet.
  bool Unsent(int address) const { return unsent_.count(address) > 0; }
  EepromGridModel& model() { return model_; }

  // Rows the cell editor may change: addresses 0 to 7 and 58 to 154.
  static bool Editable(int grid_row) { return (grid_row >= 1 && grid_row <= 8) || (grid_row >= 59 && grid_row <= 155); }
  // Addresses "Write all" sends: never 8 to 57.
  static bool Writable(int address) { return address <= 7 || address >= 58; }

 private:
  using Row = EepromStore::Row;
  // Why the memory is read: the operator's Read drops unsent edits; the read that follows a
  // write keeps them over what it reads, and a failure there is told as such.
  enum class ReadFor { kOperator, kAfterWrite };
  // The body of Read, inside the guard; false when no complete reply came.
  bool ReadNow(ReadFor purpose = ReadFor::kOperator);
  // Runs a write inside the guard, when the copy is this unit's, after the backup.
  void GuardedWrite(const std::function<void()>& write);
  bool Backup();
  // Writes the given rows (the writable ones), four attempts each; tells the operator what
  // was not written; re-reads unless the supply stopped answering or the one row asked for
  // was refused (its edit stays, unsent).
  void WriteRows(const std::vector<Row>& rows);
  // Names the addresses written, those refused and, after a supply fell silent, those not
  // tried.
  void TellUnwritten(const std::vector<Row>& rows, const QList<int>& written, const QList<int>& refused, bool silent);
  std::vector<Row> CopyRows() const;
  void Changed();

  SupplyCommands& commands_;
  Waiter& waiter_;
  Connection& connection_;
  EepromStore& store_;
  StationUi& ui_;
  ExchangeGuard& guard_;
  std::array<std::array<QString, 4>, kAddresses> copy_;
  std::optional<std::vector<Row>> as_read_;
  std::map<int, std::array<QString, 4>> unsent_;  // edited addresses not written yet
  uint64_t read_generation_ = 0;
  bool read_ok_ = false;
  bool shown_ = false;
  bool hex_ = false;
  int current_row_ = -1;
  int current_column_ = 0;
  QString note_;
  QDateTime last_backup_;
  std::function<QDateTime()> clock_ = &QDateTime::currentDateTime;
  EepromGridModel model_{*this};
};

}  // namespace cal
