#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace cal {

// A reference meter's DC-volts accuracy on one range: ± (% of reading + % of range).
struct RangeAccuracy {
  double range;          // volts
  double reading_pct;
  double range_pct;
};

// One reference model's accuracy, as its maker states it. Another reference is one row.
struct ReferenceAccuracy {
  std::string_view model;   // as "*IDN?" names it
  std::string_view source;
  std::array<RangeAccuracy, 5> ranges;  // smallest first

  // The range a set-up command selects: the smallest not below its first argument.
  std::optional<RangeAccuracy> RangeFor(double volts) const {
    for (const RangeAccuracy& r : ranges) {
      if (r.range >= volts) return r;
    }
    return std::nullopt;
  }
};

inline constexpr std::array<ReferenceAccuracy, 1> kReferenceAccuracies = {{
    {"34401A",
     "HP 34401A User's Guide, specifications: DC voltage, 1 year, 23 ± 5 °C",
     {{{0.1, 0.0050, 0.0035}, {1.0, 0.0040, 0.0007}, {10.0, 0.0035, 0.0005}, {100.0, 0.0045, 0.0006},
       {1000.0, 0.0045, 0.0010}}}},
}};

// The accuracy row of a model; none for a model the table does not know.
inline const ReferenceAccuracy* FindReferenceAccuracy(std::string_view model) {
  for (const ReferenceAccuracy& r : kReferenceAccuracies) {
    if (r.model == model) return &r;
  }
  return nullptr;
}

}  // namespace cal
