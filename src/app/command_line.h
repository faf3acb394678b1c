#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace cal {

// What the command line asks for. Parsed before the window system is touched, so --help,
// --version and --support-bundle answer without a display.
struct CommandLine {
  std::optional<int> exit_code;  // set: print `output` (or `error`) and end with it
  QString output;                // for standard output
  QString error;                 // for standard error
  QString folder;                // --folder DIR; empty when not given
  bool training = false;         // --training: on the virtual bench, in a folder of its own
  QString support_bundle;        // --support-bundle FILE: write it for the station folder and end
};
CommandLine ParseCommandLine(const QStringList& arguments);

// Why the window cannot open in this environment (no display to show it on, as over SSH):
// the text to print before ending with status 1; empty when a window platform is at hand
// (a display named, or QT_QPA_PLATFORM naming a platform that needs none).
QString DisplayMissing(const QString& qpa_platform, const QString& display, const QString& wayland_display);

// The folder the station keeps Calibration.ini, its records, Reports/ and Backups/ in: the one
// given; else the program's own folder when it does not run from the installed prefix (a
// build, as scripts/run.sh starts it); else the shared station folder the package makes.
QString ChooseStationFolder(const QString& given, const QString& program_folder, const QString& installed_bindir,
                            const QString& shared_folder);

// Writes the commented example Calibration.ini into a folder that has none; an existing file
// is never touched. The path written, or empty when the folder already had one; `error`
// says why nothing could be written.
QString WriteExampleIni(const QString& folder, const QByteArray& example, QString* error);

}  // namespace cal
