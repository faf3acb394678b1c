#include "calibration/wizard.h"

#include <gtest/gtest.h>

#include "support/bench_station.h"
#include "support/stage_harness.h"

namespace cal {
namespace {

using Picture = WizardState::Picture;
using Visible = std::array<bool, 3>;

// Stages that leave the indicators as the real ones do, and can be stopped while they wait.
class FakeStages : public WizardStages {
 public:
  explicit FakeStages(test::StageHarness& h) : h_(h) {}
  void RunDefineStage() override {
    runs << "define";
    h_.wizard.Show(0, Picture::kInProgress);
    Wait();
  }
  void RunVoltageStage() override {
    runs << "voltage";
    h_.wizard.Show(1, Picture::kInProgress);
    h_.wizard.visible[1] = !Wait();
    h_.wizard.back_enabled = true;
    h_.wizard.main_action = WizardState::MainAction::kNext;
  }
  void RunCurrentStage() override {
    runs << "current";
    h_.wizard.Show(2, Picture::kInProgress);
    const bool stopped = Wait();
    h_.wizard.back_enabled = true;
    h_.wizard.main_action = stopped ? WizardState::MainAction::kNext : WizardState::MainAction::kFulfill;
  }
  QStringList runs;

 private:
  // The stage's work: one long wait. True when it was stopped.
  bool Wait() {
    h_.flags.step_failed = false;
    h_.waiter.Delay(1.0f);
    const bool stopped = h_.flags.step_failed;
    h_.flags.step_failed = true;  // no stage runs afterwards
    return stopped;
  }
  test::StageHarness& h_;
};

class WizardTest : public ::testing::Test {
 protected:
  WizardTest() {
    h.Connect();
    h.status = h.prompts[0];
  }
  void SetState(Visible visible, const QString& caption) {
    h.wizard.visible = visible;
    using Action = WizardState::MainAction;
    h.wizard.main_action = caption == WizardState::kStop      ? Action::kStop
                           : caption == WizardState::kFulfill ? Action::kFulfill
                                                              : Action::kNext;
    h.wizard.back_enabled = visible[0];
  }
  test::StageHarness h;
  FakeStages stages{h};
  Wizard wizard{h.context, stages};
};

TEST_F(WizardTest, StateMachine) {
  enum Event { kNext, kBack };
  const struct {
    Visible from;
    const char* caption;
    Event event;
    Visible to;
    const char* caption_after;
    bool back_after;
    const char* stage;   // the stage that ran, if any
    int prompt;          // status prompt afterwards (-1: unchanged)
  } cases[] = {
      {{0, 0, 0}, "Next   >", kNext, {1, 0, 0}, "Next   >", true, "define", -1},
      {{1, 0, 0}, "Next   >", kNext, {1, 1, 0}, "Next   >", true, "voltage", -1},
      {{1, 1, 0}, "Next   >", kNext, {1, 1, 1}, "Fulfill", true, "current", -1},
      {{1, 1, 1}, "Fulfill", kNext, {0, 0, 0}, "Next   >", false, "", -1},
      {{1, 1, 1}, "Next   >", kNext, {0, 0, 0}, "Stop", false, "", -1},
      {{1, 1, 1}, "Next   >", kBack, {1, 1, 0}, "Next   >", true, "", 4},
      {{1, 1, 0}, "Next   >", kBack, {1, 0, 0}, "Next   >", true, "", 2},
      {{1, 0, 0}, "Next   >", kBack, {0, 0, 0}, "Next   >", false, "", 0},
      {{0, 0, 0}, "Stop", kNext, {0, 0, 0}, "Next   >", false, "", -1},
  };
  for (const auto& c : cases) {
    SetState(c.from, QLatin1String(c.caption));
    stages.runs.clear();
    h.status = QStringLiteral("unchanged");
    if (c.event == kNext) {
      wizard.OnMain();
    } else {
      wizard.OnBack();
    }
    const std::string what = std::string(c.caption) + (c.event == kNext ? " next" : " back");
    EXPECT_EQ(h.wizard.visible, c.to) << what;
    EXPECT_EQ(h.wizard.main_caption(), QLatin1String(c.caption_after)) << what;
    EXPECT_EQ(h.wizard.back_enabled, c.back_after) << what;
    EXPECT_EQ(stages.runs.join(u','), QLatin1String(c.stage)) << what;
    if (c.prompt >= 0) {
      EXPECT_EQ(h.status, h.prompts[c.prompt]) << what;
    }
    EXPECT_FALSE(h.guard.busy()) << what;
  }
}

TEST_F(WizardTest, StartingAStageSendsTheOutputOffAndTheCurrentLimit) {
  SetState({1, 0, 0}, WizardState::kNext);
  wizard.OnMain();
  const QList<QByteArray> frames = h.bench.supply_frames().mid(5);
  // ... and the output back at rest when the stage has ended.
  EXPECT_EQ(frames, (QList<QByteArray>{"SOUT000", "CURR00100", "VOLT00050", "CURR00010"}));
}

TEST_F(WizardTest, StopDuringAStageGoesOneStageBack) {
  SetState({1, 0, 0}, WizardState::kNext);
  bool running_at_stop = false;
  h.pump.At(h.pump.Now() + 0.5, [&] {
    running_at_stop = h.guard.stage_running();
    EXPECT_EQ(h.wizard.main_caption(), WizardState::kStop);
    wizard.OnMain();  // the operator presses "Stop" while the stage waits
  });
  // A second press while the stopped stage unwinds starts nothing inside it.
  h.pump.At(h.pump.Now() + 0.5, [&] { wizard.OnMain(); });
  const double t0 = h.pump.Now();
  wizard.OnMain();
  EXPECT_TRUE(running_at_stop);
  EXPECT_EQ(stages.runs, QStringList{"voltage"});
  EXPECT_LT(h.pump.Now() - t0, 0.9);  // the stage's wait ended at the Stop
  EXPECT_EQ(h.wizard.visible, (Visible{1, 0, 0}));
  EXPECT_EQ(h.wizard.main_caption(), WizardState::kNext);
  EXPECT_TRUE(h.wizard.back_enabled);
  EXPECT_TRUE(h.flags.step_failed);
  EXPECT_EQ(h.ui.busy_depth, 0);
}

TEST_F(WizardTest, TheHeaderIsCheckedInOrder) {
  const struct {
    std::vector<int> empty;
    const char* message;  // nullptr: none
    int focus;
    int filled;           // the field filled in, or -1
  } cases[] = {
      // A cleared ambient temperature reads 0, so it never stops the stage.
      {{HeaderFields::kAmbient, HeaderFields::kEquipment}, "Please enter Equipment !",
       HeaderFields::kEquipment, -1},
      {{HeaderFields::kEquipment, HeaderFields::kTester}, "Please enter Equipment !",
       HeaderFields::kEquipment, -1},
      {{HeaderFields::kTester, HeaderFields::kSerial}, "Please enter Tested By !", HeaderFields::kTester, -1},
      {{HeaderFields::kClientModel, HeaderFields::kSerial}, nullptr, -1, HeaderFields::kClientModel},
      {{HeaderFields::kSerial}, nullptr, -1, HeaderFields::kSerial},
  };
  for (const auto& c : cases) {
    test::StageHarness fresh;
    FakeStages none(fresh);
    Wizard w(fresh.context, none);
    for (int field : c.empty) fresh.header.SetText(field, QString());
    w.OnMain();
    EXPECT_TRUE(none.runs.isEmpty());
    EXPECT_EQ(fresh.ui.messages, c.message ? QStringList{QLatin1String(c.message)} : QStringList());
    if (c.focus >= 0) {
      EXPECT_EQ(fresh.ui.focused, QStringList{HeaderFields::ObjectName(c.focus)});
    }
    if (c.filled >= 0) {
      EXPECT_EQ(fresh.header.text(c.filled), c.filled == HeaderFields::kSerial ? u"00000000" : u"0000");
    }
  }
  // With only the serial number missing, the second press starts stage 1.
  h.header.SetText(HeaderFields::kSerial, QString());
  wizard.OnMain();
  EXPECT_TRUE(stages.runs.isEmpty());
  wizard.OnMain();
  EXPECT_EQ(stages.runs, QStringList{"define"});
}

TEST_F(WizardTest, OnlyReadStageOneWritesNothing) {
  wizard.OnOnlyReadClicked(true);
  wizard.OnMain();
  EXPECT_TRUE(stages.runs.isEmpty());
  EXPECT_TRUE(h.bench.SupplyFrames("SEEP").isEmpty());
  EXPECT_EQ(h.bench.SupplyFrames("GEEP").size(), 8);  // the serial number read again
  EXPECT_EQ(h.wizard.visible, (Visible{1, 0, 0}));
  EXPECT_EQ(h.wizard.picture[0], Picture::kPass);
  EXPECT_TRUE(h.wizard.back_enabled);
}

TEST_F(WizardTest, StageOneNeedsAModel) {
  h.bench.supply().faults().failed_rating = true;
  h.Connect();
  wizard.OnMain();
  EXPECT_EQ(h.ui.messages, QStringList{"Plese select ' Max Output V & I ' ."});
  EXPECT_TRUE(stages.runs.isEmpty());
  EXPECT_EQ(h.wizard.main_caption(), WizardState::kNext);
  EXPECT_EQ(h.wizard.visible, (Visible{0, 0, 0}));
}

TEST_F(WizardTest, AStageLabelDoubleClickMarksItFailed) {
  SetState({1, 1, 0}, WizardState::kNext);
  h.voltage_table.set_pass(true);
  wizard.OnStageLabelDoubleClicked(1);
  EXPECT_EQ(h.wizard.picture[1], Picture::kFail);
  EXPECT_FALSE(h.voltage_table.pass());
  h.current_table.set_pass(true);
  wizard.OnStageLabelDoubleClicked(0);
  EXPECT_EQ(h.wizard.picture[0], Picture::kFail);
  EXPECT_TRUE(h.current_table.pass());
  wizard.OnStageLabelDoubleClicked(2);
  EXPECT_TRUE(h.wizard.visible[2]);
  EXPECT_FALSE(h.current_table.pass());
}

// The real stages on the simulated bench: what the operator's presses do to the unit.
class WizardOnTheBench : public ::testing::Test {
 protected:
  WizardOnTheBench() : b(1, 500) { started = b.station.Start(); }

  // The frames the supply received from index `from` on that start with `command`.
  int FramesSince(qsizetype from, const char* command) const {
    int n = 0;
    for (const QByteArray& frame : b.bench.supply_frames().mid(from)) n += frame.startsWith(command);
    return n;
  }
  // Presses the main button, and again `delay` seconds later.
  void DoubleClick(double delay) {
    b.pump.At(b.pump.Now() + delay, [this] {
      second_press_frames = b.bench.supply_frames().size();
      b.station.OnMainClicked();
    });
    b.station.OnMainClicked();
  }
  std::array<std::array<uint8_t, 4>, 4> SerialRows() {
    auto& eeprom = b.bench.supply().eeprom();
    return {eeprom[156], eeprom[157], eeprom[158], eeprom[159]};
  }

  test::BenchStation b;
  bool started = false;
  qsizetype second_press_frames = -1;
};

TEST_F(WizardOnTheBench, ADoubleClickOnFulfillReadsTheNextUnitOnce) {
  ASSERT_TRUE(started);
  // Early in the serial number's first row read, and later in its wait.
  for (double delay : {0.015, 0.03, 0.3}) {
    b.ui.dialog_choice = DialogChoice::kClosed;
    b.Calibrate();
    ASSERT_EQ(b.station.wizard().main_caption(), WizardState::kFulfill) << delay;
    b.bench.SetShorted(false);
    b.bench.supply().NewUnit(700 + static_cast<uint32_t>(delay * 1000));
    const auto rows = SerialRows();
    const QString next_serial = b.bench.supply().Serial();
    const qsizetype from = b.bench.supply_frames().size();
    b.ui.messages.clear();
    DoubleClick(delay);
    EXPECT_EQ(SerialRows(), rows) << delay;
    EXPECT_EQ(FramesSince(from, "SEEP"), 0) << delay;
    EXPECT_EQ(FramesSince(from, "GEEP00156"), 1) << delay;
    EXPECT_EQ(b.station.header().text(HeaderFields::kSerial), next_serial) << delay;
    EXPECT_EQ(b.station.wizard().fail_text, QString()) << delay;
    EXPECT_TRUE(b.ui.messages.isEmpty()) << b.ui.messages.join(u'|').toStdString();
    EXPECT_EQ(b.station.wizard().visible, (Visible{0, 0, 0})) << delay;
    EXPECT_EQ(b.station.wizard().main_caption(), WizardState::kNext) << delay;
  }
}

TEST_F(WizardOnTheBench, AStopIsNeverLost) {
  ASSERT_TRUE(started);
  // From the press on (the preamble's "SOUT" and "CURR") into each stage's writes.
  const std::vector<double> moments[] = {
      {0.0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.45, 0.6, 0.75},
      {0.0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.6, 2.0, 20.0, 60.0},
      {0.0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.6, 2.0, 20.0, 40.0}};
  // And every 50 ms through a second of each walk: some land on a row read in flight.
  std::vector<double> walk_moments;
  for (int i = 0; i < 20; ++i) walk_moments.push_back(10.0 + 0.05 * i);
  for (int stage = 0; stage < 3; ++stage) {
    std::vector<double> at = moments[stage];
    if (stage > 0) at.insert(at.end(), walk_moments.begin(), walk_moments.end());
    for (double moment : at) {
      test::BenchStation fresh(1, 510);
      ASSERT_TRUE(fresh.station.Start());
      for (int done = 0; done < stage; ++done) fresh.station.OnMainClicked();
      fresh.bench.SetShorted(stage == 2);
      const WizardState before = fresh.station.wizard();
      qsizetype at_stop = -1;
      double stopped_at = 0.0;
      fresh.pump.At(fresh.pump.Now() + moment, [&] {
        at_stop = fresh.bench.supply_frames().size();
        stopped_at = fresh.pump.Now();
        fresh.station.OnMainClicked();  // the press lands on "Stop"
      });
      fresh.station.OnMainClicked();
      // Unwound within a second, the output's rest state included; in stage 1 after the
      // EEPROM read as found (1.5 s on the line) at the latest: an exchange is never cut.
      EXPECT_LT(fresh.pump.Now() - stopped_at, stage == 0 ? 2.0 : 1.0) << "stage " << stage + 1 << " at " << moment;
      const std::string what = "stage " + std::to_string(stage + 1) + " at " + std::to_string(moment);
      ASSERT_GE(at_stop, 0) << what;
      int writes_after = 0;
      for (const QByteArray& frame : fresh.bench.supply_frames().mid(at_stop)) {
        writes_after += frame.startsWith("SEEP");
      }
      EXPECT_EQ(writes_after, 0) << what;
      const WizardState& w = fresh.station.wizard();
      EXPECT_EQ(w.visible, before.visible) << what;  // one stage back: where it started
      EXPECT_EQ(w.back_enabled, before.back_enabled) << what;
      EXPECT_EQ(w.main_caption(), WizardState::kNext) << what;
      EXPECT_FALSE(fresh.station.guard().busy()) << what;
      EXPECT_TRUE(fresh.ui.results.isEmpty()) << what;
      EXPECT_EQ(fresh.ui.busy_depth, 0) << what;
    }
  }
}

TEST_F(WizardOnTheBench, AStopWhileTheOutputDoesNotSettleEndsThePolling) {
  ASSERT_TRUE(started);
  b.station.OnMainClicked();  // stage 1
  b.bench.supply().faults().display_zero = true;
  qsizetype at_stop = 0;
  double stopped_at = 0.0;
  b.pump.At(b.pump.Now() + 2.0, [&] {
    at_stop = b.bench.supply_frames().size();
    stopped_at = b.pump.Now();
    b.station.OnMainClicked();
  });
  b.station.OnMainClicked();  // stage 2 waits for its output to settle
  EXPECT_LT(b.pump.Now() - stopped_at, 1.0);
  EXPECT_LE(FramesSince(at_stop, "GETD"), 2);  // the one in flight, no flood
  EXPECT_FLOAT_EQ(b.bench.supply().set_volts(), 5.0f);  // at rest
  EXPECT_FLOAT_EQ(b.bench.supply().set_amps(), 0.1f);
  EXPECT_TRUE(b.ui.messages.isEmpty());  // the operator stopped it: no failure to tell
}

TEST_F(WizardOnTheBench, TerminalsTheWrongWayStopTheStageBeforeAnyWrite) {
  ASSERT_TRUE(started);
  b.station.OnMainClicked();  // stage 1
  const struct {
    bool shorted;
    const char* told;
  } cases[] = {{true, "does not settle at 1.0 V: the voltage stage needs the terminals open - are they shorted?"},
               {false, "does not settle at 1.00 A: the current stage needs the terminals shorted - are they open?"}};
  for (const auto& c : cases) {
    if (!c.shorted) {  // stage 3 comes after a good stage 2
      b.bench.SetShorted(false);
      b.station.OnMainClicked();
      ASSERT_EQ(b.station.wizard().visible, (Visible{1, 1, 0}));
    }
    b.bench.SetShorted(c.shorted);
    b.ui.messages.clear();
    const qsizetype from = b.bench.supply_frames().size();
    b.station.OnMainClicked();
    EXPECT_EQ(FramesSince(from, "SEEP"), 0) << c.told;
    // One failure, told once, and its stage shows its fail mark while it is not done.
    ASSERT_EQ(b.ui.messages.size(), 1) << b.ui.messages.join(u" / ").toStdString();
    EXPECT_TRUE(b.ui.messages[0].contains(QLatin1String(c.told))) << b.ui.messages[0].toStdString();
    const int stage = c.shorted ? 1 : 2;
    EXPECT_FALSE(b.station.wizard().visible[stage]);  // it runs again
    EXPECT_TRUE(b.station.wizard().indicator_shown(stage));
    EXPECT_EQ(b.station.wizard().indicator(stage), Picture::kFail);
    EXPECT_FLOAT_EQ(b.bench.supply().set_volts(), 5.0f);  // at rest
    EXPECT_FLOAT_EQ(b.bench.supply().set_amps(), 0.1f);
  }
  // Back clears the mark with the stage.
  b.station.OnBackClicked();
  EXPECT_FALSE(b.station.wizard().indicator_shown(2));
}

TEST_F(WizardOnTheBench, AStoppedStageRunsAgainFromItsStart) {
  ASSERT_TRUE(started);
  b.station.OnMainClicked();  // stage 1
  b.pump.At(b.pump.Now() + 5.0, [this] { b.station.OnMainClicked(); });
  b.station.OnMainClicked();  // stage 2, stopped
  ASSERT_EQ(b.station.wizard().visible, (Visible{1, 0, 0}));
  const qsizetype from = b.bench.supply_frames().size();
  b.station.OnMainClicked();
  EXPECT_EQ(FramesSince(from, "SEEP00156"), 0);  // not stage 1 again
  EXPECT_GT(FramesSince(from, "SEEP"), 0);
  EXPECT_EQ(b.station.wizard().visible, (Visible{1, 1, 0}));
  EXPECT_EQ(b.station.wizard().picture[1], Picture::kPass);
}

}  // namespace
}  // namespace cal
