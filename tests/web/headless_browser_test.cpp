/*
 * Drives HeadlessBrowser against pages written as local files to a temporary folder, checking
 * Load, Evaluate, Screenshot, the collection of console errors, and how the browser behaves once
 * its process is gone. Each test gets a fresh browser from SetUp. SetUp skips the test when the
 * browser program is missing and fails it when the browser is unavailable for any other reason.
 * Pages are written with Write and loaded by their file URL. Failed expectations print the
 * browser's error, log or collected errors to show why.
 */
#include "web/headless_browser.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QUrl>
#include <chrono>

namespace cal::test {
namespace {

class HeadlessBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pages_.isValid());
    browser_ = std::make_unique<HeadlessBrowser>();
    if (browser_->program_missing()) GTEST_SKIP() << browser_->unavailable().toStdString();
    ASSERT_TRUE(browser_->unavailable().isEmpty()) << browser_->unavailable().toStdString();
  }

  QString Write(const QString& name, const QString& html) {
    QFile file(pages_.filePath(name));
    // ASSERT cannot be used in a function that returns a value, so a failed open is recorded as a
    // test failure and the URL is returned all the same.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(html.toUtf8());
    // This is a file URL, so the browser loads it with no server, and Load reports status 0 for
    // it.
    return QUrl::fromLocalFile(file.fileName()).toString();
  }

  static bool HasError(const QStringList& errors, const QString& part) {
    // QStringList::filter matches substrings, case-sensitive, so this is true when any entry
    // contains part, as "Error: boom" inside a longer message.
    return !errors.filter(part).isEmpty();
  }

  QTemporaryDir pages_;
  std::unique_ptr<HeadlessBrowser> browser_;
};

// Joins a list one entry per line, for failure messages.
std::string Text(const QStringList& list) { return list.join("\n").toStdString(); }

TEST_F(HeadlessBrowserTest, CleanPageLoadsEvaluatesAndShootsAPng) {
  // Taller than the viewport: the shot must hold the whole page.
  const QString url = Write("clean.html",
                            "<!doctype html><html><head><title>Line view</title></head>"
                            "<body style='margin:0'><div style='height:2000px;background:#36c'>ok</div>"
                            "</body></html>");
  const HeadlessBrowser::Page page = browser_->Load(url);
  ASSERT_TRUE(page.loaded) << page.error.toStdString() << "\n" << browser_->Log().toStdString();
  EXPECT_TRUE(page.error.isEmpty());
  // A page read from a file has no HTTP status; 0 is what Load reports for it.
  EXPECT_EQ(page.status, 0);
  EXPECT_TRUE(page.console_errors.isEmpty()) << Text(page.console_errors);
  EXPECT_TRUE(browser_->ConsoleErrors().isEmpty());

  const auto title = browser_->Evaluate("document.title");
  ASSERT_TRUE(title) << browser_->last_error().toStdString();
  EXPECT_EQ(title->toString(), "Line view");
  const auto size = browser_->Evaluate("[innerWidth, innerHeight]");
  ASSERT_TRUE(size) << browser_->last_error().toStdString();
  // The viewport is 1366 by 768; the screenshot below keeps this width but not this height.
  EXPECT_EQ(size->toArray().at(0).toInt(), 1366);
  EXPECT_EQ(size->toArray().at(1).toInt(), 768);

  const QString png = pages_.filePath("clean.png");
  ASSERT_TRUE(browser_->Screenshot(png)) << browser_->last_error().toStdString();
  QFile file(png);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  // This is the eight-byte PNG signature; more than 1000 bytes rules out an empty image.
  EXPECT_TRUE(bytes.startsWith("\x89PNG\r\n\x1a\n"));
  EXPECT_GT(bytes.size(), 1000);
  // The IHDR chunk's height: the full 2000 px page, not the 768 px viewport.
  ASSERT_GE(bytes.size(), 24);
  // The byte goes through unsigned char first, so a byte of 0x80 or more is not sign-extended into
  // the high bits before the shifts.
  const auto byte = [&](int i) { return static_cast<quint32>(static_cast<unsigned char>(bytes[i])); };
  // Bytes 16 to 19 follow the signature (8 bytes), the chunk length (4) and the type IHDR (4), and
  // hold the width big-endian: 1366 is 00 00 05 56.
  EXPECT_EQ(byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19), 1366u);
  EXPECT_EQ(byte(20) << 24 | byte(21) << 16 | byte(22) << 8 | byte(23), 2000u);
}

TEST_F(HeadlessBrowserTest, ConsoleErrorsThrownExceptionsAndMissingImagesAreReported) {
  const QString url = Write("broken.html",
                            "<!doctype html><html><head><title>Broken</title></head><body>"
                            "<img src='missing.png'>"
                            "<script>console.error('x', 42); console.log('not an error');</script>"
                            "<script>throw new Error('boom');</script>"
                            "</body></html>");
  const HeadlessBrowser::Page page = browser_->Load(url);
  ASSERT_TRUE(page.loaded) << page.error.toStdString();
  // console.error's arguments are expected joined by spaces after a "console.error: " prefix. The
  // uncaught throw and the failed image load count as errors, console.log does not: three in all.
  EXPECT_TRUE(HasError(page.console_errors, "console.error: x 42")) << Text(page.console_errors);
  EXPECT_TRUE(HasError(page.console_errors, "Error: boom")) << Text(page.console_errors);
  EXPECT_TRUE(HasError(page.console_errors, "missing.png")) << Text(page.console_errors);
  EXPECT_FALSE(HasError(page.console_errors, "not an error")) << Text(page.console_errors);
  EXPECT_EQ(page.console_errors.size(), 3) << Text(page.console_errors);

  // Errors after the load are still collected; a new load starts afresh.
  ASSERT_TRUE(browser_->Evaluate("setTimeout(() => console.assert(false, 'late'), 0); "
                                 "new Promise(r => setTimeout(() => r(true), 50))"));
  // The assert fires only after the expression has returned; the 50 ms promise that Evaluate
  // awaits keeps the call open until then, so the error is already in ConsoleErrors.
  EXPECT_TRUE(HasError(browser_->ConsoleErrors(), "console.assert: late")) << Text(browser_->ConsoleErrors());
  // A new Load of a clean page reports no errors, so the list gathered on the broken page does not
  // carry over.
  const HeadlessBrowser::Page clean = browser_->Load(Write("clean.html", "<title>Clean</title>"));
  ASSERT_TRUE(clean.loaded) << clean.error.toStdString();
  EXPECT_TRUE(clean.console_errors.isEmpty()) << Text(clean.console_errors);
}

TEST_F(HeadlessBrowserTest, EvaluateAwaitsPromisesAndReportsThrows) {
  const QString url = Write("later.html",
                            "<!doctype html><html><body><p id='state'>waiting</p><script>"
                            "setTimeout(() => { document.getElementById('state').textContent = 'changed'; }, 200);"
                            "</script></body></html>");
  ASSERT_TRUE(browser_->Load(url).loaded);
  // The page may have changed before the observer watches: then there is nothing to await.
  const auto changed = browser_->Evaluate(
      "document.getElementById('state').textContent === 'changed' || new Promise(r => new "
      "MutationObserver(() => r(true)).observe(document.body, {subtree:true, childList:true, "
      "characterData:true}))");
  // The || gives true at once if the text has already changed, and otherwise a promise that the
  // first DOM mutation resolves; Evaluate awaits it either way and returns the JSON value true.
  ASSERT_TRUE(changed) << browser_->last_error().toStdString();
  EXPECT_EQ(*changed, QJsonValue(true));
  EXPECT_EQ(browser_->Evaluate("document.getElementById('state').textContent")->toString(), "changed");

  // A promise resolving to an object comes back as a QJsonObject.
  const auto later = browser_->Evaluate("new Promise(r => setTimeout(() => r({n: 42}), 100))");
  ASSERT_TRUE(later) << browser_->last_error().toStdString();
  EXPECT_EQ(later->toObject().value("n").toInt(), 42);

  // A rejected promise and a ReferenceError both give no value, and last_error carries the message
  // or the missing name.
  EXPECT_FALSE(browser_->Evaluate("Promise.reject(new Error('refused'))"));
  EXPECT_TRUE(browser_->last_error().contains("refused")) << browser_->last_error().toStdString();
  EXPECT_FALSE(browser_->Evaluate("no_such_name.x"));
  EXPECT_TRUE(browser_->last_error().contains("no_such_name")) << browser_->last_error().toStdString();

  const auto started = std::chrono::steady_clock::now();
  // A promise that never settles ends at the 300 ms timeout given as the second argument, well
  // inside 2 s.
  EXPECT_FALSE(browser_->Evaluate("new Promise(() => {})", 300));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  // The late reply of the abandoned call does not answer the next one.
  const auto next = browser_->Evaluate("6 * 7");
  // This fresh expression must get its own 42, not the late reply of the abandoned call.
  ASSERT_TRUE(next) << browser_->last_error().toStdString();
  EXPECT_EQ(next->toInt(), 42);
}

TEST_F(HeadlessBrowserTest, ABrowserKilledFromOutsideFailsTheNextLoadAtOnce) {
  ASSERT_TRUE(browser_->Load(Write("a.html", "<title>A</title>")).loaded);
  ASSERT_GT(browser_->pid(), 0);
  // SIGKILL ends the browser at once; the next Load must find it gone rather than wait out a
  // reply, hence the time bound below.
  ASSERT_EQ(kill(browser_->pid(), SIGKILL), 0);

  const auto started = std::chrono::steady_clock::now();
  const HeadlessBrowser::Page page = browser_->Load(Write("b.html", "<title>B</title>"));
  EXPECT_FALSE(page.loaded);
  EXPECT_FALSE(page.error.isEmpty());
  EXPECT_FALSE(browser_->Evaluate("1"));
  EXPECT_FALSE(browser_->Screenshot(pages_.filePath("b.png")));
  // A failed Screenshot leaves no file behind.
  EXPECT_FALSE(QFile::exists(pages_.filePath("b.png")));
  browser_.reset();
  // The bound covers the failing calls and the destruction of the browser together.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

}  // namespace
}  // namespace cal::test
