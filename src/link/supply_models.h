#pragma once

#include <array>
#include <optional>

namespace cal {

// One byte of the supply's calibration EEPROM: its row address (0..159) and its cell 1..4
// (ED1..ED4). The EEPROM editor's grid shows address a on grid row a + 1.
struct EepromCell {
  int row = 0;
  int cell = 1;
  friend bool operator==(const EepromCell&, const EepromCell&) = default;
};

enum class Quantity { kVoltage, kCurrent };

// A model's correction table: its rows, the set value of each cell, the edge cells left
// alone, and how many cells a walk passes.
struct CorrectionTable {
  int first_row;
  int last_row;
  float per_row;  // set value of cell (r, c) = per_row * r + per_cell * c + offset
  float per_cell;
  float offset;
  std::array<EepromCell, 4> edges;  // the first edge_count are used
  int edge_count;
  int cells_walked;
  // A cell calibrated at the rating instead of its own set value (row 0: none).
  EepromCell at_rating;

  constexpr float SetValue(int row, int cell) const {
    return per_row * static_cast<float>(row) + per_cell * static_cast<float>(cell) + offset;
  }
  constexpr bool IsEdge(EepromCell c) const {
    for (int i = 0; i < edge_count; ++i) {
      if (edges[i] == c) return true;
    }
    return false;
  }
};

// Everything model-specific the station knows of a KVR supply, one row per CmbModel entry.
// Quirks are data here, not branches in the code that uses them.
struct SupplyModelInfo {
  const char* name;
  float rated_volts;
  float rated_amps;
  // The calibration loop's normal-mode gains and current limit (the voltage limit is common).
  float voltage_gain;
  float current_gain;
  float current_clamp;
  // The current deviation chart: its range texts (LC(0), LC(1)), half its range in amperes
  // and the spacing of its grid lines on the window.
  const char* current_chart_upper;
  const char* current_chart_lower;
  double current_chart_half_range;
  double current_chart_grid;
  // Rows 0 to 7 but 6 of the basic-data block, four cells each as nibble characters.
  std::array<const char*, 7> base_data;
  CorrectionTable voltage;
  CorrectionTable current;
  // How much of a setting one correction byte covers: in 0.1 V and in 0.01 A.
  int volts_per_cell;
  int amps_per_cell;

  // The correction byte the supply uses for a setting (volts or amperes), by its 0.1 V (or
  // 0.01 A) units rounded half to even: four bytes a row from address 58 (voltage) or 110
  // (current).
  EepromCell CellForSetting(Quantity quantity, float setting) const;
};

inline constexpr float kVoltageClamp = 0.67f;
inline constexpr std::array<int, 7> kBaseDataRows = {0, 1, 2, 3, 4, 5, 7};

inline constexpr std::array<SupplyModelInfo, 3> kSupplyModels = {{
    {"KVR-1010", 20.0f, 10.0f, 1.0f, 0.2f, 0.05f, "0.1A", "-0.1A", 0.1, 0.02,
     {"00000008", "3214?:04", "0:0:0200", "00<903>7", "00000000", "50500103", "00<90000"},
     {59, 83, 0.8f, 0.2f, -46.6f, {{{59, 1}, {83, 3}, {83, 4}}}, 3, 100, {0, 1}},
     {110, 141, 0.32f, 0.08f, -35.28f, {{{110, 1}, {141, 2}, {141, 3}, {141, 4}}}, 4, 128, {0, 1}},
     2, 8},
    {"KVR-1105", 40.0f, 5.0f, 1.0f, 0.5f, 0.067f, "0.05A", "-0.05A", 0.05, 0.01,
     {"00000008", "640:7=08", "0:0:0200", "019201?6", "00000000", "50500102", "01920000"},
     {59, 108, 0.8f, 0.2f, -46.6f, {{{59, 1}, {108, 4}}}, 2, 200, {0, 1}},
     {110, 141, 0.16f, 0.04f, -17.64f, {{{110, 1}, {141, 4}}}, 2, 128, {0, 1}},
     2, 4},
    // The 60 V model calibrates its last voltage point at its rating, not at 60.2 V.
    {"KVR-1203", 60.0f, 3.3f, 0.25f, 0.5f, 0.067f, "0.05A", "-0.05A", 0.05, 0.01,
     {"00000008", "<8057=08", "0:0:0200", "02580154", "00000000", "????0202", "02580000"},
     {58, 95, 1.6f, 0.4f, -93.0f, {{{58, 1}, {58, 2}, {95, 4}}}, 3, 152, {95, 3}},
     {110, 131, 0.16f, 0.04f, -17.64f, {{{110, 1}, {131, 3}, {131, 4}}}, 3, 88, {0, 1}},
     4, 4},
}};

// The model whose rules apply: without a model, the 40 V / 5 A one, whose rules are the
// "any other model" ones (the narrow current chart scale, the correction cells of a setting).
constexpr const SupplyModelInfo& ModelOrDefault(const SupplyModelInfo* model) {
  return model != nullptr ? *model : kSupplyModels[1];
}

// The model whose rated voltage has this whole part; null for none.
const SupplyModelInfo* ModelForVolts(float volts);
// The model a stored unit's rating names: 20 and 40 V are their models, any other rating is
// taken for the 60 V one.
const SupplyModelInfo& StoredUnitModel(float volts);
// The CmbModel entry of a model (-1 for none).
int ModelIndex(const SupplyModelInfo* model);

}  // namespace cal
