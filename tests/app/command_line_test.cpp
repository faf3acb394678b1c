/*
 * Checks the start-up helpers through their inputs and results: whether a window can open without
 * a display, how arguments become an exit code, text and a folder, which folder the station uses,
 * when an example Calibration.ini is written, and that the example shipped with the sources parses
 * cleanly. Each test walks a table of cases and labels a failure with its inputs. The file-system
 * tests work in temporary folders, apart from one path in /proc that cannot be created.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "config/calibration_ini.h"

namespace cal {
namespace {

// Over SSH without a display the program says so and ends with 1 instead of Qt's abort.
TEST(CommandLine, AWindowWithoutADisplayIsToldNotAborted) {
  // Each case gives the platform, display and wayland values passed to DisplayMissing and whether
  // a message is expected.
  const struct {
    const char* platform;
    const char* display;
    const char* wayland;
    bool missing;
  } cases[] = {
      {"", "", "", true},           {"", ":0", "", false},         {"", "", "wayland-0", false},
      {"xcb", "", "wayland-0", true}, {"xcb", ":1", "", false},     {"wayland", "", "", true},
      {"wayland", "", "wayland-0", false}, {"offscreen", "", "", false}, {"minimal", "", "", false},
  };
  // The cases show the rule: with no platform named, either a display or a wayland value is
  // enough; xcb needs a display, and a wayland value alone does not help it; wayland needs a
  // wayland value; offscreen and minimal never need either.
  for (const auto& c : cases) {
    const QString told = DisplayMissing(QLatin1String(c.platform), QLatin1String(c.display), QLatin1String(c.wayland));
    // Any non-empty text means a missing display is reported.
    EXPECT_EQ(!told.isEmpty(), c.missing) << c.platform << " " << c.display << " " << c.wayland;
    if (c.missing) {
      EXPECT_TRUE(told.contains(u"needs a display")) << told.toStdString();
    }
  }
}

TEST(CommandLine, HelpVersionFolderAndUnknownOptions) {
  // An exit code of none means the program goes on to run; 0 means it printed something and ends;
  // 2 means the arguments were refused.
  const struct {
    QStringList arguments;
    std::optional<int> exit_code;
    const char* output_starts;  // or the error's, for a refusal
    const char* folder;
  } cases[] = {
      {{"kvr-calibration"}, std::nullopt, "", ""},
      {{"kvr-calibration", "--version"}, 0, "kvr-calibration " CAL_VERSION "\n", ""},
      {{"kvr-calibration", "-v"}, 0, "kvr-calibration " CAL_VERSION "\n", ""},
      {{"kvr-calibration", "--help"}, 0, "Usage: kvr-calibration [options]", ""},
      {{"kvr-calibration", "--folder", "/srv/line1"}, std::nullopt, "", "/srv/line1"},
      {{"kvr-calibration", "--folder=/srv/line 2"}, std::nullopt, "", "/srv/line 2"},
      {{"kvr-calibration", "--fast"}, 2, "Unknown option 'fast'.", ""},
      {{"kvr-calibration", "stray"}, 2, "Unknown argument: stray", ""},
      {{"kvr-calibration", "--folder"}, 2, "Missing value after '--folder'.", ""},
  };
  for (const auto& c : cases) {
    const CommandLine line = ParseCommandLine(c.arguments);
    const std::string what = c.arguments.join(u' ').toStdString();
    EXPECT_EQ(line.exit_code, c.exit_code) << what;
    // A refusal is checked against the error text and anything else against the output.
    const QString& told = line.exit_code == 2 ? line.error : line.output;
    const QString starts = QString::fromUtf8(c.output_starts);
    // An empty expected prefix requires the text to be empty, so a normal run prints nothing.
    EXPECT_TRUE(starts.isEmpty() ? told.isEmpty() : told.startsWith(starts)) << what << ": " << told.toStdString();
    if (line.exit_code == 2) {
      EXPECT_TRUE(line.error.contains(u"--folder <DIR>")) << what;  // the help follows
    }
    // The folder is set only by --folder, given either as a separate argument or after "=", and a
    // space inside the value is kept.
    EXPECT_EQ(line.folder, QLatin1String(c.folder)) << what;
  }
}

TEST(CommandLine, TheStationFolderIsTheOneGivenTheBuildsOrTheSharedOne) {
  // Two distinct temporary folders stand for a build folder and the folder holding the binary.
  QTemporaryDir build;
  QTemporaryDir bin;
  const QString shared = QStringLiteral("/var/lib/kvr-calibration");
  // A folder named on the command line wins over every other choice.
  EXPECT_EQ(ChooseStationFolder(QStringLiteral("/srv/line1"), bin.path(), bin.path(), shared), u"/srv/line1");
  // A candidate folder that differs from the binary's folder is taken as a build run, and it is
  // used.
  EXPECT_EQ(ChooseStationFolder({}, build.path(), bin.path(), shared), build.path());  // run from a build
  // A candidate equal to the binary's folder means an installed program, which uses the shared
  // folder.
  EXPECT_EQ(ChooseStationFolder({}, bin.path(), bin.path(), shared), shared);          // installed
  // A trailing "/." still names the binary's folder, so the comparison is on the folders
  // themselves and not on the strings.
  EXPECT_EQ(ChooseStationFolder({}, bin.path() + QStringLiteral("/."), bin.path(), shared), shared);
}

TEST(CommandLine, AFolderWithoutAnIniGetsTheExampleAndAnExistingOneIsNeverWritten) {
  QTemporaryDir folder;
  QString error;
  // The first call creates Calibration.ini in the folder and returns its path.
  const QString path = WriteExampleIni(folder.path(), "; example\r\n", &error);
  EXPECT_EQ(path, QDir(folder.path()).filePath(QStringLiteral("Calibration.ini")));
  QFile ini(path);
  // The file is overwritten with a real setting so the second call can be shown to leave it alone.
  ASSERT_TRUE(ini.open(QIODevice::ReadWrite | QIODevice::Truncate));
  ini.write("COM1 = /dev/ttyUSB0\r\n");
  ini.close();
  // An existing file gives an empty path and no error: finding one is not a failure.
  EXPECT_TRUE(WriteExampleIni(folder.path(), "; example\r\n", &error).isEmpty());
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  EXPECT_EQ(ini.readAll(), QByteArray("COM1 = /dev/ttyUSB0\r\n"));
  EXPECT_TRUE(error.isEmpty());
  // A folder that cannot be written is told.
  EXPECT_TRUE(WriteExampleIni(QStringLiteral("/proc/no-such-folder"), "x", &error).isEmpty());
  // A folder that cannot be created gives an empty path, and the reason goes into `error`.
  EXPECT_TRUE(error.contains(u"could not be written")) << error.toStdString();
}

// The example the package ships and a new folder gets: every key, commented, no comma on a
// line; read as it is it sets nothing, and with its keys uncommented each is taken.
TEST(ExampleIni, NamesEveryKeyCommentedAndEachReadsBack) {
  // The example is read from the source tree, so the test checks the file that is packaged.
  QFile file(QStringLiteral(CAL_SOURCE_DIR "/packaging/Calibration.ini.example"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray example = file.readAll();
  QByteArray uncommented;
  for (const QByteArray& line : example.split('\n')) {
    // Commas are refused on every line, blank ones included.
    EXPECT_FALSE(line.contains(',')) << line.toStdString();
    EXPECT_TRUE(line.isEmpty() || line.startsWith(';')) << line.toStdString();
    // Dropping the leading ';' turns a commented key back into a line the parser reads.
    const QByteArray key = line.mid(1);
    // Only lines whose ';' is directly followed by text are keys; "; " starts prose. Keys are
    // joined with CRLF line ends.
    if (!key.isEmpty() && key[0] != ' ') uncommented += key + "\r\n";  // ";Key = value"
  }
  // As shipped, every line is a comment, so parsing gives no warnings and rejects no key.
  const ConfigReadResult as_shipped = ParseCalibrationIni(example);
  EXPECT_TRUE(as_shipped.warnings.isEmpty()) << as_shipped.warnings.join(u' ').toStdString();
  EXPECT_TRUE(as_shipped.rejected_keys.isEmpty());
  const ConfigReadResult read = ParseCalibrationIni(uncommented);
  EXPECT_TRUE(read.warnings.isEmpty()) << read.warnings.join(u' ').toStdString();
  EXPECT_TRUE(read.rejected_keys.isEmpty()) << read.rejected_keys.join(u' ').toStdString();
  // Every key the configuration knows, plus each limit key, must appear at the start of a line in
  // the uncommented text.
  QStringList keys = {"Calibr_Cycle", "COM1", "COM2", "COM3", "COM4", "MeterModel", "MeterSerial", "MeterCalDue",
                      "ShuntOhms", "ShuntUncertainty", "ShuntId", "ShuntCalDue", "DecisionRule", "AsFound", "Equipment", "TestedBy",
                      "ConfirmWiring",
                      "CentralDB", "StationName"};
  for (const char* key : kLimitKeys) keys << QLatin1String(key);
  // A key at the very start of the text has no newline before it, hence the second test.
  for (const QString& key : keys) EXPECT_TRUE(uncommented.contains(("\n" + key).toLatin1()) || uncommented.startsWith(key.toLatin1())) << key.toStdString();
  // These values are the ones the example writes after its keys, so the uncommented example really
  // sets them.
  EXPECT_EQ(read.config.port_devices[0], u"/dev/ttyUSB0");
  EXPECT_EQ(read.config.meter_cal_due, QDate(2027, 1, 31));
  EXPECT_EQ(read.config.limits[0], 0.12f);
  EXPECT_EQ(read.config.station_name, u"Line1-A");
}

}  // namespace
}  // namespace cal
