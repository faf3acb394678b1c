/*
 * A search dialog over a ReferenceRecall, which holds all of the search state. Each edit to the
 * kind, the id or either date is pushed straight into the recall. Find runs the query, and Refresh
 * copies the recall's state back into the boxes, the grid and the count. Because the constructor
 * ends with Refresh, a dialog opened on the same recall shows its last search. Export writes the
 * recall's rows to a CSV file the user picks.
 */
#include "stored/reference_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "stored/reference_recall.h"

namespace cal {

ReferenceDialog::ReferenceDialog(ReferenceRecall& recall, QWidget* parent) : QDialog(parent), recall_(recall) {
  setObjectName(QStringLiteral("ReferenceDialog"));
  setWindowTitle(QStringLiteral("Units verified with a reference"));
  auto* column = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  auto* which = new QHBoxLayout;
  kind_ = new QComboBox;
  kind_->setObjectName(QStringLiteral("CmbReferenceKind"));
  kind_->setAccessibleName(QStringLiteral("Reference kind"));
  kind_->addItems({QStringLiteral("Meter serial"), QStringLiteral("Shunt id")});
  // activated fires only on a user's choice, not on the setCurrentIndex in Refresh, so refreshing
  // does not write back into the recall. Index 1 is a shunt; anything else is a meter.
  connect(kind_, &QComboBox::activated, this, [this](int index) {
    recall_.ChooseReference(index == 1 ? ReferenceRecall::Reference::kShunt : ReferenceRecall::Reference::kMeter);
  });
  id_ = new QLineEdit;
  id_->setObjectName(QStringLiteral("TxtReferenceId"));
  id_->setAccessibleName(QStringLiteral("Meter serial or shunt id"));
  // textEdited is not emitted by setText, so Refresh's updates are not echoed back.
  connect(id_, &QLineEdit::textEdited, this, [this](const QString& text) { recall_.SetId(text); });
  which->addWidget(kind_);
  which->addWidget(id_, 1);
  auto* reference_label = new QLabel(QStringLiteral("Reference"));
  reference_label->setBuddy(kind_);
  form->addRow(reference_label, which);
  auto* dates = new QHBoxLayout;
  const char* const captions[] = {"From", "To"};
  for (int i = 0; i < 2; ++i) {
    auto* box = new QLineEdit;
    box->setObjectName(QStringLiteral("TxtReferenceDate(%1)").arg(i));
    box->setAccessibleName(QStringLiteral("%1 date").arg(QLatin1String(captions[i])));
    box->setPlaceholderText(QStringLiteral("yyyy/mm/dd"));
    // The index tells the recall which date changed: 0 is From, 1 is To.
    connect(box, &QLineEdit::textEdited, this, [this, i](const QString& text) { recall_.SetDateText(i, text); });
    auto* label = new QLabel(QLatin1String(captions[i]));
    label->setBuddy(box);
    dates->addWidget(label);
    dates->addWidget(box, 1);
    dates_[i] = box;
  }
  find_ = new QPushButton(QStringLiteral("Find"));
  find_->setObjectName(QStringLiteral("CmdReferenceFind"));
  find_->setAccessibleName(QStringLiteral("Find the units verified with the reference"));
  // As the default button, Find runs when Enter is pressed in one of the boxes.
  find_->setDefault(true);
  connect(find_, &QPushButton::clicked, this, &ReferenceDialog::Find);
  dates->addWidget(find_);
  form->addRow(dates);
  column->addLayout(form);

  // The column count and headings come from the recall, so the grid follows its columns.
  grid_ = new QTableWidget(0, ReferenceRecall::kColumns);
  grid_->setObjectName(QStringLiteral("GridReference"));
  grid_->setAccessibleName(QStringLiteral("Units verified with the reference"));
  QStringList headings;
  for (int c = 0; c < ReferenceRecall::kColumns; ++c) headings << ReferenceRecall::Heading(c);
  grid_->setHorizontalHeaderLabels(headings);
  grid_->horizontalHeaderItem(ReferenceRecall::kDue)->setToolTip(QStringLiteral("The reference's calibration due date as the save kept it"));
  grid_->verticalHeader()->hide();
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->horizontalHeader()->setStretchLastSection(true);
  column->addWidget(grid_, 1);

  auto* bottom = new QHBoxLayout;
  count_ = new QLabel;
  count_->setObjectName(QStringLiteral("LblReferenceCount"));
  count_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  bottom->addWidget(count_, 1);
  export_ = new QPushButton(QStringLiteral("Export CSV…"));
  export_->setObjectName(QStringLiteral("CmdReferenceExport"));
  export_->setAccessibleName(QStringLiteral("Export the list as CSV"));
  connect(export_, &QPushButton::clicked, this, &ReferenceDialog::Export);
  bottom->addWidget(export_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("CmdReferenceClose"));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  bottom->addWidget(buttons);
  column->addLayout(bottom);
  resize(760, 480);
  Refresh();
}

void ReferenceDialog::Refresh() {
  kind_->setCurrentIndex(recall_.reference() == ReferenceRecall::Reference::kShunt ? 1 : 0);
  // Text is replaced only when it differs, so a box whose text is unchanged keeps its cursor.
  if (id_->text() != recall_.id()) id_->setText(recall_.id());
  for (int i = 0; i < 2; ++i) {
    if (dates_[i]->text() != recall_.date_texts()[i]) dates_[i]->setText(recall_.date_texts()[i]);
  }
  const std::vector<ReferenceRecall::Use>& rows = recall_.rows();
  // Each refresh rebuilds the whole grid; setItem takes the new items and drops the old ones.
  grid_->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < grid_->rowCount(); ++r) {
    for (int c = 0; c < ReferenceRecall::kColumns; ++c) {
      auto* cell = new QTableWidgetItem(recall_.Text(rows[r], c));
      grid_->setItem(r, c, cell);
    }
  }
  grid_->resizeColumnsToContents();
  count_->setText(recall_.count_text());
  count_->setAccessibleName(recall_.count_text());
  // Export is offered only while the recall shows a count.
  export_->setEnabled(!recall_.count_text().isEmpty());
}

void ReferenceDialog::Find() {
  recall_.Run();
  Refresh();
}

void ReferenceDialog::Export() {
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"), QStringLiteral("reference.csv"),
                                                    QStringLiteral("CSV files (*.csv)"));
  // A cancelled file dialog gives an empty path, and nothing is written.
  if (!path.isEmpty()) recall_.ExportCsv(path);
}

}  // namespace cal
