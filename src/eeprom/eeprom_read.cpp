/*
 * Sends "GEEP" up to three times and keeps the first reply that ends in "OK" at offset 1440 and
 * parses into all 160 addresses of four nibble-text bytes; otherwise it returns no rows and a
 * reason drawn from the last reply.
 */
#include "eeprom/eeprom_read.h"

#include <algorithm>

#include "link/nibble_codec.h"

namespace cal {

EepromRead ReadWholeEeprom(SupplyCommands& commands, Waiter& waiter, const std::function<bool()>& stopped) {
  QString reply;
  for (int attempt = 0; attempt < 3 && !(stopped && stopped()); ++attempt) {
    waiter.Yield();
    reply = commands.Send(kGeepAll);
    if (reply.size() <= 1442 || reply.mid(1440, 2) != u"OK") continue;
    // Nine characters an address: four nibble pairs and one the station ignores.
    std::vector<EepromStore::Row> read;
    // The last address, 159, starts at offset 1431, and any reply past the check above passes this
    // bound.
    for (int address = 0; address < kEepromAddresses && reply.size() - 9 * address > 9; ++address) {
      EepromStore::Row row{address, {}};
      for (int i = 0; i < 4; ++i) row.cells[i] = reply.mid(9 * address + 2 * i, 2);
      // One bad byte ends the parse, leaving fewer than 160 rows, so this attempt fails and the
      // next one is tried.
      if (!std::all_of(row.cells.begin(), row.cells.end(), [](const QString& c) { return IsNibbleText(c); })) break;
      read.push_back(row);
    }
    if (static_cast<int>(read.size()) == kEepromAddresses) return {std::move(read), {}};
  }
  QString why = QStringLiteral("the reply came back garbled (no \"OK\" at its end, or no EEPROM bytes)");
  if (reply.isEmpty()) {
    why = QStringLiteral("the supply did not answer \"GEEP\"");
  } else if (reply.size() < kGeepAll.expected) {
    why = QStringLiteral("the reply was incomplete (%1 of 1443 characters)").arg(reply.size());
  }
  return {{}, why};
}

}  // namespace cal
