// Every supply reply parser on any reply text: no crash, and what each accepts has the
// shape the station relies on.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>

#include "fuzz_check.h"
#include "link/supply_commands.h"

using namespace cal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string earlier_bytes = input.ConsumeRandomLengthString(16);
  const std::string reply_bytes = input.ConsumeRemainingBytesAsString();
  // As the link hands replies over: one character per byte.
  const QString reply =
      QString::fromLatin1(reply_bytes.data(), static_cast<qsizetype>(reply_bytes.size()));

  if (const std::optional<Rating> rating = SupplyCommands::ParseRating(reply)) {
    FUZZ_CHECK(reply.mid(7, 2) == u"OK");
    // Three digits of '0' to ':' each: at most 111.0 V and 11.10 A.
    FUZZ_CHECK(rating->volts >= 0.0f && rating->volts <= 111.0f);
    FUZZ_CHECK(rating->amps >= 0.0f && rating->amps <= 11.1f);
  }

  const float volts = SupplyCommands::DisplayValue(reply, false);
  const float amps = SupplyCommands::DisplayValue(reply, true);
  FUZZ_CHECK(!std::isnan(volts) && !std::isnan(amps));
  if (SupplyCommands::ValidDisplay(reply)) {
    FUZZ_CHECK(reply.size() >= 12 && reply.mid(10, 2) == u"OK");
    FUZZ_CHECK(volts == static_cast<float>(reply.left(4).toInt()) / 100.0f);
    FUZZ_CHECK(amps == static_cast<float>(reply.mid(4, 4).toInt()) / 1000.0f);
  }

  if (SupplyCommands::WellFormedSerialRow(reply)) {
    QString serial;
    SupplyCommands::AppendSerialCells(serial, QStringView(reply).left(8));
    FUZZ_CHECK(serial.size() <= 4);
    for (const QChar c : serial) FUZZ_CHECK(SupplyCommands::IsSerialCharacter(c));
  }

  // Rows append to what earlier rows gave; every character added is trimmed after.
  QString serial =
      QString::fromLatin1(earlier_bytes.data(), static_cast<qsizetype>(earlier_bytes.size()));
  const qsizetype before = serial.size();
  SupplyCommands::AppendSerialCells(serial, reply);
  FUZZ_CHECK(serial.size() <= before + reply.size() / 2);
  bool added = false;
  for (qsizetype pos = 0; pos + 1 < reply.size(); pos += 2) added = added || reply.mid(pos, 2) != u"00";
  if (added) FUZZ_CHECK(serial == serial.trimmed());
  return 0;
}
