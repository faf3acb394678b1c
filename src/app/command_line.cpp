/*
 * Turns the program's arguments into a CommandLine and makes the start-up decisions around it:
 * which folder the station uses, whether to write a first example Calibration.ini, and whether a
 * window can be shown at all. ParseCommandLine does not act on what it finds. For help, version or
 * a bad argument it only fills output or error and an exit code, and the caller acts on them. The
 * other three functions take paths and environment values as arguments instead of reading them
 * themselves.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "config/calibration_ini.h"

namespace cal {

// Each refusal returns at once with exit code 2 and the help text appended. Help wins over version
// when both are given, and the folder, training and bundle fields are filled in every accepted
// case.
CommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Calibration station for KVR programmable DC power supplies: a wizard that writes, recalibrates and "
                     "verifies one unit at a time against a reference meter and prints its report."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help and ends."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Shows the program's version and ends."));
  const QCommandLineOption folder(
      QStringLiteral("folder"),
      QStringLiteral("The station folder: Calibration.ini, the records Calibration.dt, Reports/ and Backups/ (default: "
                     "the program's own folder in a build, the shared station folder when installed)."),
      QStringLiteral("DIR"));
  const QCommandLineOption training(
      QStringLiteral("training"),
      QStringLiteral("Practice without hardware: the station on a virtual supply and meter, in a folder of its own "
                     "(~/.local/share/kvr-calibration/training, or --folder), never the line's records; its reports "
                     "are marked TRAINING."));
  const QCommandLineOption support_bundle(
      QStringLiteral("support-bundle"),
      QStringLiteral("Writes FILE (a .tar.gz) for whoever helps with a problem: the last days' trace and log, "
                     "Calibration.ini without its passwords, the newest reports and the station's facts (never the "
                     "records file nor a password), then ends. Needs no display; a station may go on running."),
      QStringLiteral("FILE"));
  parser.addOptions({help, version, folder, training, support_bundle});
  CommandLine line;
  const QString name = QStringLiteral("kvr-calibration");
  // The installed program's name, whatever the file started is called (and before there is an
  // application object to ask).
  QString help_text = parser.helpText();
  help_text.replace(0, help_text.indexOf(u'\n'), QStringLiteral("Usage: %1 [options]").arg(name));
  if (!parser.parse(arguments)) {
    line.error = parser.errorText() + QLatin1Char('\n') + help_text;
    line.exit_code = 2;
    return line;
  }
  if (!parser.positionalArguments().isEmpty()) {
    line.error = QStringLiteral("Unknown argument: %1\n").arg(parser.positionalArguments().join(u' ')) + help_text;
    line.exit_code = 2;
    return line;
  }
  // An empty value is refused because an empty support_bundle in the result would read the same as
  // the option not being given.
  if (parser.isSet(support_bundle) && parser.value(support_bundle).isEmpty()) {
    line.error = QStringLiteral("--support-bundle needs the name of the file to write\n") + help_text;
    line.exit_code = 2;
    return line;
  }
  if (parser.isSet(help)) {
    line.output = help_text;
    line.exit_code = 0;
  } else if (parser.isSet(version)) {
    line.output = QStringLiteral("%1 %2\n").arg(name, QStringLiteral(CAL_VERSION));
    line.exit_code = 0;
  }
  // An option that was not given yields an empty value, so an empty folder leaves the choice to
  // ChooseStationFolder.
  line.folder = parser.value(folder);
  line.training = parser.isSet(training);
  line.support_bundle = parser.value(support_bundle);
  return line;
}

// A given folder always wins and is made absolute. Otherwise both paths are resolved through
// symlinks, and the shared folder is chosen only when they name the same existing directory. For
// example, a program in /usr/bin with /usr/bin as its bindir gets the shared folder, while a build
// tree keeps its own folder. If the program folder does not exist, it resolves to empty and is
// returned as given.
QString ChooseStationFolder(const QString& given, const QString& program_folder, const QString& installed_bindir,
                            const QString& shared_folder) {
  if (!given.isEmpty()) return QDir(given).absolutePath();
  const QString program = QFileInfo(program_folder).canonicalFilePath();
  const QString installed = QFileInfo(installed_bindir).canonicalFilePath();
  if (program.isEmpty() || program != installed) return program_folder;
  return shared_folder;
}

// Returns the path only when this call made the file. An empty result means either that the file
// already existed (error untouched) or that writing failed (error set).
QString WriteExampleIni(const QString& folder, const QByteArray& example, QString* error) {
  const QString path = QDir(folder).filePath(QLatin1String(kIniFileName));
  if (QFileInfo::exists(path)) return {};
  QFile file(path);
  // NewOnly: a file made meanwhile by another start is never overwritten.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(example) != example.size() || !file.flush()) {
    if (error != nullptr) *error = QStringLiteral("%1 could not be written: %2").arg(path, file.errorString());
    // A partly written file is removed, so the next start does not take it for a real
    // configuration.
    if (file.isOpen()) file.remove();
    return {};
  }
  return path;
}

// An empty result means a window can open. Only the platform name before the first ':' counts, so
// "offscreen:configfile=..." needs no display. xcb needs DISPLAY, wayland* needs WAYLAND_DISPLAY,
// and with no platform set either one is enough.
QString DisplayMissing(const QString& qpa_platform, const QString& display, const QString& wayland_display) {
  const QString platform = qpa_platform.section(u':', 0, 0).trimmed();
  const bool needs_x = platform.isEmpty() || platform == u"xcb";
  const bool needs_wayland = platform.startsWith(u"wayland");
  if ((needs_x && (!display.isEmpty() || (platform.isEmpty() && !wayland_display.isEmpty()))) ||
      (needs_wayland && !wayland_display.isEmpty()) || (!needs_x && !needs_wayland)) {
    return {};
  }
  return QStringLiteral("kvr-calibration: the station's window needs a display, and none is set (neither DISPLAY nor "
                        "WAYLAND_DISPLAY): start it on the line PC's desktop, or over SSH with X forwarding (ssh -X). "
                        "--help and --version work without one.\n");
}

}  // namespace cal
