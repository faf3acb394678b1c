#include <gtest/gtest.h>

#include <QRegularExpression>
#include <functional>

#include "support/bench_station.h"

namespace cal {
namespace {

// A device fault switched on in a stage, at its start or a few exchanges in, and left on
// for the rest of the unit: the unit never passes, the operator hears the cause, nothing is
// written into the unit after the failure, and the supply ends at rest.
struct Fault {
  const char* name;
  std::function<void(VirtualBench&)> on;
  const char* cause;  // what the operator's messages must name (a regular expression)
};

const Fault kFaults[] = {
    {"silent", [](VirtualBench& b) { b.supply().faults().silent = true; }, "did not answer|did not report"},
    {"late", [](VirtualBench& b) { b.supply().faults().late = true; }, "did not answer|did not report"},
    {"short", [](VirtualBench& b) { b.supply().faults().short_replies = true; },
     "did not answer|answered|did not report"},
    {"garbled", [](VirtualBench& b) { b.supply().faults().garbled = true; },
     "did not answer|answered|did not report"},
    {"refuse-writes", [](VirtualBench& b) { b.supply().faults().refuse_writes = true; }, "\"ER\""},
    {"failed-rating", [](VirtualBench& b) { b.supply().faults().failed_rating = true; }, "rating"},
    {"display-zero", [](VirtualBench& b) { b.supply().faults().display_zero = true; }, "does not settle|does not follow"},
    // A meter silent from the stage's start gives no identity, one falling silent later no reading.
    {"meter-silent", [](VirtualBench& b) { b.meter().faults().silent = true; }, "meter gave no (reading|identity)"},
    {"meter-local", [](VirtualBench& b) { b.meter().faults().stays_local = true; }, "meter gave no (reading|identity)"},
    {"meter-range", [](VirtualBench& b) { b.meter().faults().out_of_range = true; }, "overload"},
    {"meter-other-model", [](VirtualBench& b) { b.meter().faults().other_model = true; }, "FLUKE 8846A.*not the 34401A"},
    {"meter-no-identity", [](VirtualBench& b) { b.meter().faults().no_identity = true; }, "meter gave no identity"},
    {"unplug", [](VirtualBench& b) { b.Unplug(VirtualBench::kSupplyPort); }, "supply's port COM1 .*(went away|no such device)"},
    {"meter-unplug", [](VirtualBench& b) { b.Unplug(VirtualBench::kMeterPort); }, "meter's port COM2 .*(went away|no such device)"},
};

class FaultMatrix : public ::testing::TestWithParam<std::tuple<int, int, double>> {};

TEST_P(FaultMatrix, AFaultyUnitNeverPassesAndTheOperatorHearsWhy) {
  const auto [fault_index, stage, moment] = GetParam();
  const Fault& fault = kFaults[fault_index];
  test::BenchStation b(1, 600);
  ASSERT_TRUE(b.station.Start());
  auto& eeprom = b.bench.supply().eeprom();
  const auto serial_rows = std::vector(eeprom.begin() + 156, eeprom.end());
  // The stages before the faulty one, run on a sound unit.
  for (int done = 0; done < stage; ++done) b.station.OnMainClicked();
  ASSERT_EQ(b.station.wizard().visible[stage > 0 ? stage - 1 : 0], stage > 0);

  b.pump.At(b.pump.Now() + moment, [&] { fault.on(b.bench); });
  // The first failure message: from there on, within its stage, nothing is written.
  uint64_t writes_at_failure = 0;
  bool failed = false;
  b.ui.on_message = [&](const QString&) {
    if (!failed) writes_at_failure = b.bench.supply().eeprom_writes();
    failed = true;
  };
  // The operator goes on to the verdict, as far as the wizard lets them.
  for (int press = 0; press < 3 && b.ui.results.isEmpty(); ++press) {
    const bool current_next = b.station.wizard().visible[1];
    b.bench.SetShorted(current_next);
    b.station.OnMainClicked();
    if (failed) {
      EXPECT_EQ(b.bench.supply().eeprom_writes(), writes_at_failure) << "written after the failure";
      break;
    }
  }

  EXPECT_FALSE(b.ui.results.contains(true));
  EXPECT_FALSE(b.station.wizard().unit_pass);
  // In a message, or after the stage's own message in the status line.
  const QString told = b.ui.messages.join(u'\n') + u'\n' + b.station.state().status_prompt;
  EXPECT_TRUE(told.contains(QRegularExpression(QLatin1String(fault.cause)))) << told.toStdString();
  EXPECT_EQ(std::vector(eeprom.begin() + 156, eeprom.end()), serial_rows);
  // What the station believes of the unit outlives the fault.
  EXPECT_EQ(b.station.connection().model_index(), 1);
  EXPECT_EQ(b.station.connection().rating_text(), u"40V/5A");
  if (QLatin1String(fault.name) != QLatin1String("unplug")) {
    EXPECT_FLOAT_EQ(b.bench.supply().set_volts(), 5.0f) << "not at rest";
    EXPECT_FLOAT_EQ(b.bench.supply().set_amps(), 0.1f) << "not at rest";
  }
  EXPECT_FALSE(b.station.guard().busy());
  EXPECT_EQ(b.ui.busy_depth, 0);
}

// An adapter pulled while its device is in use: the stage stops within a second and says
// which port went away, nothing more is written into the unit, and once the device is back
// the stage runs again without a restart.
TEST(AdapterPulled, TheStageStopsWithinASecondAndRunsAgainOnceTheDeviceIsBack) {
  const struct {
    int port;
    bool at_start;  // as the stage begins (the supply: in the wait for its output to settle)
    const char* told;
  } cases[] = {{VirtualBench::kSupplyPort, false, "The supply's port COM1 (/dev/ttyS0) went away: No such device"},
               {VirtualBench::kSupplyPort, true, "The supply's port COM1 (/dev/ttyS0) went away: No such device"},
               {VirtualBench::kMeterPort, false, "The meter's port COM2 (/dev/ttyS1) went away: No such device"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.port << (c.at_start ? " at the start" : ""));
    test::BenchStation b(1, 601);
    ASSERT_TRUE(b.station.Start());
    b.station.OnMainClicked();  // stage 1
    ASSERT_TRUE(b.station.wizard().visible[0]);
    // Pulled in the voltage stage: the supply in its walk, the meter in its verification.
    double pulled_at = -1.0;
    double told_at = -1.0;
    uint64_t writes_at_pull = 0;
    const qsizetype meter_lines = b.bench.meter_lines().size();
    const uint64_t writes_before = b.bench.supply().eeprom_writes();
    std::function<void()> pull = [&] {
      const bool in_use = c.at_start || (c.port == VirtualBench::kSupplyPort
                                             ? b.bench.supply().eeprom_writes() > writes_before + 5
                                             : b.bench.meter_lines().size() > meter_lines + 10);
      if (!in_use) {
        b.pump.At(b.pump.Now() + 0.05, pull);
        return;
      }
      pulled_at = b.pump.Now();
      writes_at_pull = b.bench.supply().eeprom_writes();
      b.bench.Unplug(c.port);
    };
    b.pump.At(b.pump.Now() + 0.05, pull);
    b.ui.on_message = [&](const QString&) {
      if (told_at < 0) told_at = b.pump.Now();
    };
    b.station.OnMainClicked();  // the voltage stage
    ASSERT_GE(pulled_at, 0.0);
    ASSERT_GE(told_at, pulled_at);
    EXPECT_LE(told_at - pulled_at, 1.0);
    EXPECT_FALSE(b.station.wizard().visible[1]);
    EXPECT_EQ(b.bench.supply().eeprom_writes(), writes_at_pull);
    ASSERT_FALSE(b.ui.messages.isEmpty());
    EXPECT_TRUE(b.ui.messages[0].startsWith(QLatin1String(c.told))) << b.ui.messages[0].toStdString();
    EXPECT_FALSE(b.station.guard().busy());
    // Plugged back in: the same stage runs through, the program never restarted.
    b.bench.Replug(c.port);
    b.ui.messages.clear();
    b.station.OnMainClicked();
    EXPECT_TRUE(b.station.wizard().visible[1]) << b.ui.messages.join(u" / ").toStdString();
  }
}

std::string Name(const ::testing::TestParamInfo<FaultMatrix::ParamType>& info) {
  const auto [fault, stage, moment] = info.param;
  std::string name = std::string(kFaults[fault].name) + "_stage" + std::to_string(stage + 1) +
                     (moment == 0.0 ? "_start" : "_later");
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryFaultInEveryStage, FaultMatrix,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kFaults))),
                                            ::testing::Range(0, 3), ::testing::Values(0.0, 0.5)),
                         Name);

}  // namespace
}  // namespace cal
