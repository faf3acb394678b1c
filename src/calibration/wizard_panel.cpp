/*
 * Builds the wizard's group box and keeps it in step with a WizardState. The constructor lays out
 * three stage indicators over their captions, the Back and main buttons, three check boxes and a
 * progress bar, and wires each control to a signal of the panel. Refresh copies a WizardState into
 * those widgets and, while the ExchangeGuard is busy, leaves only a Stop press reachable.
 * StageIcon and PictureName turn a Picture into an indicator's image and its spoken name.
 * Double-clicks on the captions come back through eventFilter as StageLabelDoubleClicked.
 */
#include "calibration/wizard_panel.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "calibration/wizard.h"

namespace cal {

namespace {

constexpr int kIconSize = 28;

// Pass: a green disc with a tick; fail: a dark red disc with a cross; in progress: an
// amber disc with three dots.
QPixmap StageIcon(WizardState::Picture picture) {
  // The pixmap starts transparent, so the corners outside the disc show the panel behind it.
  QPixmap pixmap(kIconSize, kIconSize);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Indexed by the Picture's underlying value, so the order must match the enum: kPass 0 green,
  // kFail 1 red, kInProgress 2 amber.
  const QColor colours[] = {QColor(0, 128, 0), QColor(192, 0, 0), QColor(222, 150, 0)};
  p.setPen(Qt::NoPen);
  p.setBrush(colours[static_cast<int>(picture)]);
  // Inset by one pixel: a 26 by 26 disc at (1, 1) inside the 28-pixel square, so the antialiased
  // edge is not clipped.
  p.drawEllipse(QRectF(1, 1, kIconSize - 2, kIconSize - 2));
  QPen pen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::white);
  switch (picture) {
    case WizardState::Picture::kPass: {
      QPainterPath tick;
      tick.moveTo(8, 14.5);
      tick.lineTo(12.5, 19);
      tick.lineTo(20, 9.5);
      // No brush for the tick: a filled open path would paint the triangle between its three
      // points.
      p.setBrush(Qt::NoBrush);
      p.drawPath(tick);
      break;
    }
    case WizardState::Picture::kFail:
      p.drawLine(QPointF(9, 9), QPointF(19, 19));
      p.drawLine(QPointF(19, 9), QPointF(9, 19));
      break;
    case WizardState::Picture::kInProgress:
      p.setPen(Qt::NoPen);
      // Three white dots of radius 2 at x = 8, 14 and 20 on the middle line y = 14; the pen is
      // dropped so they have no outline.
      for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(8 + 6 * i, 14), 2, 2);
      break;
  }
  return pixmap;
}

QString PictureName(WizardState::Picture picture) {
  switch (picture) {
    case WizardState::Picture::kPass:
      return QStringLiteral("passed");
    case WizardState::Picture::kFail:
      return QStringLiteral("failed");
    case WizardState::Picture::kInProgress:
      return QStringLiteral("in progress");
  }
  // Reached only by a value outside the enum, which gets an empty name.
  return {};
}

}  // namespace

WizardPanel::WizardPanel(QWidget* parent) : QGroupBox(QStringLiteral("Process "), parent) {
  setObjectName(QStringLiteral("FrameProcess"));
  auto* column = new QVBoxLayout(this);

  auto* stages = new QGridLayout;
  const char* captions[] = {"Base", "Volt.", "Curr."};
  for (int i = 0; i < 3; ++i) {
    auto* indicator = new QLabel;
    indicator->setObjectName(QStringLiteral("ImgPro(%1)").arg(i));
    indicator->setFixedSize(kIconSize, kIconSize);
    QSizePolicy keep = indicator->sizePolicy();
    // Keeps the indicator's grid cell when Refresh hides it, so the captions and columns do not
    // shift.
    keep.setRetainSizeWhenHidden(true);
    indicator->setSizePolicy(keep);
    auto* label = new QLabel(QLatin1String(captions[i]));
    label->setObjectName(QStringLiteral("LabPro(%1)").arg(i));
    label->setToolTip(QStringLiteral("Double-click to mark this stage failed"));
    // QLabel has no double-click signal, so the panel watches its captions' events instead.
    label->installEventFilter(this);
    stages->addWidget(indicator, 0, i, Qt::AlignHCenter);
    stages->addWidget(label, 1, i, Qt::AlignHCenter);
    indicators_[i] = indicator;
    labels_[i] = label;
  }
  column->addLayout(stages);

  auto* buttons = new QHBoxLayout;
  back_ = new QPushButton(WizardState::kBack);
  back_->setObjectName(Wizard::BackObjectName());
  main_ = new QPushButton(WizardState::kNext);
  main_->setObjectName(Wizard::MainObjectName());
  main_->setDefault(true);
  // Twice the width of the longest caption, so switching between Next, Stop and Fulfill never
  // resizes the button.
  main_->setMinimumWidth(main_->fontMetrics().horizontalAdvance(WizardState::kFulfill) * 2);
  connect(back_, &QPushButton::clicked, this, &WizardPanel::BackClicked);
  connect(main_, &QPushButton::clicked, this, &WizardPanel::MainClicked);
  buttons->addWidget(back_);
  buttons->addWidget(main_);
  column->addLayout(buttons);

  auto* checks = new QHBoxLayout;
  only_read_ = new QCheckBox(QStringLiteral("Only read"));
  only_read_->setObjectName(QStringLiteral("CekOnlyRead"));
  small_cal_ = new QCheckBox(QStringLiteral("Nicety Cal."));
  small_cal_->setObjectName(QStringLiteral("CekSmallCal"));
  small_cal_->setToolTip(QStringLiteral("Fine steps: the walk moves each correction cell by one count at a time "
                                        "instead of by the model's gain (slower; for a unit already close)"));
  // Mouse, keyboard or an assistive tool's toggle alike; Refresh's own ticks are silent.
  connect(only_read_, &QCheckBox::toggled, this, &WizardPanel::OnlyReadClicked);
  connect(small_cal_, &QCheckBox::toggled, this, &WizardPanel::SmallCalClicked);
  as_found_ = new QCheckBox(QStringLiteral("As found"));
  as_found_->setObjectName(QStringLiteral("CekAsFound"));
  as_found_->setToolTip(QStringLiteral("Stages 2 and 3 also verify their table before recalibrating it: the "
                                       "unit's results as received, on a second report page"));
  connect(as_found_, &QCheckBox::toggled, this, &WizardPanel::AsFoundToggled);
  checks->addWidget(only_read_);
  checks->addWidget(small_cal_);
  checks->addWidget(as_found_);
  checks->addStretch(1);
  column->addLayout(checks);

  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("ProgressBar1"));
  progress_->setAccessibleName(QStringLiteral("Progress"));
  progress_->setTextVisible(false);
  column->addWidget(progress_);
}

void WizardPanel::Refresh(const WizardState& state, const ExchangeGuard& guard) {
  // Fuller names than the captions, for the accessible name, e.g. "Voltage stage failed".
  const char* stage_names[] = {"Base", "Voltage", "Current"};
  for (int i = 0; i < 3; ++i) {
    indicators_[i]->setVisible(state.indicator_shown(i));
    indicators_[i]->setPixmap(StageIcon(state.indicator(i)));
    indicators_[i]->setAccessibleName(
        QStringLiteral("%1 stage %2").arg(QLatin1String(stage_names[i]), PictureName(state.indicator(i))));
  }
  main_->setText(state.main_caption());
  main_->setToolTip(state.main_action == WizardState::MainAction::kFulfill
                        ? QStringLiteral("The unit is done: clear its tables and charts and read the next unit's serial "
                                         "number (an unprinted result stays unprinted)")
                    : state.main_action == WizardState::MainAction::kStop
                        ? QStringLiteral("Stop the running stage: the output goes to rest, nothing more is written")
                        : QStringLiteral("Start the next stage"));
  // Matches Wizard::OnMain: while busy, Back is off and the main button works only as Stop.
  const bool idle = !guard.busy();
  back_->setEnabled(state.back_enabled && idle);
  main_->setEnabled(idle || state.main_action == WizardState::MainAction::kStop);
  for (auto [box, ticked] : {std::pair{only_read_, state.only_read}, std::pair{small_cal_, state.small_cal},
                             std::pair{as_found_, state.as_found}}) {
    // Without the blocker, setChecked would emit toggled and report the state back to the wizard
    // as if the operator had clicked.
    const QSignalBlocker quiet(box);
    box->setChecked(ticked);
  }
  only_read_->setEnabled(idle);
  // Fine steps and as-found runs do not apply while "Only read" is ticked, so both boxes are
  // disabled then.
  small_cal_->setEnabled(!state.only_read && idle);
  as_found_->setEnabled(!state.only_read && idle);
  // A maximum of at least 1 keeps QProgressBar out of its busy mode at 0; the value is clamped
  // into range, e.g. progress_max 0 with value 5 shows 1 of 1.
  progress_->setMaximum(std::max(state.progress_max, 1));
  progress_->setValue(std::clamp(state.progress_value, 0, std::max(state.progress_max, 1)));
}

bool WizardPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    for (int i = 0; i < 3; ++i) {
      // labels_ holds the captions in stage order, so the index sent is the stage number 0..2.
      if (watched == labels_[i]) emit StageLabelDoubleClicked(i);
    }
  }
  // The base filter still runs, so the event reaches the label as usual.
  return QGroupBox::eventFilter(watched, event);
}

}  // namespace cal
