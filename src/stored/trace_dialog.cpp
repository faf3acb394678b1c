/*
 * Shows a UnitTrace read-only in a table, with a port filter and a summary above it. The trace is
 * both the table's model and the holder of the chosen port: picking a port stores it in the trace,
 * and Refresh then rebuilds the title, the port list and the summary from the trace.
 */
#include "stored/trace_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

#include "stored/unit_trace.h"

namespace cal {

TraceDialog::TraceDialog(UnitTrace& trace, QWidget* parent) : QDialog(parent), trace_(trace) {
  setObjectName(QStringLiteral("TraceDialog"));
  auto* column = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  summary_ = new QLabel;
  summary_->setObjectName(QStringLiteral("LblTraceSummary"));
  summary_->setWordWrap(true);
  port_ = new QComboBox;
  port_->setObjectName(QStringLiteral("CmbTracePort"));
  port_->setAccessibleName(QStringLiteral("Port shown"));
  connect(port_, &QComboBox::activated, this, [this](int index) {
    // Index 0 is "All ports" and becomes an empty port; any other index passes that port's text.
    trace_.SetPort(index <= 0 ? QString() : port_->itemText(index));
    Refresh();
  });
  auto* port_label = new QLabel(QStringLiteral("&Port"));
  port_label->setBuddy(port_);
  top->addWidget(summary_, 1);
  top->addWidget(port_label);
  top->addWidget(port_);
  column->addLayout(top);
  grid_ = new QTableView;
  grid_->setObjectName(QStringLiteral("GridTrace"));
  grid_->setAccessibleName(QStringLiteral("The unit's exchanges"));
  grid_->setModel(&trace_);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setWordWrap(false);
  grid_->verticalHeader()->hide();
  grid_->horizontalHeader()->setStretchLastSection(true);
  column->addWidget(grid_, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  column->addWidget(buttons);
  resize(960, 560);
  Refresh();
}

void TraceDialog::Refresh() {
  setWindowTitle(QStringLiteral("Trace of unit %1").arg(trace_.serial()));
  // The list is rebuilt on every refresh, so it always follows the trace's current ports.
  port_->clear();
  port_->addItem(QStringLiteral("All ports"));
  port_->addItems(trace_.ports());
  // A port not among the items makes findText return -1, which max turns into 0, "All ports".
  port_->setCurrentIndex(std::max(0, port_->findText(trace_.port())));
  summary_->setText(trace_.Summary());
  // Widths are fitted to the contents anew on each refresh.
  grid_->resizeColumnsToContents();
}

}  // namespace cal
