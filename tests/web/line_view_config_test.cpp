/*
 * Checks LineViewConfig::Parse on text. A usable file gives a config with defaults filled in, and
 * each unusable one gives no config and an error that names the reason.
 */
#include <gtest/gtest.h>

#include "config/calibration_ini.h"
#include "lineview/line_view_config.h"

namespace cal::lineview {
namespace {

TEST(LineViewConfig, AGoodFileIsReadWithTheStationsLimitsAsDefaults) {
  QString error;
  // A comment line and section headers are allowed. Listen is left out and becomes loopback, and
  // with no Certificate there is no TLS.
  const std::optional<LineViewConfig> config = LineViewConfig::Parse(
      "# the line's server\n[central]\nCentralDB = host=records.line dbname=calibration user=line_view sslmode=verify-full\n"
      "[http]\nPort = 9000\nVLimit_OutUp = 0.3\n",
      error);
  ASSERT_TRUE(config) << error.toStdString();
  EXPECT_EQ(config->central_db, QStringLiteral("host=records.line dbname=calibration user=line_view sslmode=verify-full"));
  EXPECT_EQ(config->listen, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(config->port, 9000);
  EXPECT_FALSE(config->tls());
  // Only the limit given changes; the others keep kDefaultLimits.
  EXPECT_FLOAT_EQ(config->limits[kVLimitOutUp], 0.3f);
  EXPECT_FLOAT_EQ(config->limits[kCLimitOutDn], kDefaultLimits[kCLimitOutDn]);
}

// A file the view cannot use is refused with its reason: it never starts on a guess.
TEST(LineViewConfig, AFileThatCannotBeUsedIsRefusedWithItsReason) {
  // No case has a section header, so keys are read outside any section; reason is a part the error
  // must contain.
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"Port = 8470\n", "CentralDB is missing"},
      {"CentralDB = host=a password=secret\n", "holds a password"},
      {"CentralDB = host=a\nListne = 0.0.0.0\n", "Listne is not a key"},
      {"CentralDB = host=a\nPort = 70000\n", "Port must be a whole number"},
      {"CentralDB = host=a\nListen = 0.0.0.0\n", "off the loopback without TLS"},
      {"CentralDB = host=a\nListen = records.line\n", "must be an IP address"},
      {"CentralDB = host=a\nCertificate = /etc/ssl/certs/x.pem\n", "TLS needs both"},
      {"CentralDB = host=a\nVLimit_OutUp = wide\n", "must be a number"},
      {"CentralDB = host=a\njust words\n", "line 2 is not"},
  };
  for (const auto& c : cases) {
    QString error;
    EXPECT_FALSE(LineViewConfig::Parse(c.text, error)) << c.text;
    EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << c.text << " gave: " << error.toStdString();
  }
  QString error;
  // Listening beyond loopback without TLS, refused above, passes once PlainHttpBeyondLoopback says
  // yes.
  EXPECT_TRUE(LineViewConfig::Parse("CentralDB = host=a\nListen = 0.0.0.0\nPlainHttpBeyondLoopback = yes\n", error))
      << error.toStdString();
}

}  // namespace
}  // namespace cal::lineview
