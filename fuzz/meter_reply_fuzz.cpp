// The meter's reply reading on up to four replies (split at '|'), taken as the query takes
// its four attempts: no crash, and a reading is a magnitude or "nothing came".
#include <cmath>
#include <cstdint>

#include "base/number_rules.h"
#include "calibration/meter_link.h"
#include "fuzz_check.h"

using namespace cal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray replies(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  MeterLink::Reading reading;
  int attempt = 0;
  for (const QByteArray& reply : replies.split('|')) {
    if (attempt++ == 4) break;
    const MeterLink::Reading earlier = reading;
    reading = MeterLink::ReadReply(reply, earlier);
    FUZZ_CHECK(!std::isnan(reading.value));
    const QByteArray text = reply.trimmed();
    if (text.isEmpty()) {
      FUZZ_CHECK(reading.value == -1.0f && !reading.has_exponent);
    } else if (LeadingNumber(QString::fromLatin1(text))) {
      FUZZ_CHECK(reading.value >= 0.0f);
      FUZZ_CHECK(reading.has_exponent == (text.contains('E') || text.contains('e')));
    } else {
      FUZZ_CHECK(reading.value == earlier.value && reading.has_exponent == earlier.has_exponent);
    }
    if (reading.value > 0.0f) break;
  }
  return 0;
}
