/*
 * Finds a supply's model data in kSupplyModels: by rated volts, by table position, and by the
 * EEPROM cell that corrects a setting.
 */
#include "link/supply_models.h"

#include "base/number_rules.h"

namespace cal {

EepromCell SupplyModelInfo::CellForSetting(Quantity quantity, float setting) const {
  const bool volts = quantity == Quantity::kVoltage;
  // In the units of "VOLT" (0.1 V) or "CURR" (0.01 A), halves to the even neighbour.
  const int n = ToInt16(static_cast<double>(setting * (volts ? 10.0f : 100.0f))).value_or(0);
  const int per_cell = volts ? volts_per_cell : amps_per_cell;
  const int first_row = volts ? 58 : 110;
  // On the 20 V model, 1.0 V gives n = 10 with 2 per cell: row 10 / 8 + 58 = 59 and cell (10 % 8)
  // / 2 + 1 = 2.
  return {n / (4 * per_cell) + first_row, (n % (4 * per_cell)) / per_cell + 1};
}

const SupplyModelInfo* ModelForVolts(float volts) {
  const double whole = WholePart(volts);
  for (const SupplyModelInfo& model : kSupplyModels) {
    if (whole == static_cast<double>(model.rated_volts)) return &model;
  }
  return nullptr;
}

const SupplyModelInfo& StoredUnitModel(float volts) {
  const SupplyModelInfo* model = ModelForVolts(volts);
  return model != nullptr ? *model : kSupplyModels[2];
}

int ModelIndex(const SupplyModelInfo* model) {
  return model == nullptr ? -1 : static_cast<int>(model - kSupplyModels.data());
}

}  // namespace cal
