/*
 * Builds the EEPROM group box: a table view over the editor's grid model, a note label, the HEX
 * box and five buttons that each call straight into EepromEditor. The view reports its current
 * cell to the editor, and the model's Located signal moves that cell back from the editor's side.
 * Refresh pulls visibility, the HEX state, the note and the busy state from the editor and the
 * exchange guard, so the panel keeps no state of its own. Edits go through AmountDelegate, which
 * hands the typed text to the model only when Enter confirmed it, and the panel's event filter
 * lets Enter on the grid open that editor.
 */
#include "eeprom/eeprom_panel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "base/exchange_guard.h"
#include "eeprom/eeprom_editor.h"

namespace cal {

namespace {

// TD, the in-place editor: an empty box over the cell; only Enter confirms the amount,
// Escape and leaving the cell drop it.
class AmountDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Each edit gets a new box with "confirmed" false, so a confirmation from an earlier edit cannot
  // carry over into this one.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto* box = new QLineEdit(parent);
    box->setObjectName(QStringLiteral("TD"));
    box->setAccessibleName(QStringLiteral("Amount to add"));
    box->setAlignment(Qt::AlignCenter);
    box->setProperty("confirmed", false);
    return box;
  }
  // The box starts empty whatever the cell shows, because the typed text is an amount to add, not
  // the cell's new value.
  void setEditorData(QWidget* editor, const QModelIndex&) const override { static_cast<QLineEdit*>(editor)->clear(); }
  // Qt also commits when focus leaves the box; only the flag set on Enter lets the text reach
  // setData, so leaving the cell drops it.
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    auto* box = static_cast<QLineEdit*>(editor);
    if (box->property("confirmed").toBool()) model->setData(index, box->text(), Qt::EditRole);
  }

 protected:
  // The flag is set before the base filter runs, because the base filter's handling of Enter
  // commits the data and closes the editor, which calls setModelData; set afterwards, the flag
  // would come too late.
  bool eventFilter(QObject* editor, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) editor->setProperty("confirmed", true);
    }
    return QStyledItemDelegate::eventFilter(editor, event);
  }
};

}  // namespace

EepromPanel::EepromPanel(EepromEditor& editor, QWidget* parent)
    : QGroupBox(QStringLiteral("EEPROM"), parent), editor_(editor) {
  setObjectName(QStringLiteral("PEEP"));
  auto* column = new QVBoxLayout(this);

  grid_ = new QTableView;
  grid_->setObjectName(QStringLiteral("FGridEEP"));
  grid_->setAccessibleName(QStringLiteral("EEPROM contents"));
  grid_->setModel(&editor_.model());
  grid_->verticalHeader()->hide();
  grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 4);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Only a double click opens the editor here; Enter is handled in eventFilter, and Refresh
  // switches to NoEditTriggers while the guard is busy.
  grid_->setEditTriggers(QAbstractItemView::DoubleClicked);
  grid_->setItemDelegate(new AmountDelegate(grid_));
  // Sixteen rows and the heading, whatever the screen.
  grid_->setMinimumHeight(grid_->verticalHeader()->defaultSectionSize() * 16 + grid_->horizontalHeader()->sizeHint().height() + 2 * grid_->frameWidth());
  // Routes the grid's key presses through EepromPanel::eventFilter before the view handles them.
  grid_->installEventFilter(this);
  // The view's model row 0 is grid row 1, which is address 0, so one is added before the editor
  // sees it.
  connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { editor_.SetCurrentCell(current.row() + 1, current.column()); });
  // A setting clicked in a test table: its correction byte, its row at the top.
  connect(&editor_.model(), &EepromGridModel::Located, this, [this](const QModelIndex& cell) {
    // setCurrentIndex emits currentChanged, so the editor's current cell follows the located byte
    // through the connection above.
    grid_->setCurrentIndex(cell);
    grid_->scrollTo(cell, QAbstractItemView::PositionAtTop);
  });
  column->addWidget(grid_, 1);

  note_ = new QLabel;
  note_->setObjectName(QStringLiteral("LabEEP"));
  note_->setWordWrap(true);
  column->addWidget(note_);

  auto* controls = new QGridLayout;
  hex_ = new QCheckBox(QStringLiteral("HEX"));
  hex_->setObjectName(QStringLiteral("Chk_HEX"));
  connect(hex_, &QCheckBox::toggled, this, [this](bool on) { editor_.OnHexToggled(on); });
  controls->addWidget(hex_, 0, 0);
  const struct {
    const char* caption;
    const char* name;
    const char* tip;
  } buttons[] = {{"Read", "CmdRead", "Read all 160 addresses of the unit's EEPROM"},
                 {"Write all", "CmdWrite", "Write every writable address of the copy into the unit and read it back"},
                 {"Write current row", "CmdWrite_a_R", "Write the selected address into the unit and read it back"},
                 {"Clear", "CmdClear", "Erase the unit's correction tables (addresses 58 to 149) in the supply, after a "
                                       "question"},
                 {"Restore…", "CmdRestore", "Write a kept backup of this unit's EEPROM back into it"}};
  // HEX holds (0,0), so button i goes to row (i+1)/3, column (i+1)%3: Read at (0,1), Write all at
  // (0,2), Write current row at (1,0), Clear at (1,1), Restore at (1,2).
  for (int i = 0; i < 5; ++i) {
    auto* button = new QPushButton(QString::fromUtf8(buttons[i].caption));
    button->setObjectName(QLatin1String(buttons[i].name));
    button->setToolTip(QLatin1String(buttons[i].tip));
    buttons_[i] = button;
    controls->addWidget(button, (i + 1) / 3, (i + 1) % 3);
  }
  // buttons_ keeps the order of the table above, so index 0 is Read and index 4 is Restore.
  connect(buttons_[0], &QPushButton::clicked, this, [this] { editor_.Read(); });
  connect(buttons_[1], &QPushButton::clicked, this, [this] { editor_.WriteAll(); });
  connect(buttons_[2], &QPushButton::clicked, this, [this] { editor_.WriteCurrentRow(); });
  connect(buttons_[3], &QPushButton::clicked, this, [this] { editor_.Clear(); });
  connect(buttons_[4], &QPushButton::clicked, this, &EepromPanel::ChooseBackup);
  column->addLayout(controls);
}

void EepromPanel::Refresh(const ExchangeGuard& guard) {
  setVisible(editor_.shown());
  {
    // Blocks toggled while the box is set from the editor, so OnHexToggled is not called back with
    // the state the editor just reported.
    const QSignalBlocker quiet(hex_);
    hex_->setChecked(editor_.hex());
  }
  note_->setText(editor_.note());
  note_->setVisible(!editor_.note().isEmpty());
  // While an exchange runs, every button is disabled and editing is switched off, so no second
  // exchange can start from this panel.
  for (QPushButton* button : buttons_) button->setEnabled(!guard.busy());
  grid_->setEditTriggers(guard.busy() ? QAbstractItemView::NoEditTriggers : QAbstractItemView::DoubleClicked);
}

// With no backups, Restore gets an empty string and tells the operator; otherwise a non-editable
// list opens on item 0, which BackupTimes puts first, and Cancel writes nothing.
void EepromPanel::ChooseBackup() {
  const QStringList times = editor_.BackupTimes();
  if (times.isEmpty()) {
    editor_.Restore(QString());  // tells the operator there is none
    return;
  }
  bool ok = false;
  const QString taken = QInputDialog::getItem(this, QStringLiteral("Restore"),
                                              QStringLiteral("Backup of this unit to write back:"), times, 0, false, &ok);
  if (ok) editor_.Restore(taken);
}

// Enter is consumed whether or not it opens an editor, so the view never acts on it itself; it
// opens one only on a cell the model flags editable and while Refresh has not turned editing off.
bool EepromPanel::eventFilter(QObject* watched, QEvent* event) {
  // Enter opens the in-place editor on the current cell, as a double click does.
  if (watched == grid_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      const QModelIndex cell = grid_->currentIndex();
      if (cell.flags().testFlag(Qt::ItemIsEditable) && grid_->editTriggers() != QAbstractItemView::NoEditTriggers) {
        grid_->edit(cell);
      }
      return true;
    }
  }
  return QGroupBox::eventFilter(watched, event);
}

}  // namespace cal
