// window_shots: the guides' pictures of the real window, at 1366 x 768, on the virtual bench.
//
//   window_shots OUT_DIR
//
// Runs one KVR-1010 unit from header to report on virtual time and saves a PNG of the window
// (or of the dialog in front of it) at each step the guides show, and the unit's report as
// report.pdf. scripts/screenshots.sh runs it and turns the report into a picture.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/main_window.h"
#include "app/station.h"
#include "virtual_bench.h"

namespace {

constexpr int kWidth = 1366;
constexpr int kHeight = 768;

QString out_dir;

void Save(QWidget& widget, const QString& name) {
  QCoreApplication::processEvents();
  const QString path = QDir(out_dir).filePath(name + QStringLiteral(".png"));
  if (!widget.grab().save(path)) std::fprintf(stderr, "window_shots: cannot write %s\n", qPrintable(path));
  std::printf("%s\n", qPrintable(path));
}

// What to do with the next modal dialog: its picture's name (empty: none) and the button to press.
struct DialogStep {
  QString shot;
  std::function<void(QWidget&)> answer;
};
QList<DialogStep> dialog_steps;

void AnswerDialogs() {
  QWidget* dialog = QApplication::activeModalWidget();
  if (dialog == nullptr || !dialog->isVisible()) return;
  if (dialog_steps.isEmpty()) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    std::fprintf(stderr, "window_shots: an unexpected dialog: %s\n", qPrintable(box ? box->text() : dialog->objectName()));
    if (box) box->button(QMessageBox::Ok)->click();
    return;
  }
  const DialogStep step = dialog_steps.takeFirst();
  if (!step.shot.isEmpty()) Save(*dialog, step.shot);
  step.answer(*dialog);
}

void PressOk(QWidget& dialog) {
  if (auto* box = qobject_cast<QMessageBox*>(&dialog)) box->button(QMessageBox::Ok)->click();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_shots OUT_DIR\n");
    return 2;
  }
  // A screen of the line PC's size, without a display; a station folder of a fixed name, so
  // the pictures change only when the window does.
  QDir folder(QDir::temp().filePath(QStringLiteral("kvr-calibration-station")));
  folder.removeRecursively();
  QDir().mkpath(folder.path());
  const QString screen = QDir(folder.path()).filePath(QStringLiteral("screen.json"));
  {
    QFile json(screen);
    json.open(QIODevice::WriteOnly);
    json.write(QStringLiteral(R"({"screens": [{"name": "line-pc", "x": 0, "y": 0, "width": %1, "height": %2,
                                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                   .arg(kWidth)
                   .arg(kHeight)
                   .toUtf8());
  }
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screen.toLocal8Bit());
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Calibration"));
  QApplication::setStyle(QStringLiteral("Fusion"));
  out_dir = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out_dir);

  QFile ini(QDir(folder.path()).filePath(QStringLiteral("Calibration.ini")));
  ini.open(QIODevice::WriteOnly);
  ini.write("StationName = LINE1-ST2\nMeterSerial = MY41012345\nMeterCalDue = 2027-06-30\n"
            "ShuntId = SH-0042\nShuntUncertainty = 0.02\nShuntCalDue = 2027-03-31\nTestedBy = A. Weber\n");
  ini.close();

  cal::VirtualEventPump pump;
  cal::VirtualBench bench(pump, 0, 20261214);
  cal::MainWindow window;
  cal::Station station(folder.path(), bench.comm1(), bench.comm2(), pump, window, [] { std::_Exit(3); });
  station.SetToday([] { return QDate(2026, 12, 14); });
  window.Attach(station);
  window.setGeometry(0, 0, kWidth, kHeight);
  window.show();
  QTimer dialogs;
  QObject::connect(&dialogs, &QTimer::timeout, &AnswerDialogs);
  dialogs.start(20);

  if (!station.Start()) return 1;
  window.setGeometry(0, 0, kWidth, kHeight);
  station.OnHeaderEdited(cal::HeaderFields::kAmbient, QStringLiteral("23.5"));
  Save(window, QStringLiteral("start"));

  station.OnMainClicked();  // stage 1
  Save(window, QStringLiteral("stage1"));

  dialog_steps << DialogStep{QStringLiteral("wiring-open"), [&](QWidget& d) {
                               bench.SetShorted(false);
                               PressOk(d);
                             }};
  station.OnMainClicked();  // stage 2
  Save(window, QStringLiteral("stage2"));

  dialog_steps << DialogStep{QStringLiteral("wiring-short"), [&](QWidget& d) {
                               bench.SetShorted(true);
                               PressOk(d);
                             }}
               << DialogStep{QStringLiteral("result"), [](QWidget& d) {
                               if (auto* print = d.findChild<QPushButton*>(QStringLiteral("Command1(0)"))) print->click();
                             }}
               << DialogStep{QString(), PressOk};  // "kept as a PDF": there is no printer here
  station.OnMainClicked();  // stage 3, then the report
  Save(window, QStringLiteral("unit-done"));

  for (const char* name : {"CekEEP", "CekReport"}) window.findChild<QCheckBox*>(QLatin1String(name))->setChecked(true);
  Save(window, QStringLiteral("tools"));
  for (const char* name : {"CekEEP", "CekReport"}) window.findChild<QCheckBox*>(QLatin1String(name))->setChecked(false);

  window.findChild<QCheckBox*>(QStringLiteral("Check_SNs"))->setChecked(true);
  station.OnStoredUnitChosen(bench.supply().Serial());
  Save(window, QStringLiteral("stored"));
  window.findChild<QCheckBox*>(QStringLiteral("Check_SNs"))->setChecked(false);

  // A port that cannot be opened, as the operator is told of it.
  dialog_steps << DialogStep{QStringLiteral("port-problem"), PressOk};
  station.OnSupplyPortChosen(2);
  QCoreApplication::processEvents();

  const QDir reports(QDir(folder.path()).filePath(QStringLiteral("Reports")));
  const QStringList pdfs = reports.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Time);
  if (pdfs.isEmpty()) {
    std::fprintf(stderr, "window_shots: no report was kept\n");
    return 1;
  }
  const QString report = QDir(out_dir).filePath(QStringLiteral("report.pdf"));
  QFile::remove(report);
  QFile::copy(reports.filePath(pdfs.first()), report);
  std::printf("%s\n", qPrintable(report));
  return dialog_steps.isEmpty() ? 0 : 1;
}
