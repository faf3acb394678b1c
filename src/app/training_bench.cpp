#include "app/training_bench.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/logging.h"

namespace cal {

TrainingBench::~TrainingBench() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(2000)) process_.kill();
}

bool TrainingBench::Start(const QString& program, const QString& folder, QString* error) {
  control_ = QDir(folder).filePath(QStringLiteral("kvr-bench.control"));
  process_.setProgram(program);
  process_.setArguments({QStringLiteral("--ini"), QDir(folder).filePath(QStringLiteral("Calibration.ini")),
                         QStringLiteral("--state"), QDir(folder).filePath(QStringLiteral("kvr-bench.state")),
                         QStringLiteral("--control"), control_});
  process_.setStandardInputFile(QProcess::nullDevice());
  process_.setStandardErrorFile(QDir(folder).filePath(QStringLiteral("kvr-bench.log")));
  // The bench ends with the station, however the station ends.
  process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
  process_.start();
  if (!process_.waitForStarted(5000)) {
    *error = QStringLiteral("the virtual bench %1 could not be started: %2").arg(program, process_.errorString());
    return false;
  }
  // Its devices are in Calibration.ini once it says "ready".
  QByteArray said;
  const QDeadlineTimer deadline(10000);
  while (!said.contains("ready\n")) {
    if (process_.state() != QProcess::Running || deadline.hasExpired() ||
        !process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
      *error = QStringLiteral("the virtual bench %1 did not get ready%2").arg(program, said.isEmpty() ? QString() : QStringLiteral(": ") + QString::fromLocal8Bit(said).trimmed());
      return false;
    }
    said += process_.readAllStandardOutput();
  }
  // What it says later (its answers to commands) is read and dropped, never left to fill.
  QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_, [this] { process_.readAllStandardOutput(); });
  return true;
}

void TrainingBench::Command(const QString& command) {
  // Never blocks: the bench holds its pipe open for reading while it runs.
  const int fd = open(QFile::encodeName(control_).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  const QByteArray line = command.toLocal8Bit() + '\n';
  // A bench that missed it leaves its terminals as they were: the stage then says so itself.
  if (fd < 0 || write(fd, line.constData(), static_cast<size_t>(line.size())) != line.size()) {
    qCWarning(lcApp).noquote() << "the training bench did not take" << command << "through" << control_;
  }
  if (fd >= 0) close(fd);
}

QString TrainingFolder(const QString& given, const QString& user_data_folder) {
  if (!given.isEmpty()) return QDir(given).absolutePath();
  return QDir(user_data_folder).filePath(QStringLiteral("kvr-calibration/training"));
}

QString FindTrainingBench(const QString& program_folder, const QString& installed_bench) {
  const QString beside = QDir(program_folder).filePath(QStringLiteral("kvr-bench"));
  return QFileInfo(beside).isExecutable() ? beside : installed_bench;
}

}  // namespace cal
