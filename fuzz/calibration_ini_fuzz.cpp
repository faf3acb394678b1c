// The Calibration.ini reader on any file contents: no crash or hang, and what it keeps
// stays within what the station can use.
#include <QLoggingCategory>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "config/calibration_ini.h"
#include "fuzz_check.h"

using namespace cal;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refused values are logged; thousands of lines a second would only slow the run.
  QLoggingCategory::setFilterRules(QStringLiteral("cal.*=false"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray contents(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const ConfigReadResult read = ParseCalibrationIni(contents);

  for (const float limit : read.config.limits) FUZZ_CHECK(std::isfinite(limit));
  for (const QString& device : read.config.port_devices) FUZZ_CHECK(device == device.trimmed());
  for (int port = 1; port <= 4; ++port) FUZZ_CHECK(!read.config.DeviceOf(port).isEmpty());
  for (qsizetype i = 0; i < read.rejected_keys.size(); ++i) {
    const QString& key = read.rejected_keys[i];
    FUZZ_CHECK(read.rejected_keys.indexOf(key) == i);
    FUZZ_CHECK(key == u"Calibr_Cycle" ||
               std::any_of(kLimitKeys.begin(), kLimitKeys.end(),
                           [&](const char* k) { return key == QLatin1String(k); }));
  }

  for (const QString& record : SplitIniRecords(QString::fromLatin1(contents))) {
    FUZZ_CHECK(!record.contains(u'\r') && !record.contains(u'\n'));
  }
  return 0;
}
