/*
 * Tests SupplyModel on its own and through SupplyLink on a VirtualBench. The checks cover reply
 * formats and lengths, silence on unparsable frames, 9600-baud pacing, EEPROM rows with save and
 * load, first-order settling, and how correction cells shift the output. Settings travel as three
 * digits, tenths of a volt after VOLT and hundredths of an ampere after CURR, so "VOLT00100" asks
 * for 10.0 V. The last tests replay the station's correction arithmetic on every model.
 */
#include "supply_model.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>

#include "link/nibble_codec.h"
#include "link/supply_link.h"
#include "support/scripted_transport.h"
#include "virtual_bench.h"

namespace cal {
namespace {

// The station's supply link talking to the simulated supply on virtual time.
class SupplyModelTest : public ::testing::Test {
 protected:
  explicit SupplyModelTest(int model = 0) : bench(pump, model, 7) {}
  QString Send(const char* command, const char* data, int expected, float limit = 3.5f) {
    return link.SendSupplyCommand(QLatin1String(command), QLatin1String(data), expected, limit);
  }

  VirtualEventPump pump;
  RunFlags flags{.closing = false, .step_failed = false};
  Waiter waiter{pump, flags, test::EndProgramForTest};
  VirtualBench bench;
  SupplyLink link{bench.comm1(), waiter};
};

// GETD and GEEP replies begin with data, so their expected start is empty; every reply must still
// end in OK and a carriage return.
TEST_F(SupplyModelTest, RepliesHaveTheFormatAndLengthTheStationWaitsFor) {
  const struct {
    const char* command;
    const char* data;
    int length;          // the whole reply, carriage return included
    const char* starts;  // what the reply begins with
  } cases[] = {
      {"SESS", "", 3, "OK\r"},        {"ENDS", "", 3, "OK\r"},
      {"SOUT", "0", 3, "OK\r"},       {"GMAX", "", 10, "200:000OK\r"},
      {"VOLT", "050", 3, "OK\r"},     {"CURR", "100", 3, "OK\r"},
      {"GETD", "", 13, ""},           {"GEEP", "156", 11, ""},
      {"GEEP", "", 1443, ""},         {"SEEP", "07705050505", 3, "OK\r"},
  };
  for (const auto& c : cases) {
    const QString reply = Send(c.command, c.data, c.length);
    EXPECT_EQ(reply.size(), c.length) << c.command << c.data;
    EXPECT_TRUE(reply.startsWith(QLatin1String(c.starts))) << c.command << " " << reply.toStdString();
    EXPECT_TRUE(reply.endsWith(u"OK\r")) << c.command;
  }
  const QString dump = Send("GEEP", "", 1443);
  // The dump gives each row 9 characters, eight data characters and a comma, so row 77, written by
  // the SEEP case above, starts at 693.
  EXPECT_EQ(dump.mid(77 * 9, 9), u"05050505,");
}

TEST_F(SupplyModelTest, FramesItCannotParseGetNoReply) {
  for (const char* frame : {"VOLT00", "XX", "sess00", "VOLT0012", "GEEP00160", "SEEP00077050505",
                            "SEEP00077@@050505", "GMAX00X", "HELO00"}) {
    // Each frame is split as SendSupplyCommand takes it: the first four characters are the command
    // and everything after the sixth is data. None may draw a reply within 0.2 s.
    const QString command = QString::fromLatin1(frame).left(4);
    const QString data = QString::fromLatin1(frame).mid(6);
    EXPECT_EQ(link.SendSupplyCommand(command, data, 3, 0.2f), QString()) << frame;
  }
}

TEST_F(SupplyModelTest, RepliesArePacedAsOnA9600BaudLine) {
  Send("GETD", "", 13);
  // 7 bytes out, 3 ms processing, 13 bytes back, 1.04 ms a byte.
  EXPECT_NEAR(pump.Now(), 0.003 + 20 * 10.0 / 9600.0, 1e-6);
  pump.RunUntil(pump.Now() + PortExchange::kQuietTime);
  const double t0 = pump.Now();
  Send("SEEP", "07705050505", 3);
  // 18 bytes out and 3 back, 21 in all, plus 20 ms more than a read: about 44.9 ms.
  EXPECT_NEAR(pump.Now() - t0, 0.003 + 0.020 + 21 * 10.0 / 9600.0, 1e-6);
}

TEST_F(SupplyModelTest, EepromRoundTripAndPersistence) {
  // The data is the three-digit row followed by the eight characters to store; GEEP with a row
  // returns those eight characters and then OK.
  EXPECT_EQ(Send("SEEP", "100:;<=>?01", 3), u"OK\r");
  EXPECT_EQ(Send("GEEP", "100", 11), u":;<=>?01OK\r");
  // Rows 156 to 159 hold the serial number as character codes.
  const QString serial = bench.supply().Serial();
  EXPECT_EQ(serial, u"KV1010-000007");
  // Row 156 holds the first four serial characters, each as EncodeByte gives it.
  EXPECT_EQ(Send("GEEP", "156", 11).left(8),
            EncodeByte('K') + EncodeByte('V') + EncodeByte('1') + EncodeByte('0'));

  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("bench.state"));
  bench.SetShorted(true);
  ASSERT_TRUE(bench.supply().Save(path));
  // Built as another model and seed, so each check after Load shows a value taken from the file.
  SupplyModel restored(2, 99);
  ASSERT_TRUE(restored.Load(path));
  EXPECT_EQ(restored.model_index(), 0);
  EXPECT_EQ(restored.eeprom(), bench.supply().eeprom());
  EXPECT_EQ(restored.Serial(), serial);
  EXPECT_TRUE(restored.shorted());
  EXPECT_DOUBLE_EQ(restored.profile().volts_offset, bench.supply().profile().volts_offset);

  QFile broken(path);
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  // Two lines only, naming model 7, which Load must refuse.
  broken.write("kvr-bench 1\nmodel 7\n");
  broken.close();
  EXPECT_FALSE(restored.Load(path));
  EXPECT_EQ(restored.Serial(), serial);  // a bad file changes nothing
}

TEST_F(SupplyModelTest, OutputSettlesWithAFirstOrderResponse) {
  SupplyModel s(0, 7);
  s.OnFrame("VOLT00100", 1.0);
  const double final_volts = s.OutputVolts(2.0);
  EXPECT_NEAR(final_volts, 10.0, 0.4);
  EXPECT_EQ(s.OutputVolts(1.0), 0.0);  // just set: still where it was
  // One time constant after the change the output has covered 1 - e^-1, about 63.2 %, of the step.
  EXPECT_NEAR(s.OutputVolts(1.0 + SupplyModel::kSettlingTau), final_volts * (1 - std::exp(-1.0)),
              1e-6);
  EXPECT_NEAR(s.OutputVolts(1.2), final_volts, 1e-3);
  EXPECT_EQ(s.OutputAmps(2.0), 0.0);  // open terminals: constant voltage, no current

  bench.SetShorted(true);
  Send("CURR", "200", 3);
  pump.RunUntil(pump.Now() + 0.5);
  const double amps = bench.supply().OutputAmps(pump.Now());
  EXPECT_NEAR(amps, 2.0, 0.05);
  // On shorted terminals the output voltage is the current times the shunt resistance.
  EXPECT_NEAR(bench.supply().OutputVolts(pump.Now()), amps * SupplyModel::kDefaultShuntOhms, 1e-9);
  const QString display = Send("GETD", "", 13);
  // Display characters 4 to 7 hold the current in milliamperes, and 8 to 9 the mode, CC when
  // shorted.
  EXPECT_NEAR(display.mid(4, 4).toInt() / 1000.0, amps, 0.002);
  EXPECT_EQ(display.mid(8, 2), u"CC");
}

// One count of the cell that covers a setting moves the output by the model's gain there,
// and nowhere else.
TEST(SupplyModelCorrection, ACellMovesTheOutputItCovers) {
  const struct {
    int model;
    bool current;
    float setting;         // volts or amperes
    int row, cell;         // the covering cell
    float other_setting;   // covered by another cell
    double per_count;
  } cases[] = {
      {0, false, 20.0f, 83, 1, 20.2f, 0.01},  {1, false, 12.5f, 73, 3, 12.2f, 0.01},
      {2, false, 12.5f, 65, 4, 12.0f, 0.04},  {2, false, 60.2f, 95, 3, 60.6f, 0.04},
      {0, true, 2.50f, 117, 4, 2.40f, 0.005}, {0, true, 9.92f, 141, 1, 9.84f, 0.005},
      {1, true, 2.50f, 125, 3, 2.44f, 0.002}, {2, true, 3.36f, 131, 1, 3.40f, 0.002},
  };
  for (const auto& c : cases) {
    SupplyModel s(c.model, 3);
    // Current cases need shorted terminals, since open terminals carry no current.
    s.SetShorted(c.current, 0.0);
    const SupplyModel::Cell cell = c.current ? s.CurrentCell(c.setting) : s.VoltageCell(c.setting);
    EXPECT_EQ(cell.row, c.row) << c.setting;
    EXPECT_EQ(cell.cell, c.cell) << c.setting;
    auto output_at = [&](float setting) {
      // A setting is sent as three digits in tenths or hundredths, so 2.50 A becomes "250" and
      // 9.92 A becomes "992".
      const QByteArray digits = QByteArray::number(std::lround(setting * (c.current ? 100 : 10)))
                                    .rightJustified(3, '0');
      s.OnFrame((c.current ? "CURR00" : "VOLT00") + digits, 0.0);
      return c.current ? s.OutputAmps(10.0) : s.OutputVolts(10.0);
    };
    const double before = output_at(c.setting);
    const double other_before = output_at(c.other_setting);
    // Cells are numbered from 1, so cell c sits at index c - 1. A byte of 10 means +10 counts;
    // with the high bit set, 0x80 | 10, it means -10.
    s.eeprom()[c.row][c.cell - 1] = 10;    // +10 counts
    EXPECT_NEAR(output_at(c.setting) - before, 10 * c.per_count, 1e-6) << c.setting;
    EXPECT_NEAR(output_at(c.other_setting), other_before, 1e-9) << c.setting;
    s.eeprom()[c.row][c.cell - 1] = 0x80 | 10;  // -10 counts
    EXPECT_NEAR(output_at(c.setting) - before, -10 * c.per_count, 1e-6) << c.setting;
  }
}

// The station's calibration arithmetic (normal mode, default In limits, three cycles)
// against each model: an uncalibrated unit is out of its Out limits, and the loop brings
// every point within its In limits.
TEST(SupplyModelCorrection, TheCalibrationLoopConverges) {
  for (int model = 0; model < 3; ++model) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
      SupplyModel s(model, seed);
      const double rated_v = s.model().rated_volts;
      const double rated_a = s.model().rated_amps;
      for (bool current : {false, true}) {
        s.SetShorted(current, 0.0);
        // Scale is hundredths of a volt or thousandths of an ampere. Gain, bias, clamp and the In
        // and Out limits are set per quantity, with the current gain and clamp differing on model
        // 0 and the voltage gain on model 2.
        const double scale = current ? 1000.0 : 100.0;
        const double gain = current ? (model == 0 ? 0.2 : 0.5) : (model == 2 ? 0.25 : 1.0);
        const double bias = current ? 0.004 : 0.02;
        const double clamp = current ? (model == 0 ? 0.05 : 0.067) : 0.67;
        const double in_dn = current ? -0.005 : -0.05, in_up = current ? 0.012 : 0.12;
        const double out_dn = current ? -0.01 : -0.1, out_up = current ? 0.02 : 0.2;
        const double top = current ? std::min(rated_a, 9.92) : rated_v;
        bool uncalibrated_fails = false;
        // Seven steps of top/7 from 1 V or 0.08 A; the 1e-6 keeps the last point when the float
        // sum falls just short of top.
        for (double set = current ? 0.08 : 1.0; set <= top + 1e-6; set += top / 7) {
          const float setting = static_cast<float>(std::round(set * (current ? 100 : 10)) /
                                                   (current ? 100 : 10));
          auto display = [&] {
            const QByteArray digits =
                QByteArray::number(std::lround(setting * (current ? 100 : 10))).rightJustified(3, '0');
            s.OnFrame((current ? "CURR00" : "VOLT00") + digits, 0.0);
            return current ? s.DisplayAmps(10.0) : s.DisplayVolts(10.0);
          };
          const SupplyModel::Cell cell = current ? s.CurrentCell(setting) : s.VoltageCell(setting);
          // The error is rounded to the scale; any point beyond the Out limits marks the
          // uncalibrated unit as failing.
          double diff = std::round((display() - setting) * scale) / scale;
          if (diff < out_dn || diff > out_up) uncalibrated_fails = true;
          for (int k = 0; k < 3 && (diff < in_dn || diff > in_up); ++k) {
            const double x = s.CellCount(cell) / scale;
            // Since setting - (diff + setting) is -diff, a voltage 0.10 V low on model 0 with the
            // cell at 0 gives 0 + 0.10 + 0.02 = 0.12, inside the 0.67 clamp.
            double next = x + gain * (setting - (diff + setting)) + bias * gain;
            next = std::clamp(std::round(next * scale) / scale, -clamp, clamp);
            const QString cell_text = EncodeScaled(static_cast<float>(next), static_cast<int16_t>(scale));
            // The value is encoded at the scale, decoded back to one byte and written into all
            // four cells of the row.
            s.eeprom()[cell.row].fill(static_cast<uint8_t>(DecodeByte(cell_text).toInt()));
            diff = std::round((display() - setting) * scale) / scale;
          }
          EXPECT_TRUE(diff >= in_dn - 1e-9 && diff <= in_up + 1e-9)
              << "model " << model << " seed " << seed << (current ? " A " : " V ") << setting
              << " diff " << diff;
        }
        EXPECT_TRUE(uncalibrated_fails) << "model " << model << " seed " << seed;
      }
    }
  }
}

TEST(SupplyModelCorrection, ABadUnitsDisplayDisagreesWithItsOutput) {
  SupplyModel s(1, 5);
  s.NewUnit(6, /*bad=*/true);
  s.OnFrame("VOLT00200", 0.0);
  // Beyond the 1 % + 0.02 V accuracy band whatever the correction cells hold.
  EXPECT_GT(s.DisplayVolts(10.0) - s.OutputVolts(10.0), 0.01 * 20 + 0.02 + 0.2);
}

}  // namespace
}  // namespace cal
