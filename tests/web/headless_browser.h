#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <optional>

namespace cal::test {

// Debian's headless chromium, driven through its DevTools pipe (commands on the
// browser's fd 3, replies and events on its fd 4, each a JSON text ended by a NUL),
// with one page attached. Every wait is bounded, and a browser that dies ends a wait
// at once. Not thread-safe: one thread creates and uses it.
class HeadlessBrowser {
 public:
  static constexpr const char* kProgram = "/usr/bin/chromium";

  struct Page {
    bool loaded = false;
    // The main document's HTTP status; 0 for file:// and other non-HTTP pages.
    int status = 0;
    // Why it did not load.
    QString error;
    QStringList console_errors;
  };

  explicit HeadlessBrowser(QSize viewport = QSize(1366, 768), const QString& program = kProgram);
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  // Empty when the browser runs with its page attached; otherwise why not.
  const QString& unavailable() const { return unavailable_; }
  // No such program at all: tests skip rather than fail.
  bool program_missing() const { return program_missing_; }
  // The browser's process (0 when it never started).
  pid_t pid() const { return pid_; }

  // Navigates and waits for that navigation's load event. The console errors are
  // those since this call began.
  Page Load(const QString& url, int timeout_ms = 30000);
  // console.error/console.assert calls, uncaught exceptions and error log entries
  // (failed sub-resources, CSP violations) since the last Load.
  QStringList ConsoleErrors() const { return console_errors_; }
  // The expression's value (a Promise's once it settles); nullopt when it threw,
  // timed out or the browser is gone: last_error() says which.
  std::optional<QJsonValue> Evaluate(const QString& expression, int timeout_ms = 10000);
  // The whole page, beyond the viewport, as a PNG file.
  bool Screenshot(const QString& png_path, int timeout_ms = 30000);

  const QString& last_error() const { return last_error_; }
  // The browser's own stdout and stderr, for a failing test's message.
  QString Log() const;

 private:
  using Clock = std::chrono::steady_clock;

  bool Start(const QString& program);
  bool Attach(QSize viewport, Clock::time_point deadline);
  std::optional<QJsonObject> Call(const QString& method, const QJsonObject& params,
                                  Clock::time_point deadline, bool on_page = true);
  bool Send(const QByteArray& message, Clock::time_point deadline);
  // Reads what the browser has sent, waiting until the deadline for something.
  void Pump(Clock::time_point deadline);
  void Handle(const QJsonObject& message);
  void HandleEvent(const QString& method, const QJsonObject& params);
  bool Exited();
  void MarkDead(const QString& why);
  void Stop();

  QString unavailable_;
  bool program_missing_ = false;
  QString last_error_;
  // Set once the browser is gone: every wait ends with it.
  QString dead_;
  std::unique_ptr<QTemporaryDir> dir_;
  pid_t pid_ = 0;
  bool exited_ = false;
  int to_browser_ = -1;
  int from_browser_ = -1;
  QByteArray inbox_;
  qsizetype scanned_ = 0;
  int next_id_ = 1;
  int awaited_id_ = 0;
  std::optional<QJsonObject> reply_;

  QString target_id_;
  QString session_id_;
  QStringList console_errors_;
  // Loaders whose main-frame load event came, and their documents' HTTP statuses.
  QSet<QString> loaded_loaders_;
  QHash<QString, int> statuses_;
  bool page_crashed_ = false;
};

}  // namespace cal::test
