/*
 * Routes Qt messages through one handler. Messages of "cal." categories above debug are written to
 * the attached day log, tab-separated and stamped by the attached clock. Everything except those
 * categories' info messages then goes on to the previous handler, when there is one. Attach
 * installs the handler once and swaps the target under a mutex the handler shares.
 */
#include "base/station_log.h"

#include <QLoggingCategory>
#include <cstring>
#include <mutex>

namespace cal {

namespace {

std::mutex& Lock() {
  static std::mutex mutex;
  return mutex;
}
// The target and clock, read by the handler under Lock(); a null target means messages are not
// filed.
DayLog* g_log = nullptr;
std::function<QDateTime()> g_now;
QtMessageHandler g_previous = nullptr;

const char* LevelText(QtMsgType type) {
  switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
  }
  return "?";
}

void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const bool ours = context.category != nullptr && std::strncmp(context.category, "cal.", 4) == 0;
  if (ours && type != QtDebugMsg) {
    std::lock_guard lock(Lock());
    if (g_log != nullptr) {
      const QDateTime now = g_now();
      QString line = QStringList{now.toString(Qt::ISODateWithMs), QLatin1String(LevelText(type)),
                                 QLatin1String(context.category), message}
                         .join(u'\t');
      // Escaped so each message stays one line of the file.
      line.replace(u'\n', QLatin1String("\\n"));
      g_log->Append(now.date(), line.toUtf8());
    }
  }
  if (ours && type == QtInfoMsg) return;  // the file's, not standard error's
  if (g_previous != nullptr) g_previous(type, context, message);
}

}  // namespace

void StationLog::Attach(DayLog* log, std::function<QDateTime()> now) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    g_previous = qInstallMessageHandler(&Handle);
    // The categories say what the station does at info; the handler keeps it off standard
    // error. QT_LOGGING_RULES still turns debug frames on.
    QLoggingCategory::setFilterRules(QStringLiteral("cal.*.info=true"));
  });
  std::lock_guard lock(Lock());
  g_log = log;
  g_now = std::move(now);
}

void StationLog::Detach(const DayLog* log) {
  std::lock_guard lock(Lock());
  // Only the attached log is cleared, so an older log detaching late leaves a newer one attached.
  if (g_log == log) g_log = nullptr;
}

}  // namespace cal
