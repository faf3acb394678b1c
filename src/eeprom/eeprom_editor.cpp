/*
 * Lets the operator view, edit, write back, clear and restore a supply's EEPROM through a table
 * model over a local copy. ReadNow fills copy_ and as_read_ from ReadWholeEeprom and records the
 * connection's unit generation; read_is_current then gates edits and writes, so a copy of another
 * unit, or one older than a stage's write, is not sent. An edit adds to a cell and is held in
 * unsent_ and in the store until written. Writes go through GuardedWrite: the exchange guard, the
 * currency check, a timestamped backup of as_read_, then WriteRows, which reads the supply back.
 * EepromGridModel reads the editor's state for display and passes edits to CommitEdit.
 */
#include "eeprom/eeprom_editor.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QScopeGuard>
#include <algorithm>

#include "base/logging.h"
#include "base/number_rules.h"
#include "link/nibble_codec.h"

namespace cal {

namespace {

// Addresses as short ranges: "0-7, 58, 60-159".
QString Ranges(const QList<int>& addresses) {
  QStringList parts;
  // Runs of consecutive numbers collapse, so 0, 1, 2, 3, 58, 60, 61 gives "0-3, 58, 60-61"; the
  // list is taken in its given order, so only an ascending one gives the shortest text.
  for (qsizetype i = 0; i < addresses.size();) {
    qsizetype j = i;
    while (j + 1 < addresses.size() && addresses[j + 1] == addresses[j] + 1) ++j;
    parts << (i == j ? QString::number(addresses[i])
                     : QStringLiteral("%1-%2").arg(addresses[i]).arg(addresses[j]));
    i = j + 1;
  }
  return parts.join(QStringLiteral(", "));
}

}  // namespace

void EepromEditor::Locate(EepromCell cell) {
  // Rows are addresses 0 to kAddresses - 1 and cells the byte columns 1 to 4; anything else is
  // ignored. The current row counts from 1, hence the + 1.
  if (cell.row < 0 || cell.row >= kAddresses || cell.cell < 1 || cell.cell > 4) return;
  SetCurrentCell(cell.row + 1, cell.cell);
  emit model_.Located(model_.index(cell.row, cell.cell));
}

int EepromGridModel::rowCount(const QModelIndex& parent) const {
  // A flat table: only the invisible root has rows, one per address.
  return parent.isValid() ? 0 : EepromEditor::kAddresses;
}

// Column 0 shows the address, columns 1 to 4 the four bytes ED1 to ED4.
int EepromGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

QVariant EepromGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  return section == 0 ? QStringLiteral("Add") : QStringLiteral("ED%1").arg(section);
}

Qt::ItemFlags EepromGridModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Only byte cells, in the decimal view, after a good read and on rows Editable allows; the hex
  // view never edits.
  if (index.column() >= 1 && !editor_.hex() && editor_.has_contents() && EepromEditor::Editable(index.row() + 1)) {
    f |= Qt::ItemIsEditable;
  }
  return f;
}

QVariant EepromGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int address = index.row();
  const int column = index.column();
  const bool current = address + 1 == editor_.current_row();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      // Column 0 shows the address, counted from 0, even before any read.
      if (column == 0) return address;
      // Nothing that pretends to be this unit's contents before a good read.
      if (!editor_.has_contents()) return QString();
      // Hex shows the cell's stored text; the decimal view decodes it as a sign-and-magnitude
      // byte.
      return editor_.hex() ? editor_.Cell(address, column) : DecodeSignedByte(editor_.Cell(address, column));
    case Qt::EditRole:
      return QString();  // the editor takes an amount to add
    case Qt::TextAlignmentRole:
      return int(Qt::AlignCenter);
    case Qt::FontRole:
      if (current && column >= 1) {
        QFont bold;
        bold.setBold(true);
        return bold;
      }
      return {};
    case Qt::ForegroundRole:
      if (current && column >= 1 && EepromEditor::Editable(address + 1)) return QColor(255, 0, 0);
      return {};
    case Qt::ToolTipRole:
      if (editor_.has_contents() && editor_.Unsent(address)) return QStringLiteral("Edited, not written to the supply yet");
      return {};
    case Qt::BackgroundRole:
      // The first matching colour wins: grey before any read, then amber for rows not sent, then
      // light grey for the current editable row.
      if (!editor_.has_contents() && column >= 1) return QColor(236, 236, 236);
      if (editor_.Unsent(address) && column >= 1) return QColor(255, 236, 179);  // amber: not sent
      if (current && column >= 1 && EepromEditor::Editable(address + 1)) return QColor(224, 224, 224);
      return {};
    default:
      return {};
  }
}

bool EepromGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid()) return false;
  // The model's row, counted from 0, becomes the grid row CommitEdit expects, counted from 1; its
  // result tells the view whether the edit was taken.
  return editor_.CommitEdit(index.row() + 1, index.column(), value.toString());
}

EepromEditor::EepromEditor(SupplyCommands& commands, Waiter& waiter, Connection& connection, EepromStore& store,
                           StationUi& ui, ExchangeGuard& guard)
    : commands_(commands), waiter_(waiter), connection_(connection), store_(store), ui_(ui), guard_(guard) {
  // Every cell is "00" until a read; data hides them while has_contents is false.
  for (auto& row : copy_) row.fill(QStringLiteral("00"));
  note_ = QStringLiteral("Not read from this unit yet.");
}

void EepromEditor::Changed() {
  // Each change of the copy, the note or the views ends here, so the model and the window are
  // refreshed together.
  model_.Refresh();
  ui_.StateChanged();
}

QString EepromEditor::note() const {
  // A stale read outranks every other note: read_ok_ with a different unit generation asks for a
  // new read.
  if (read_ok_ && !read_is_current()) {
    return QStringLiteral("The unit changed or a stage wrote it since the last read: read it again.");
  }
  if (!read_ok_ || unsent_.empty()) return note_;
  QList<int> addresses;
  for (const auto& [address, cells] : unsent_) addresses << address;
  const QString unsent = QStringLiteral("Edited, not written to the supply yet: %1.").arg(Ranges(addresses));
  // With note_ empty only the ranges show, such as "Edited, not written to the supply yet: 58-60."
  return note_.isEmpty() ? unsent : note_ + u' ' + unsent;
}

void EepromEditor::OnShowToggled(bool ticked) {
  // Ticking Show reads only when the connection asks for a read or the copy is stale, and reads
  // before shown_ is set.
  if (ticked && (connection_.eeprom_read_pending() || !read_is_current())) Read();
  shown_ = ticked;
  Changed();
}

void EepromEditor::OnHexToggled(bool ticked) {
  hex_ = ticked;
  Changed();
}

void EepromEditor::Read() {
  // When the guard does not run it, because another exchange runs, Read shows no message.
  guard_.Run(ExchangeGuard::Kind::kExchange, [this] { ReadNow(); });
}

bool EepromEditor::ReadNow(ReadFor purpose) {
  ui_.SetBusy(true);
  // The pointer goes back to normal on every return, failure included.
  const auto normal_pointer = qScopeGuard([this] { ui_.SetBusy(false); });
  EepromRead read = ReadWholeEeprom(commands_, waiter_);
  std::vector<Row>& rows = read.rows;
  if (rows.empty()) {
    // Nothing is cleared or written: the copy and the supply stay as they were.
    read_ok_ = false;
    const QString& why = read.why;
    note_ = QStringLiteral("Not read from this unit: %1.").arg(why);
    qCWarning(lcEeprom).noquote() << note_;
    Changed();
    // After a write the supply was changed: only the read back failed.
    if (purpose == ReadFor::kOperator) {
      ui_.ShowMessage(QStringLiteral("The EEPROM could not be read in three attempts: %1. Nothing was changed.").arg(why));
    }
    return false;
  }
  // copy_ is indexed by each row's own address.
  for (const Row& row : rows) copy_[row.address] = row.cells;
  as_read_ = rows;
  // The operator's Read drops the edits not sent; a read after a write keeps them.
  std::vector<Row> unsent;
  if (purpose == ReadFor::kOperator) unsent_.clear();
  // A read after a write puts the edits not sent back over the fresh rows, so a row the supply
  // refused stays edited in the grid and in the store.
  for (const auto& [address, cells] : unsent_) {
    copy_[address] = cells;
    unsent.push_back({address, cells});
  }
  read_ok_ = true;
  // read_is_current later compares this with the connection's generation.
  read_generation_ = connection_.unit_generation();
  connection_.set_eeprom_read_pending(false);
  note_.clear();
  // The rows not sent are stored only when the read rows were; a failure keeps the read but says
  // so in the note and in a message.
  if (!store_.UpdateCopy(rows) || !store_.UpdateCopy(unsent)) {
    note_ = QStringLiteral("Read, but not stored: %1").arg(store_.error());
    ui_.ShowMessage(QStringLiteral("The EEPROM was read, but its copy could not be stored: %1").arg(store_.error()));
  }
  Changed();
  return true;
}

bool EepromEditor::CommitEdit(int grid_row, int byte, const QString& typed) {
  // No edit of another unit's copy, nor while a stage or another exchange runs.
  if (hex_ || !read_is_current() || guard_.busy() || byte < 1 || byte > 4 || !Editable(grid_row)) return false;
  const int address = grid_row - 1;
  // The typed number is an amount to add; the sum is limited to a sign-and-magnitude byte.
  const double sum = std::clamp(ReadNumber(DecodeSignedByte(copy_[address][byte - 1])) + ReadNumber(FutComma(typed)),
                                -127.0, 127.0);
  const QString cell = EncodeSignedByte(ToInt16(sum).value_or(0));
  // An edit that changes nothing, such as 0, or more added to 127, records no row; the edit still
  // counts as taken.
  if (cell != copy_[address][byte - 1]) {
    copy_[address][byte - 1] = cell;
    // The whole row is kept as not sent, since rows are written four bytes at a time.
    unsent_[address] = copy_[address];
    if (!store_.UpdateCopy({Row{address, copy_[address]}})) {
      ui_.ShowMessage(QStringLiteral("The edit could not be stored: %1").arg(store_.error()));
    }
  }
  Changed();
  return true;
}

bool EepromEditor::Backup() {
  // Each backup its own time, even two within one millisecond.
  QDateTime taken = clock_();
  // Backups are told apart by time: one taken at or before the last one's time is placed 1 ms
  // after it.
  if (last_backup_.isValid() && taken <= last_backup_) taken = last_backup_.addMSecs(1);
  last_backup_ = taken;
  // The backup holds as_read_, what the supply held at the last read, not the edited copy.
  if (store_.SaveBackup(connection_.unit_sn(), taken, *as_read_)) return true;
  ui_.ShowMessage(QStringLiteral("Nothing was written: the backup of the EEPROM could not be kept (%1).")
                      .arg(store_.error()));
  return false;
}

void EepromEditor::GuardedWrite(const std::function<void()>& write) {
  // Order: the guard first, then the copy's currency, then the backup, and only then the write; a
  // failed backup writes nothing.
  const bool ran = guard_.Run(ExchangeGuard::Kind::kExchange, [&] {
    // The copy may be another unit's, or this one's before a stage wrote its corrections.
    if (!read_is_current()) {
      ui_.ShowMessage(kReadFirst);
      return;
    }
    if (!Backup()) return;
    ui_.SetBusy(true);
    const auto normal_pointer = qScopeGuard([this] { ui_.SetBusy(false); });
    write();
  });
  if (!ran) ui_.ShowMessage(QStringLiteral("Nothing was written: another exchange with the supply runs."));
}

std::vector<EepromEditor::Row> EepromEditor::CopyRows() const {
  std::vector<Row> rows;
  // All rows, writable or not: WriteRows skips those Writable refuses.
  for (int address = 0; address < kAddresses; ++address) rows.push_back({address, copy_[address]});
  return rows;
}

void EepromEditor::WriteRows(const std::vector<Row>& rows) {
  QList<int> written, refused;
  bool silent = false;
  QString last_reply;
  for (const Row& row : rows) {
    if (!Writable(row.address)) continue;
    // The row's four cells joined in order form the row's data for the command.
    const QString data = SupplyCommands::RowData(row.address, row.cells[0] + row.cells[1] + row.cells[2] + row.cells[3]);
    QString reply;
    // Up to four tries, stopping at the first reply beginning with OK.
    for (int attempt = 0; attempt < 4 && !reply.startsWith(u"OK"); ++attempt) {
      // A real pause between a row's tries, whatever the stages' flag says.
      if (attempt > 0 && rows.size() == 1) waiter_.WaitFor([] { return false; }, waiter_.Now(), 0.1f);
      reply = commands_.Send(kSeepEditor, data);
    }
    if (reply.startsWith(u"OK")) {
      written << row.address;
      unsent_.erase(row.address);
    } else if (reply.isEmpty() && rows.size() > 1) {
      silent = true;  // "Connect failed": the rest is not tried
      refused << row.address;
      break;
    } else {
      refused << row.address;
      last_reply = reply.trimmed();
    }
  }
  // A single refused row: no TellUnwritten and no read back, and the row stays in unsent_.
  if (rows.size() == 1 && !refused.isEmpty()) {
    // The one row asked for was refused: nothing changed in the supply, and the edit stays.
    ui_.ShowMessage(QStringLiteral("Address %1 was not written: the supply %2 to four tries. The edit stays in the "
                                   "grid, not written; write it again, or Read to drop it.")
                        .arg(refused.first())
                        .arg(last_reply.isEmpty() ? QStringLiteral("did not answer")
                                                  : QStringLiteral("answered \"%1\"").arg(last_reply)));
    Changed();
    return;
  }
  if (!refused.isEmpty()) TellUnwritten(rows, written, refused, silent);
  // The grid shows what the supply holds now; a supply that stopped answering is not read
  // again, its grid is marked stale.
  if (silent) {
    read_ok_ = false;
    note_ = QStringLiteral("Stale: the supply stopped answering during the write. Read again.");
    Changed();
  } else if (!ReadNow(ReadFor::kAfterWrite)) {
    note_ = QStringLiteral("Stale: the supply did not answer after the write. Read again.");
    Changed();
    ui_.ShowMessage(QStringLiteral("Written: %1. The EEPROM could not be read back afterwards, so the grid shows "
                                   "nothing: read it again.")
                        .arg(written.isEmpty() ? QStringLiteral("none") : Ranges(written)));
  }
}

void EepromEditor::TellUnwritten(const std::vector<Row>& rows, const QList<int>& written, const QList<int>& refused,
                                 bool silent) {
  QString text = silent ? QStringLiteral("Connect failed\n\n") : QString();
  text += QStringLiteral("Written: %1.\nNot written: %2.")
              .arg(written.isEmpty() ? QStringLiteral("none") : Ranges(written), Ranges(refused));
  QList<int> untried;
  for (const Row& row : rows) {
    // Untried rows are the writable ones after the last refused address, where a silent supply
    // stopped; WriteRows calls this with refused not empty.
    if (Writable(row.address) && row.address > refused.back()) untried << row.address;
  }
  if (silent && !untried.isEmpty()) text += QStringLiteral("\nNot tried: %1.").arg(Ranges(untried));
  ui_.ShowMessage(text);
}

void EepromEditor::WriteAll() {
  GuardedWrite([this] { WriteRows(CopyRows()); });
}

void EepromEditor::WriteCurrentRow() {
  // Grid rows 9 to 58, addresses 8 to 57, are refused with kProtectedRow before the range check.
  if (current_row_ >= 9 && current_row_ <= 58) {
    ui_.ShowMessage(kProtectedRow);
    return;
  }
  if (current_row_ < 1 || current_row_ > kAddresses) return;
  // Writes only the current row as copy_ holds it, its edit included.
  GuardedWrite([this] { WriteRows({Row{current_row_ - 1, copy_[current_row_ - 1]}}); });
}

void EepromEditor::Clear() {
  if (!read_is_current()) {
    ui_.ShowMessage(kReadFirst);
    return;
  }
  // The question comes before the guard, so answering No touches neither the copy nor the supply.
  if (!ui_.Confirm(QStringLiteral("Clear erases the unit's correction tables (addresses 58 to 149) in the "
                                  "supply. Clear them?"))) {
    return;
  }
  GuardedWrite([this] {
    std::vector<Row> cleared;
    // Addresses 58 to 149, 92 rows, become "00" in the copy; then the whole copy is written, edits
    // on other rows included.
    for (int address = 58; address < 150; ++address) {
      copy_[address].fill(QStringLiteral("00"));
      cleared.push_back({address, copy_[address]});
    }
    if (!store_.UpdateCopy(cleared)) {
      ui_.ShowMessage(QStringLiteral("The cleared copy could not be stored: %1").arg(store_.error()));
    }
    WriteRows(CopyRows());
  });
}

void EepromEditor::Restore(const QString& taken) {
  // Backups are this unit's only by its serial number: without one they cannot be told
  // from another unit's.
  if (connection_.unit_sn().isEmpty()) {
    ui_.ShowMessage(QStringLiteral("This unit has no serial number, so its backups cannot be told from "
                                   "another unit's: nothing is restored."));
    return;
  }
  if (taken.isEmpty()) {
    ui_.ShowMessage(QStringLiteral("No backup of this unit's EEPROM has been kept yet."));
    return;
  }
  const QString time = taken.section(u' ', 0, 0);  // as offered: its time, then its mark
  const std::optional<std::vector<Row>> backup = store_.Backup(connection_.unit_sn(), time);
  // A backup is used only when it holds one row per address.
  if (!backup || backup->size() != kAddresses) {
    ui_.ShowMessage(QStringLiteral("The backup of %1 could not be read.").arg(time));
    return;
  }
  QString mark;
  // The chosen backup's mark; when several share its time, the last one listed wins.
  for (const EepromStore::Kept& kept : store_.Backups(connection_.unit_sn())) {
    if (kept.taken == time) mark = kept.mark;
  }
  GuardedWrite([&] {
    // The serial-number rows as read must be the backup's own, unless the backup was taken
    // before stage 1 wrote this unit's number over its old one: then the operator decides.
    if (!std::equal(backup->begin() + kSerialFirstRow, backup->end(), as_read_->begin() + kSerialFirstRow)) {
      if (mark != EepromStore::kBeforeCalibration) {
        ui_.ShowMessage(QStringLiteral("The backup of %1 belongs to another unit: nothing is restored.").arg(time));
        return;
      }
      // Each of the four serial rows gives its four cells as one text, which SerialFromRows turns
      // into the number shown.
      auto serial_of = [](const std::vector<Row>& rows) {
        std::array<QString, 4> serial_rows;
        for (int i = 0; i < 4; ++i) {
          const auto& c = rows[kSerialFirstRow + i].cells;
          serial_rows[i] = c[0] + c[1] + c[2] + c[3];
        }
        const QString serial = SupplyCommands::SerialFromRows(serial_rows);
        return serial.isEmpty() ? QStringLiteral("no serial number") : QStringLiteral("serial number ") + serial;
      };
      if (!ui_.Confirm(QStringLiteral("The backup of %1 was taken before calibration, when this unit carried %2; it "
                                      "now carries %3. Write the backup back, its serial number included?")
                           .arg(time, serial_of(*backup), serial_of(*as_read_)))) {
        return;
      }
    }
    // The whole backup is written; WriteRows skips rows Writable refuses and then reads the supply
    // back.
    WriteRows(*backup);
  });
}

QStringList EepromEditor::BackupTimes() {
  QStringList offered;
  qsizetype first_as_received = -1;
  // Each backup is offered as its time, followed by its mark in brackets when it has one; Restore
  // takes back only the part before the first blank.
  for (const EepromStore::Kept& kept : store_.Backups(connection_.unit_sn())) {
    if (kept.mark == EepromStore::kBeforeCalibration) first_as_received = offered.size();
    offered << (kept.mark.isEmpty() ? kept.taken : QStringLiteral("%1 (%2)").arg(kept.taken, kept.mark));
  }
  // (A later copy of that mark, kept by a re-run of an older station, may hold adjusted memory.)
  if (first_as_received > 0) offered.move(first_as_received, 0);
  return offered;
}

}  // namespace cal
