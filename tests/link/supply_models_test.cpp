#include "link/supply_models.h"

#include <gtest/gtest.h>

#include "supply_model.h"

namespace cal {
namespace {

// The virtual bench describes the devices on its own; where the two must agree, they do.
TEST(SupplyModelsTest, TheTableAgreesWithTheBenchsDevices) {
  for (int m = 0; m < 3; ++m) {
    const SupplyModelInfo& model = kSupplyModels[m];
    const SupplyModel device(m, 1);
    EXPECT_STREQ(model.name, device.model().name);
    EXPECT_FLOAT_EQ(model.rated_volts, device.model().rated_volts);
    EXPECT_FLOAT_EQ(model.rated_amps, device.model().rated_amps);
    for (int tenths = 0; tenths <= static_cast<int>(model.rated_volts * 10); ++tenths) {
      const float volts = static_cast<float>(tenths) / 10.0f;
      const EepromCell cell = model.CellForSetting(Quantity::kVoltage, volts);
      const SupplyModel::Cell expected = device.VoltageCell(volts);
      EXPECT_EQ(cell, (EepromCell{expected.row, expected.cell})) << model.name << " " << volts << " V";
    }
    for (int hundredths = 0; hundredths <= static_cast<int>(model.rated_amps * 100); ++hundredths) {
      const float amps = static_cast<float>(hundredths) / 100.0f;
      const EepromCell cell = model.CellForSetting(Quantity::kCurrent, amps);
      const SupplyModel::Cell expected = device.CurrentCell(amps);
      EXPECT_EQ(cell, (EepromCell{expected.row, expected.cell})) << model.name << " " << amps << " A";
    }
  }
}

// Each calibrated cell's set value lies in the byte that covers it, and the walk passes as
// many cells as the table says.
TEST(SupplyModelsTest, EveryCalibratedCellCoversItsOwnSetValue) {
  for (const SupplyModelInfo& model : kSupplyModels) {
    for (const auto& [quantity, table] : {std::pair{Quantity::kVoltage, model.voltage},
                                          std::pair{Quantity::kCurrent, model.current}}) {
      EXPECT_EQ((table.last_row - table.first_row + 1) * 4, table.cells_walked) << model.name;
      for (int row = table.first_row; row <= table.last_row; ++row) {
        for (int cell = 1; cell <= 4; ++cell) {
          if (table.IsEdge({row, cell}) || table.at_rating == EepromCell{row, cell}) continue;
          EXPECT_EQ(model.CellForSetting(quantity, table.SetValue(row, cell)), (EepromCell{row, cell}))
              << model.name << " " << row << "/" << cell;
        }
      }
    }
  }
  // 12.5 V on a 40 V unit: 125 tenths, eight to an address from 58: address 73, byte 3
  // (grid row 74). 0.25 A on the 10 A unit: 25 hundredths, 32 to an address: 110, byte 4.
  EXPECT_EQ(kSupplyModels[1].CellForSetting(Quantity::kVoltage, 12.5f), (EepromCell{73, 3}));
  EXPECT_EQ(kSupplyModels[0].CellForSetting(Quantity::kCurrent, 0.25f), (EepromCell{110, 4}));
  EXPECT_EQ(ModelForVolts(40.9f), &kSupplyModels[1]);
  EXPECT_EQ(ModelForVolts(30.0f), nullptr);
}

// The byte a test table's setting is located at, as grid row (address + 1) and column; no
// model takes the rules of the other models.
TEST(SupplyModelsTest, LocatingASettingsCorrectionByte) {
  const struct {
    const SupplyModelInfo* model;
    Quantity quantity;
    float setting;
    int grid_row;
    int column;
  } cases[] = {
      {&kSupplyModels[2], Quantity::kVoltage, 12.5f, 66, 4},
      {&kSupplyModels[1], Quantity::kVoltage, 12.5f, 74, 3},
      {&kSupplyModels[0], Quantity::kVoltage, 12.5f, 74, 3},
      {nullptr, Quantity::kVoltage, 12.5f, 74, 3},
      {&kSupplyModels[0], Quantity::kCurrent, 2.50f, 118, 4},
      {&kSupplyModels[1], Quantity::kCurrent, 2.50f, 126, 3},
      {&kSupplyModels[2], Quantity::kCurrent, 2.50f, 126, 3},
      {nullptr, Quantity::kCurrent, 2.50f, 126, 3},
      {&kSupplyModels[0], Quantity::kCurrent, 9.99f, 142, 1},
  };
  for (const auto& c : cases) {
    const EepromCell cell = ModelOrDefault(c.model).CellForSetting(c.quantity, c.setting);
    EXPECT_EQ(cell.row + 1, c.grid_row) << ModelIndex(c.model) << " " << c.setting;
    EXPECT_EQ(cell.cell, c.column) << ModelIndex(c.model) << " " << c.setting;
  }
}

}  // namespace
}  // namespace cal
