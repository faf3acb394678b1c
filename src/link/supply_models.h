#pragma once

#include <array>

namespace cal {

// What the station knows of each supply model, by its CmbModel entry.
struct SupplyModelInfo {
  const char* name;
  float rated_volts;
  float rated_amps;
};

inline constexpr std::array<SupplyModelInfo, 3> kSupplyModels = {{
    {"KVR-1010", 20.0f, 10.0f},
    {"KVR-1105", 40.0f, 5.0f},
    {"KVR-1203", 60.0f, 3.3f},
}};

}  // namespace cal
