// kvr-line-view: a read-only view of a line's central records for a browser.
#include <signal.h>

#include <QCommandLineParser>
#include <QGuiApplication>
#include <cstdio>
#include <thread>

#include "lineview/line_view_server.h"

int main(int argc, char* argv[]) {
  // A service has no display: the report's fonts are measured off screen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The signals that end the service are taken by a thread of their own, not by whichever
  // thread they hit.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  signal(SIGPIPE, SIG_IGN);

  QGuiApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("kvr-line-view"));
  QCoreApplication::setApplicationVersion(QStringLiteral(CAL_VERSION));
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("A read-only view of a KVR line's central calibration records for a browser: the line now, "
                     "yields, test points, reference recall and each unit's history and report."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption config_option(QStringLiteral("config"), QStringLiteral("The configuration file (default %1).")
                                                                      .arg(QLatin1String(cal::lineview::LineViewConfig::kDefaultPath)),
                                         QStringLiteral("file"), QLatin1String(cal::lineview::LineViewConfig::kDefaultPath));
  parser.addOption(config_option);
  if (!parser.parse(app.arguments())) {
    std::fprintf(stderr, "kvr-line-view: %s\n", qPrintable(parser.errorText()));
    return 2;
  }
  if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
  if (parser.isSet(QStringLiteral("version"))) {
    std::printf("kvr-line-view %s\n", CAL_VERSION);
    return 0;
  }
  QString error;
  std::optional<cal::lineview::LineViewConfig> config =
      cal::lineview::LineViewConfig::Read(parser.value(config_option), error);
  if (!config) {
    std::fprintf(stderr, "kvr-line-view: %s\n", qPrintable(error));
    return 1;
  }
  cal::lineview::LineViewServer server(*config);
  if (!server.Bind(error)) {
    std::fprintf(stderr, "kvr-line-view: %s\n", qPrintable(error));
    return 1;
  }
  std::printf("kvr-line-view: listening on %s://%s:%d\n", config->tls() ? "https" : "http",
              qPrintable(config->listen.contains(u':') ? QStringLiteral("[%1]").arg(config->listen) : config->listen),
              server.port());
  std::fflush(stdout);
  std::thread ender([&server, ending] {
    int signal_number = 0;
    sigwait(&ending, &signal_number);
    server.Stop();
  });
  const bool served = server.Run();
  // Ends the signal thread if the server stopped by itself.
  pthread_kill(ender.native_handle(), SIGTERM);
  ender.join();
  return served ? 0 : 1;
}
