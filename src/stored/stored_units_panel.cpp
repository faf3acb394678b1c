#include "stored/stored_units_panel.h"

#include <QComboBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "stored/unit_browser.h"
#include "tables/test_table.h"

namespace cal {

StoredUnitsPanel::StoredUnitsPanel(UnitBrowser& browser, QWidget* parent) : QWidget(parent), browser_(browser) {
  setObjectName(QStringLiteral("FrameStoredUnits"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  source_ = new QComboBox;
  source_->setObjectName(QStringLiteral("CmbSNsSource"));
  source_->setAccessibleName(QStringLiteral("Stored units of"));
  source_->addItems({QStringLiteral("This station"), QStringLiteral("All stations")});
  connect(source_, &QComboBox::activated, this, [this](int index) {
    emit SourceChosen(index == 1);
    ShowChoice();
  });
  row->addWidget(source_);

  list_ = new QComboBox;
  list_->setObjectName(QStringLiteral("Cmb_SNs"));
  list_->setAccessibleName(QStringLiteral("Stored unit"));
  list_->setEditable(true);
  list_->setInsertPolicy(QComboBox::NoInsert);
  list_->setModel(&browser_.serial_list());
  // The completions are asked of the records as the operator types: they come already
  // narrowed to the numbers that contain the text (after the list's model, which a combo
  // box would hand its completer).
  auto* completer = new QCompleter(&browser_.matches(), list_);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  list_->setCompleter(completer);
  // (Before the completer looks: it shows the matches for this very text.)
  connect(list_->lineEdit(), &QLineEdit::textEdited, this, &StoredUnitsPanel::SerialTyped);
  list_->setMinimumContentsLength(16);
  list_->lineEdit()->setPlaceholderText(QStringLiteral("Serial number"));
  // A pick from the list, from the completer's popup or Enter on a typed number: whichever
  // of them fire for one key press, the unit is loaded once.
  auto load = [this] {
    if (load_pending_) return;
    load_pending_ = true;
    QTimer::singleShot(0, this, [this] {
      load_pending_ = false;
      emit UnitChosen(list_->currentText());
      ShowChoice();  // a number that could not be loaded gives way to the unit shown
    });
  };
  connect(list_, &QComboBox::textActivated, this, load);
  connect(list_->completer(), qOverload<const QString&>(&QCompleter::activated), this, load);
  connect(list_->lineEdit(), &QLineEdit::returnPressed, this, load);
  row->addWidget(list_, 1);

  result_ = new QLabel;
  result_->setObjectName(QStringLiteral("LabStoredResult"));
  row->addWidget(result_);
  print_ = new QPushButton(QStringLiteral("Print"));
  print_->setObjectName(QStringLiteral("CmdPrint"));
  connect(print_, &QPushButton::clicked, this, &StoredUnitsPanel::PrintClicked);
  row->addWidget(print_);
}

void StoredUnitsPanel::Refresh(bool idle, bool central_configured, bool all_stations, bool print_offered) {
  const bool browsing = browser_.browsing();
  list_->setVisible(browsing);
  source_->setVisible(browsing && central_configured);
  source_->setCurrentIndex(all_stations ? 1 : 0);
  source_->setEnabled(idle);
  print_->setVisible(print_offered);
  print_->setEnabled(idle);
  const auto& shown = browser_.shown();
  result_->setVisible(browsing && shown && shown->row);
  if (browsing && shown && shown->row) {
    const RecordsQueries::StoredUnit& unit = *shown->row;
    result_->setText(QStringLiteral("%1 · %2").arg(
        unit.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL"),
        unit.date_qa.isValid() ? unit.date_qa.toString(QStringLiteral("yyyy/MM/dd")) : QStringLiteral("no date")));
    QPalette palette = result_->palette();
    palette.setColor(QPalette::WindowText, unit.pass ? TestTable::kPass : TestTable::kFail);
    result_->setPalette(palette);
  }
}

void StoredUnitsPanel::ShowChoice() {
  if (!browser_.browsing()) return;
  const auto& shown = browser_.shown();
  const QString serial = !shown ? QString() : shown->row ? shown->row->serial : shown->serial;
  list_->setCurrentIndex(list_->findText(serial, Qt::MatchFixedString));
  list_->setEditText(serial);
}

}  // namespace cal
