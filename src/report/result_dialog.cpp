/*
 * Shows the verdict in large coloured type with Print and Restart buttons. Either button records
 * kPrint or kRestart in choice_ and accepts, so choice() tells the caller which was pressed once
 * the dialog returns. paintEvent finds the verdict label by its object name and draws a raised
 * frame around it.
 */
#include "report/result_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace cal {

ResultDialog::ResultDialog(bool pass, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FrmReport"));
  setWindowTitle(QStringLiteral("TESTED REPORT"));
  setModal(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(36, 24, 36, 24);
  column->setSpacing(24);

  auto* result = new QLabel(pass ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
  result->setObjectName(QStringLiteral("Label1"));
  result->setAlignment(Qt::AlignCenter);
  QFont impact(QStringLiteral("Impact"), 48);
  impact.setStyleHint(QFont::SansSerif);
  impact.setBold(true);
  result->setFont(impact);
  QPalette palette = result->palette();
  palette.setColor(QPalette::WindowText, pass ? QColor(0, 128, 0) : QColor(192, 0, 0));
  result->setPalette(palette);
  result->setMinimumSize(221, 81);  // 3315 x 1215 twips
  result->setAccessibleName(result->text());  // a screen reader reads the verdict itself
  column->addWidget(result);

  auto* buttons = new QHBoxLayout;
  const char* captions[] = {"Print", "Restart"};
  // The index is both the suffix of the button's object name and its choice: 0 is Print, 1 is
  // Restart.
  for (int i = 0; i < 2; ++i) {
    auto* button = new QPushButton(QLatin1String(captions[i]));
    button->setObjectName(QStringLiteral("Command1(%1)").arg(i));
    QFont font = button->font();
    font.setPointSize(12);
    button->setFont(font);
    button->setMinimumSize(113, 33);  // 1695 x 495 twips
    // `i` is captured by value, so each button keeps its own index after the loop ends.
    connect(button, &QPushButton::clicked, this, [this, i] {
      choice_ = i == 0 ? DialogChoice::kPrint : DialogChoice::kRestart;
      accept();
    });
    buttons->addWidget(button);
  }
  column->addLayout(buttons);
}

// A raised frame around the result word: light above and left, shadow below and right.
void ResultDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  const QWidget* result = findChild<QWidget*>(QStringLiteral("Label1"));
  // Without a child named "Label1" no frame is drawn, so renaming the label above removes the
  // frame.
  if (result == nullptr) return;
  // The frame sits 8 pixels outside the label on every side.
  const QRect r = result->geometry().adjusted(-8, -8, 8, 8);
  QPainter p(this);
  p.setPen(palette().color(QPalette::Light));
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(palette().color(QPalette::Shadow));
  p.drawLine(r.topRight(), r.bottomRight());
  p.drawLine(r.bottomLeft(), r.bottomRight());
}

}  // namespace cal
