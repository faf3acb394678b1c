/*
 * Tests MeterLink over a scripted transport driven by a virtual event pump, so elapsed time can be
 * checked exactly and no test waits in real time. Query returns a reading's value together with
 * whether its exponent arrived, MeterQuery returns only the value, and QueryText returns a whole
 * reply line, which MeterIdentity::Parse splits. The Waiter ties the waits to RunFlags:
 * step_failed cuts a reading to one read, and closing ends the program through EndProgramForTest,
 * which the tests see as ProgramEnded.
 */
#include "calibration/meter_link.h"

#include <gtest/gtest.h>

#include "support/scripted_transport.h"

namespace cal {
namespace {

using test::ScriptedTransport;

class MeterLinkTest : public ::testing::Test {
 protected:
  VirtualEventPump pump;
  // Both flags start false, and individual tests set them.
  RunFlags flags{.closing = false, .step_failed = false};
  Waiter waiter{pump, flags, test::EndProgramForTest};
  ScriptedTransport comm2{pump};
  // Declared last, because it takes references to the transport and the waiter above it.
  MeterLink meter{comm2, waiter};
};

TEST_F(MeterLinkTest, ReadingsAreMagnitudesReadWhole) {
  const struct {
    const char* reply;
    float value;
    bool exponent;
  } cases[] = {
      {"-1.23456789E+00\r\n", 1.234568f, true},
      {"+1.20000000E+01\r\n", 12.0f, true},   // the exponent counts
      {"+1.00200000E-03\r\n", 0.001002f, true},
      {"+9.2000\r\n", 9.2f, false},           // a whole line without its exponent
      {"+9.50000000E-0", -1.0f, false},       // cut at the time limit: no line feed, no reading
  };
  for (const auto& c : cases) {
    // Each reply arrives 0.05 s after the command is written.
    comm2.SetResponder([&](const QByteArray&) { return ScriptedTransport::Reply{c.reply, 0.05}; });
    const MeterLink::Reading r = meter.Query(QStringLiteral(":READ?"), 0.3f);
    EXPECT_FLOAT_EQ(r.value, c.value) << c.reply;
    EXPECT_EQ(r.has_exponent, c.exponent) << c.reply;
  }
  // Every command is written with a trailing line feed.
  EXPECT_EQ(comm2.written.first(), QByteArray(":READ?\n"));
}

TEST_F(MeterLinkTest, AWholeReadingEndsTheWaitAtItsLineFeed) {
  comm2.SetResponder([](const QByteArray&) {
    return ScriptedTransport::Reply{"+1.20000000E+01\r\n", 0.05};
  });
  const double t0 = pump.Now();
  EXPECT_FLOAT_EQ(meter.MeterQuery(QStringLiteral(":READ?"), 0.7f), 12.0f);
  // The wait ends when the reply arrives (0.05 s), not at the 0.7 s limit.
  EXPECT_NEAR(pump.Now() - t0, 0.05, 1e-6);
}

TEST_F(MeterLinkTest, NothingGivesMinusOneAfterTheLimit) {
  const double t0 = pump.Now();
  EXPECT_EQ(meter.MeterQuery(QStringLiteral(":SYST:REM"), 0.1f), -1.0f);
  // With no responder set nothing arrives, so the full 0.1 s passes before -1 is returned.
  EXPECT_NEAR(pump.Now() - t0, 0.1, 1e-6);  // four reads, one limit
  EXPECT_EQ(comm2.written, QList<QByteArray>{":SYST:REM\n"});
}

TEST_F(MeterLinkTest, AZeroReadingLeavesTheOtherAttemptsToRead) {
  // A zero comes first; a second reading follows within the limit and is picked up.
  comm2.SetResponder([this](const QByteArray&) {
    // The second reading arrives at 0.12 s, inside the 0.3 s limit; the first reply, a zero,
    // arrived at 0.05 s.
    comm2.ArriveAt(pump.Now() + 0.12, "+5.00000000E+00\r\n");
    return ScriptedTransport::Reply{"+0.00000000E+00\r\n", 0.05};
  });
  EXPECT_FLOAT_EQ(meter.MeterQuery(QStringLiteral(":READ?"), 0.3f), 5.0f);
  // Once the limit has passed the remaining attempts read at once, without waiting.
  comm2.SetResponder([](const QByteArray&) {
    return ScriptedTransport::Reply{"+0.00000000E+00\r\n", 0.05};
  });
  // The quiet time passes first, so nothing left over from the previous query is mixed into the
  // next one.
  pump.RunUntil(pump.Now() + PortExchange::kQuietTime);
  const double t0 = pump.Now();
  meter.MeterQuery(QStringLiteral(":READ?"), 0.3f);
  // When every reading is zero, the call uses the whole 0.3 s limit.
  EXPECT_NEAR(pump.Now() - t0, 0.3, 1e-6);
}

TEST_F(MeterLinkTest, AFailedStepReadsOnce) {
  flags.step_failed = true;
  comm2.SetResponder([](const QByteArray&) {
    return ScriptedTransport::Reply{"+0.00000000E+00\r\n", 0.05};
  });
  const double t0 = pump.Now();
  // With the step already failed, the first reply is returned as it is, a zero at 0.05 s.
  EXPECT_EQ(meter.MeterQuery(QStringLiteral(":READ?"), 0.3f), 0.0f);
  EXPECT_NEAR(pump.Now() - t0, 0.05, 1e-6);
}

TEST_F(MeterLinkTest, ATextReplyIsItsLineAndTheIdentityItsFourFields) {
  const struct {
    const char* reply;  // null: nothing comes
    const char* text;
    const char* model;  // null: not an identity
  } cases[] = {
      {"HEWLETT-PACKARD,34401A,0,11-5-2\r\n", "HEWLETT-PACKARD,34401A,0,11-5-2", "34401A"},
      {"FLUKE, 8846A ,2193001,08/02/10-11:53\r\n", "FLUKE, 8846A ,2193001,08/02/10-11:53", "8846A"},
      {"+1.20000000E+01\r\n", "+1.20000000E+01", nullptr},
      {"HEWLETT-PACKARD,,0,11-5-2\r\n", "HEWLETT-PACKARD,,0,11-5-2", nullptr},  // no model
      {"A,B,C,D,E\r\n", "A,B,C,D,E", nullptr},
      {nullptr, "", nullptr},
  };
  for (const auto& c : cases) {
    comm2.SetResponder([&](const QByteArray&) -> std::optional<ScriptedTransport::Reply> {
      if (c.reply == nullptr) return std::nullopt;
      return ScriptedTransport::Reply{c.reply, 0.05};
    });
    const double t0 = pump.Now();
    const QString text = meter.QueryText(QStringLiteral("*IDN?"), 0.5f);
    EXPECT_EQ(text, QLatin1String(c.text));
    // A reply ends the wait at its line feed (0.05 s); with no reply, the whole 0.5 s passes and
    // the text is empty.
    EXPECT_NEAR(pump.Now() - t0, c.reply ? 0.05 : 0.5, 1e-6) << c.text;  // ends at its line feed
    const std::optional<MeterIdentity> identity = MeterIdentity::Parse(text);
    EXPECT_EQ(identity ? identity->model : QString(), QLatin1String(c.model)) << c.text;
    pump.RunUntil(pump.Now() + PortExchange::kQuietTime);
  }
  EXPECT_EQ(comm2.written.first(), QByteArray("*IDN?\n"));
}

TEST_F(MeterLinkTest, ClosingDuringAReadingEndsTheProgram) {
  // Closing is set at 0.02 s, while the 0.7 s wait is still running.
  pump.At(0.02, [this] { flags.closing = true; });
  EXPECT_THROW(meter.MeterQuery(QStringLiteral(":READ?"), 0.7f), test::ProgramEnded);
}

}  // namespace
}  // namespace cal
