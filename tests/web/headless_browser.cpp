/*
 * Runs a headless Chromium child and talks to it over the DevTools pipe, with NUL-ended JSON
 * messages on a pair of pipes. The constructor calls Start, which forks and execs the browser with
 * the pipes on its fds 3 and 4. It then calls Attach, which creates one page and attaches a
 * flattened session to it. Load, Evaluate and Screenshot all go through Call: Call sends a
 * numbered command and loops Pump until the reply with that id arrives. Pump parses every message:
 * Handle stores the awaited reply, and HandleEvent records console errors, load events per loader,
 * document statuses and crashes. Once dead_ is set every wait ends at once. Stop asks the browser
 * to close, then kills its process group and reaps it.
 */
#include "web/headless_browser.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QUrl>
#include <algorithm>
#include <vector>

namespace cal::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Deadlines use the steady clock, so a change to the wall clock neither shortens nor stretches a
// wait.
Clock::time_point After(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// Milliseconds left until the deadline, clamped to 0..1,000,000. A passed deadline gives 0, so
// poll returns at once, and the value always fits an int.
int MsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000 * 1000));
}

// Reads errno when called, so it must come straight after the failing call, before anything else
// can overwrite errno.
QString Errno(const char* what) { return QStringLiteral("%1: %2").arg(what, strerror(errno)); }

// A console argument as a reader wants it: strings bare, other values as JSON.
QString ArgText(const QJsonObject& arg) {
  const QJsonValue value = arg.value("value");
  if (value.isString()) return value.toString();
  // The contains check tells a missing "value" key apart from one that is present. Without a
  // value, the fallbacks are the unserializable form, then the description, then the bare type.
  if (arg.contains("value") && !value.isUndefined()) {
    if (value.isObject()) return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray()) return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (value.isBool()) return value.toBool() ? "true" : "false";
    if (value.isNull()) return "null";
    return QString::number(value.toDouble());
  }
  if (arg.contains("unserializableValue")) return arg.value("unserializableValue").toString();
  if (arg.contains("description")) return arg.value("description").toString();
  return arg.value("type").toString();
}

// The line number from the browser is counted from zero, so 41 prints as ":42". With no number
// only the URL is shown, and with no URL nothing.
QString Where(const QString& url, const QJsonValue& line) {
  if (url.isEmpty()) return {};
  if (line.isDouble()) return QStringLiteral(" (%1:%2)").arg(url).arg(line.toInt() + 1);
  return QStringLiteral(" (%1)").arg(url);
}

// Writes the whole buffer to a non-blocking fd before the deadline. SIGPIPE is held
// back for this thread and dropped, so a dead browser shows as EPIPE, not as a signal
// that ends the test process.
bool WriteAll(int fd, const char* data, size_t size, Clock::time_point deadline, QString* error) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  // Blocks SIGPIPE only for this thread. The old mask is kept and restored before returning.
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigset_t pending;
  // Notes a SIGPIPE that was already pending, so the drain below never consumes a signal this
  // write did not cause.
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  bool ok = true;
  // write may take only part of the buffer, so the loop advances past what went through until
  // nothing is left.
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The pipe is full: wait for room in slices of at most 100 ms, and give up once the deadline
    // has passed.
    if (n < 0 && errno == EAGAIN) {
      if (MsLeft(deadline) == 0) {
        *error = "timed out writing to the browser";
        ok = false;
        break;
      }
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, std::min(MsLeft(deadline), 100));
      continue;
    }
    *error = Errno("writing to the browser");
    ok = false;
    break;
  }
  // Takes any SIGPIPE this failed write queued, with a zero timeout, so none is delivered when the
  // old mask returns.
  if (!ok && !was_pending) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return ok;
}

}  // namespace

HeadlessBrowser::HeadlessBrowser(QSize viewport, const QString& program) {
  // A path that is not executable sets program_missing_, so tests skip instead of failing, and
  // nothing is started.
  if (!QFileInfo(program).isExecutable()) {
    program_missing_ = true;
    unavailable_ = QStringLiteral("no browser at %1").arg(program);
    return;
  }
  // When Start fails it has already set unavailable_. When Attach fails, the browser's log tail is
  // added to the reason.
  if (!Start(program)) return;
  // A cold start on a loaded machine takes seconds; a minute means it is stuck.
  if (!Attach(viewport, After(60000))) {
    unavailable_ = QStringLiteral("the browser did not attach a page: %1\n%2").arg(last_error_, Log());
  }
}

HeadlessBrowser::~HeadlessBrowser() { Stop(); }

bool HeadlessBrowser::Start(const QString& program) {
  // The temporary folder holds the browser's log and profile. Stop removes it.
  dir_ = std::make_unique<QTemporaryDir>();
  if (!dir_->isValid()) {
    unavailable_ = "no temporary folder for the browser: " + dir_->errorString();
    return false;
  }
  const QByteArray log_path = QFile::encodeName(dir_->filePath("browser.log"));
  const QByteArray profile = QFile::encodeName(dir_->filePath("profile"));
  // The "--remote-debugging-pipe" flag makes the browser read commands on fd 3 and write replies
  // on fd 4. The child arranges these fds below.
  std::vector<QByteArray> args = {
      QFile::encodeName(program),
      "--headless=new",
      "--no-sandbox",
      "--remote-debugging-pipe",
      "--user-data-dir=" + profile,
      "--disable-gpu",
      "--no-first-run",
      "--no-default-browser-check",
      "--hide-scrollbars",
      "--mute-audio",
      // Nothing but the pages under test on the network, and no crash dialogs or updates.
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-breakpad",
      "--disable-dev-shm-usage",
      "about:blank",
  };
  // The argv pointers point into args, which stays alive until execv. Building argv before fork
  // keeps allocation out of the child.
  std::vector<char*> argv;
  for (QByteArray& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Everything the child needs is made before fork: after it only async-signal-safe calls.
  int commands[2], replies[2];
  // O_CLOEXEC keeps these ends out of any other program this process runs. In the child, dup2
  // clears the flag only on the copies at fds 0 to 4.
  if (pipe2(commands, O_CLOEXEC) != 0) {
    unavailable_ = Errno("pipe");
    return false;
  }
  if (pipe2(replies, O_CLOEXEC) != 0) {
    unavailable_ = Errno("pipe");
    close(commands[0]);
    close(commands[1]);
    return false;
  }
  // Receives the browser's stdout and stderr. Log reads it back.
  const int log = open(log_path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto close_all = [&] {
    for (int fd : {commands[0], commands[1], replies[0], replies[1], log, null})
      if (fd >= 0) close(fd);
  };
  if (log < 0 || null < 0) {
    unavailable_ = Errno("opening the browser's log");
    close_all();
    return false;
  }
  // Taken before fork, so the child can tell whether its parent died before prctl took effect.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    unavailable_ = Errno("fork");
    close_all();
    return false;
  }
  if (pid == 0) {
    // Its own group, so the renderers can be killed with it; and it dies with us.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // PR_SET_PDEATHSIG only covers a parent that dies after the call. A different parent pid means
    // ours is already gone.
    if (getppid() != parent) _exit(127);
    // Copies above the targets first, so no dup2 below overwrites a source.
    const int sources[5] = {null, log, log, commands[0], replies[1]};
    int high[5];
    for (int i = 0; i < 5; ++i) {
      high[i] = fcntl(sources[i], F_DUPFD_CLOEXEC, 10);
      if (high[i] < 0) _exit(127);
    }
    for (int i = 0; i < 5; ++i) {
      // Source i lands on fd i: stdin from /dev/null, stdout and stderr to the log, fd 3 for
      // commands and fd 4 for replies.
      if (dup2(high[i], i) < 0) _exit(127);
    }
    // Nothing else of ours (sockets, files without close-on-exec) goes with it.
    close_range(5, ~0U, 0);
    // An ignored signal disposition and the signal mask both survive exec, so the browser is given
    // the defaults.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv.data());
    // _exit skips the parent's exit handlers and buffered output, which the child has copies of.
    // 127 reports a failed exec.
    _exit(127);
  }
  pid_ = pid;
  setpgid(pid, pid);  // As the child does: whichever runs first, the group exists.
  // The parent closes the child's ends. Otherwise the replies pipe would never reach end-of-file
  // when the browser exits, because the parent would still hold its write end.
  close(commands[0]);
  close(replies[1]);
  close(log);
  close(null);
  to_browser_ = commands[1];
  from_browser_ = replies[0];
  // Both ends are non-blocking, so WriteAll and Pump can bound every wait with poll and a
  // deadline.
  fcntl(to_browser_, F_SETFL, fcntl(to_browser_, F_GETFL) | O_NONBLOCK);
  fcntl(from_browser_, F_SETFL, fcntl(from_browser_, F_GETFL) | O_NONBLOCK);
  return true;
}

bool HeadlessBrowser::Attach(QSize viewport, Clock::time_point deadline) {
  // The browser-level commands run with on_page false, because there is no session yet.
  const auto target = Call("Target.createTarget", {{"url", "about:blank"}}, deadline, false);
  if (!target) return false;
  target_id_ = target->value("targetId").toString();
  const auto session =
      Call("Target.attachToTarget", {{"targetId", target_id_}, {"flatten", true}}, deadline, false);
  if (!session) return false;
  session_id_ = session->value("sessionId").toString();
  // These domains produce the events HandleEvent reads: console calls, exceptions, log entries,
  // lifecycle events and network responses.
  for (const char* method : {"Page.enable", "Runtime.enable", "Log.enable", "Network.enable"}) {
    if (!Call(method, {}, deadline)) return false;
  }
  // Lifecycle events carry the loader, so a load event is matched to its navigation.
  if (!Call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, deadline)) return false;
  // Fixes the viewport size at a scale of 1, so layout does not depend on the machine's display.
  return Call("Emulation.setDeviceMetricsOverride",
              {{"width", viewport.width()},
               {"height", viewport.height()},
               {"deviceScaleFactor", 1},
               {"mobile", false}},
              deadline)
      .has_value();
}

HeadlessBrowser::Page HeadlessBrowser::Load(const QString& url, int timeout_ms) {
  const auto deadline = After(timeout_ms);
  // The per-navigation state is cleared before navigating, so events that arrive during the
  // navigate call itself are still kept.
  console_errors_.clear();
  loaded_loaders_.clear();
  statuses_.clear();
  page_crashed_ = false;
  Page page;
  const auto navigated = Call("Page.navigate", {{"url", url}}, deadline);
  if (!navigated) {
    page.error = last_error_;
  } else if (const QString failed = navigated->value("errorText").toString(); !failed.isEmpty()) {
    page.error = failed;
  } else if (const QString loader = navigated->value("loaderId").toString(); loader.isEmpty()) {
    page.loaded = true;  // Same document: only the fragment changed.
  } else {
    // Waits for the load event of this navigation's loader. The wait ends early if the browser
    // dies or the page crashes.
    while (!loaded_loaders_.contains(loader) && dead_.isEmpty() && !page_crashed_ &&
           Clock::now() < deadline) {
      Pump(deadline);
    }
    page.loaded = loaded_loaders_.contains(loader);
    if (!page.loaded) {
      page.error = !dead_.isEmpty()  ? dead_
                   : page_crashed_   ? QStringLiteral("the page crashed or was closed")
                                     : QStringLiteral("no load event within %1 ms").arg(timeout_ms);
    }
    // The status stays 0 when no http or https document response was seen for this loader.
    page.status = statuses_.value(loader, 0);
  }
  if (!page.error.isEmpty()) last_error_ = page.error;
  page.console_errors = console_errors_;
  return page;
}

std::optional<QJsonValue> HeadlessBrowser::Evaluate(const QString& expression, int timeout_ms) {
  // returnByValue serialises the result to JSON, and awaitPromise makes the reply wait until a
  // Promise settles.
  const auto reply = Call("Runtime.evaluate",
                          {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
                          After(timeout_ms));
  if (!reply) return std::nullopt;
  if (reply->contains("exceptionDetails")) {
    const QJsonObject details = reply->value("exceptionDetails").toObject();
    const QString description = details.value("exception").toObject().value("description").toString();
    last_error_ = details.value("text").toString();
    if (!description.isEmpty()) last_error_ += " " + description;
    return std::nullopt;
  }
  const QJsonObject result = reply->value("result").toObject();
  // An undefined result is a success, distinct from nullopt, so callers can tell "returned
  // nothing" from "failed".
  if (result.value("type").toString() == "undefined") return QJsonValue(QJsonValue::Undefined);
  // A result without a plain JSON value is reported as an error. The description is used, or the
  // unserializable form when there is no description.
  if (!result.contains("value")) {
    last_error_ = "no value to return: " + result.value("description").toString(
                                                result.value("unserializableValue").toString());
    return std::nullopt;
  }
  return result.value("value");
}

bool HeadlessBrowser::Screenshot(const QString& png_path, int timeout_ms) {
  const auto deadline = After(timeout_ms);
  const auto metrics = Call("Page.getLayoutMetrics", {}, deadline);
  if (!metrics) return false;
  const QJsonObject content = metrics->value("cssContentSize").toObject();
  // The clip covers the whole CSS content size, at least 1 × 1, so an empty page still gives a
  // valid clip.
  const QJsonObject clip = {{"x", 0},
                            {"y", 0},
                            {"width", std::max(1.0, content.value("width").toDouble())},
                            {"height", std::max(1.0, content.value("height").toDouble())},
                            {"scale", 1}};
  const auto shot = Call("Page.captureScreenshot",
                         {{"format", "png"}, {"captureBeyondViewport", true}, {"clip", clip}}, deadline);
  if (!shot) return false;
  // Decoding stops at the first bad character. An empty image is treated like a decoding failure.
  const auto decoded = QByteArray::fromBase64Encoding(shot->value("data").toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.isEmpty()) {
    last_error_ = "the screenshot was not base64";
    return false;
  }
  // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves no
  // partial PNG behind.
  QSaveFile file(png_path);
  if (!file.open(QIODevice::WriteOnly) || file.write(decoded.decoded) != decoded.decoded.size() ||
      !file.commit()) {
    last_error_ = QStringLiteral("writing %1: %2").arg(png_path, file.errorString());
    return false;
  }
  return true;
}

QString HeadlessBrowser::Log() const {
  if (!dir_) return {};
  QFile file(dir_->filePath("browser.log"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // The tail is where a failure shows.
  constexpr qint64 kTail = 16 * 1024;
  // Only the last 16 KiB are read, so a long log does not swamp a test's message.
  if (file.size() > kTail) file.seek(file.size() - kTail);
  return QString::fromUtf8(file.readAll());
}

std::optional<QJsonObject> HeadlessBrowser::Call(const QString& method, const QJsonObject& params,
                                                 Clock::time_point deadline, bool on_page) {
  // Once the browser is gone, every call fails at once with the reason it died.
  if (!dead_.isEmpty()) {
    last_error_ = dead_;
    return std::nullopt;
  }
  if (on_page && session_id_.isEmpty()) {
    last_error_ = "no page attached";
    return std::nullopt;
  }
  // Ids start at 1, so an awaited_id_ of 0 means no command is waiting for a reply.
  const int id = next_id_++;
  QJsonObject message{{"id", id}, {"method", method}, {"params", params}};
  if (on_page) message.insert("sessionId", session_id_);
  QByteArray text = QJsonDocument(message).toJson(QJsonDocument::Compact);
  // The pipe protocol ends every message with a NUL byte.
  text.append('\0');
  awaited_id_ = id;
  // Drops any reply left over from an earlier call, so only this id's reply can end the wait.
  reply_.reset();
  if (!Send(text, deadline)) {
    awaited_id_ = 0;
    return std::nullopt;
  }
  while (!reply_ && dead_.isEmpty() && Clock::now() < deadline) Pump(deadline);
  // Cleared before returning, so a reply that arrives late is dropped by Handle instead of
  // answering a later call.
  awaited_id_ = 0;
  if (!reply_) {
    last_error_ = !dead_.isEmpty() ? dead_ : method + " got no reply in time";
    return std::nullopt;
  }
  const QJsonObject reply = *std::exchange(reply_, std::nullopt);
  if (reply.contains("error")) {
    const QJsonObject error = reply.value("error").toObject();
    // The browser's error message and data are joined, and trimmed when the data is empty.
    last_error_ = QStringLiteral("%1 failed: %2 %3")
                      .arg(method, error.value("message").toString(), error.value("data").toString())
                      .trimmed();
    return std::nullopt;
  }
  return reply.value("result").toObject();
}

bool HeadlessBrowser::Send(const QByteArray& message, Clock::time_point deadline) {
  QString error;
  if (WriteAll(to_browser_, message.constData(), static_cast<size_t>(message.size()), deadline, &error)) {
    return true;
  }
  // A timeout leaves the browser usable. Any other write error marks it dead, so later calls fail
  // without waiting.
  if (error.contains("timed out")) {
    last_error_ = error;
  } else {
    MarkDead("the browser is gone (" + error + ")");
    last_error_ = dead_;
  }
  return false;
}

void HeadlessBrowser::Pump(Clock::time_point deadline) {
  if (!dead_.isEmpty()) return;
  pollfd p{from_browser_, POLLIN, 0};
  // Short slices, so a browser that dies while something else holds its pipe open is
  // still noticed at once.
  const int n = poll(&p, 1, std::min(MsLeft(deadline), 100));
  // EINTR only cuts this slice short; any other poll error ends the browser.
  if (n < 0 && errno != EINTR) {
    MarkDead(Errno("poll"));
    return;
  }
  if (n > 0) {
    char buffer[64 * 1024];
    // Drains the pipe until EAGAIN. A read of 0 is end-of-file, meaning the browser closed its
    // end.
    for (;;) {
      const ssize_t got = read(from_browser_, buffer, sizeof buffer);
      if (got > 0) {
        inbox_.append(buffer, got);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got == 0) MarkDead("the browser closed its pipe");
      else if (errno != EAGAIN) MarkDead(Errno("reading from the browser"));
      break;
    }
    // start marks where the next unparsed message begins. scanned_ saves rescanning a long partial
    // message for its NUL. For "A\0BC" with scanned_ 0: "A" is handled, start and scanned_ become
    // 2, then scanned_ becomes 4, and after the removal inbox_ is "BC" with scanned_ 2.
    qsizetype start = 0;
    for (;;) {
      const qsizetype end = inbox_.indexOf('\0', scanned_);
      if (end < 0) {
        scanned_ = inbox_.size();
        break;
      }
      QJsonParseError parse_error;
      // Parses in place, without copying the message. Text that is not a JSON object is skipped.
      const QJsonDocument doc =
          QJsonDocument::fromJson(QByteArray::fromRawData(inbox_.constData() + start, end - start), &parse_error);
      if (doc.isObject()) Handle(doc.object());
      start = end + 1;
      scanned_ = start;
    }
    inbox_.remove(0, start);
    scanned_ -= start;
  }
  // Checked even when nothing arrived, so a browser that exits without closing the pipe is still
  // noticed.
  if (Exited()) MarkDead("the browser exited (see its log)");
}

void HeadlessBrowser::Handle(const QJsonObject& message) {
  // Replies carry an id; events carry a method.
  if (message.contains("id")) {
    if (message.value("id").toInt() == awaited_id_) reply_ = message;
    return;  // A reply nobody waits for any more (it timed out).
  }
  const QString method = message.value("method").toString();
  const QJsonObject params = message.value("params").toObject();
  // The page's session being detached ends a Load the same way a crash does.
  if (method == "Target.detachedFromTarget" && params.value("sessionId").toString() == session_id_) {
    page_crashed_ = true;
    return;
  }
  // Events before a session exists, or from other sessions, are ignored.
  if (session_id_.isEmpty() || message.value("sessionId").toString() != session_id_) return;
  HandleEvent(method, params);
}

void HeadlessBrowser::HandleEvent(const QString& method, const QJsonObject& params) {
  if (method == "Runtime.consoleAPICalled") {
    const QString type = params.value("type").toString();
    // Only console.error and console.assert count as errors; log, warn and info calls are dropped.
    if (type != "error" && type != "assert") return;
    QStringList parts;
    for (const QJsonValue& arg : params.value("args").toArray()) parts << ArgText(arg.toObject());
    const QJsonObject top =
        params.value("stackTrace").toObject().value("callFrames").toArray().first().toObject();
    console_errors_ << QStringLiteral("console.%1: %2%3")
                           .arg(type, parts.join(' '), Where(top.value("url").toString(), top.value("lineNumber")));
  } else if (method == "Runtime.exceptionThrown") {
    const QJsonObject details = params.value("exceptionDetails").toObject();
    QString text = details.value("text").toString();
    const QString description = details.value("exception").toObject().value("description").toString();
    if (!description.isEmpty()) text += " " + description;
    console_errors_ << text + Where(details.value("url").toString(), details.value("lineNumber"));
  } else if (method == "Log.entryAdded") {
    const QJsonObject entry = params.value("entry").toObject();
    if (entry.value("level").toString() != "error") return;
    console_errors_ << QStringLiteral("%1: %2%3")
                           .arg(entry.value("source").toString(), entry.value("text").toString(),
                                Where(entry.value("url").toString(), QJsonValue()));
  } else if (method == "Page.lifecycleEvent") {
    // Only the main frame's load counts; its frame id is the target id. The loader id ties the
    // event to one navigation.
    if (params.value("name").toString() == "load" && params.value("frameId").toString() == target_id_) {
      loaded_loaders_.insert(params.value("loaderId").toString());
    }
  } else if (method == "Network.responseReceived") {
    if (params.value("type").toString() != "Document") return;
    const QJsonObject response = params.value("response").toObject();
    const QString scheme = QUrl(response.value("url").toString()).scheme();
    if (scheme == "http" || scheme == "https") {
      statuses_.insert(params.value("loaderId").toString(), response.value("status").toInt());
    }
  } else if (method == "Inspector.targetCrashed") {
    page_crashed_ = true;
  }
}

bool HeadlessBrowser::Exited() {
  if (exited_ || pid_ <= 0) return exited_;
  // Left a zombie, so its pid (its group's id) is not reused before Stop kills the group.
  siginfo_t info{};
  // WNOWAIT leaves the child unreaped. info starts zeroed, so with WNOHANG a child that is still
  // running leaves si_pid at 0.
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
    exited_ = info.si_pid == pid_;
  } else if (errno == ECHILD) {
    // ECHILD means there is no such child to wait for, so it counts as exited. The result is
    // cached in exited_.
    exited_ = true;
  }
  return exited_;
}

void HeadlessBrowser::MarkDead(const QString& why) {
  // Keeps the first reason, since later failures usually follow from it.
  if (dead_.isEmpty()) dead_ = why;
}

void HeadlessBrowser::Stop() {
  // A pid of 0 means the browser never started, so there is no process to stop.
  if (pid_ <= 0) return;
  if (!Exited()) {
    // Browser.close is sent only while the pipe still works, with one second to write it. Its
    // reply is never read.
    if (dead_.isEmpty()) {
      QByteArray close_message = QJsonDocument(QJsonObject{{"id", next_id_++}, {"method", "Browser.close"}})
                                     .toJson(QJsonDocument::Compact);
      close_message.append('\0');
      QString ignored;
      WriteAll(to_browser_, close_message.constData(), static_cast<size_t>(close_message.size()), After(1000),
               &ignored);
    }
    // Keep draining its pipe so it never blocks on a write while closing.
    const auto deadline = After(5000);
    while (!Exited() && Clock::now() < deadline) {
      if (from_browser_ >= 0) {
        pollfd p{from_browser_, POLLIN, 0};
        if (poll(&p, 1, std::min(MsLeft(deadline), 50)) > 0) {
          char buffer[64 * 1024];
          // On end-of-file the read end is closed, and the loop then just sleeps in 20 ms slices
          // until the exit or the deadline.
          if (read(from_browser_, buffer, sizeof buffer) == 0) {
            close(from_browser_);
            from_browser_ = -1;
          }
        }
      } else {
        poll(nullptr, 0, std::min(MsLeft(deadline), 20));
      }
    }
  }
  // Renderers and helpers left behind share its process group; it is still unreaped,
  // so the group's id is still its own.
  kill(-pid_, SIGKILL);
  // Reaping here also clears the zombie that Exited deliberately left. EINTR only restarts the
  // wait.
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (to_browser_ >= 0) close(to_browser_);
  if (from_browser_ >= 0) close(from_browser_);
  to_browser_ = from_browser_ = -1;
  // Removes the profile and the log with the folder, so Log returns nothing afterwards.
  if (dir_) dir_->remove();
}

}  // namespace cal::test
