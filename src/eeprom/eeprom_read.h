#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "base/waiter.h"
#include "link/supply_commands.h"
#include "records/eeprom_store.h"

namespace cal {

inline constexpr SupplyCommand kGeepAll{"GEEP", 1443, 3.0f};
inline constexpr int kEepromAddresses = 160;

// The supply's whole calibration memory as one "GEEP" gives it: every address's four
// bytes, or none and why.
struct EepromRead {
  std::vector<EepromStore::Row> rows;  // all kEepromAddresses, or empty
  QString why;                         // when empty: what went wrong, for the operator
};

// Up to three attempts until a complete, well-formed reply comes, none more once `stopped`
// says so (an exchange under way is never cut: its rest would be read as the next reply).
EepromRead ReadWholeEeprom(SupplyCommands& commands, Waiter& waiter, const std::function<bool()>& stopped = {});

}  // namespace cal
