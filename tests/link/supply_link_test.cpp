/*
 * Runs SupplyLink's command exchange against a scripted transport on a virtual clock, so each wait
 * ends at an exact, checkable time. Each test sets how the port answers a frame, either as bytes
 * after a delay or as bytes arriving at a set time. It then sends commands and checks the returned
 * text, the frames written and the clock. Together the tests pin down when a wait ends: on the
 * expected byte count, at the time limit, at once on a missing port, or by the program closing.
 */
#include "link/supply_link.h"

#include <gtest/gtest.h>

#include "support/scripted_transport.h"

namespace cal {
namespace {

using test::ProgramEnded;
using test::ScriptedTransport;

// Members are built in declaration order, and each one takes references to those above it: the
// waiter uses the pump and flags, the port uses the pump, and the link uses the port and waiter.
class SupplyLinkTest : public ::testing::Test {
 protected:
  QString Send(const char* command, const char* data, int expected, float limit) {
    return link.SendSupplyCommand(QLatin1String(command), QLatin1String(data), expected, limit);
  }
  void ReplyWith(QByteArray bytes, double delay) {
    // From now on, every frame gets the same bytes after delay seconds. The lambda captures by
    // copy because it outlives this call.
    port.SetResponder([=](const QByteArray&) { return ScriptedTransport::Reply{bytes, delay}; });
  }

  VirtualEventPump pump;
  RunFlags flags;
  Waiter waiter{pump, flags, test::EndProgramForTest};
  ScriptedTransport port{pump};
  SupplyLink link{port, waiter};
};

TEST_F(SupplyLinkTest, SilentSupplyGivesEmptyTextAfterTheTimeLimit) {
  EXPECT_EQ(Send("SESS", "", 3, 0.2f), QString());
  ASSERT_EQ(port.written.size(), 1);
  // The frame is the command, then "00", then the data field (empty here), then a carriage return.
  EXPECT_EQ(port.written[0], QByteArray("SESS00\r"));
  // Nothing answers, so the wait lasts the whole 0.2 s limit.
  EXPECT_NEAR(pump.Now(), 0.2, 1e-6);
}

TEST_F(SupplyLinkTest, FrameCarriesTheDataField) {
  ReplyWith("OK", 0.003);
  EXPECT_EQ(Send("VOLT", "050", 2, 0.1f), u"OK");
  EXPECT_EQ(port.written.value(0), QByteArray("VOLT00050\r"));
}

TEST_F(SupplyLinkTest, WaitEndsOnTheByteCountOrTheTimeLimit) {
  const struct {
    const char* reply;
    double delay;
    int expected;
    double returns_at;
  } cases[] = {
      {"2001000OK\r\n", 0.01, 9, 0.01},  // early arrival of more than expected: returned whole
      {"12345", 0.01, 12, 0.1},          // short reply: returned after the limit, as it came
      {"OK\r", 0.2, 3, 0.1},             // too late: nothing
  };
  // Each case gets its own pump, port and link, so its clock starts at 0 and returns_at is an
  // absolute time.
  for (const auto& c : cases) {
    VirtualEventPump local_pump;
    Waiter local_waiter(local_pump, flags, test::EndProgramForTest);
    ScriptedTransport local_port(local_pump);
    const QByteArray bytes(c.reply);
    const double delay = c.delay;
    local_port.SetResponder([=](const QByteArray&) { return ScriptedTransport::Reply{bytes, delay}; });
    SupplyLink local_link(local_port, local_waiter);
    const QString reply = local_link.SendSupplyCommand(QStringLiteral("GMAX"), {}, c.expected, 0.1f);
    // Text comes back only if it began arriving before the 0.1 s limit, whether whole or partial.
    EXPECT_EQ(reply, c.delay < 0.1 ? QString::fromLatin1(bytes) : QString()) << c.reply;
    EXPECT_NEAR(local_pump.Now(), c.returns_at, 1e-6) << c.reply;
  }
}

TEST_F(SupplyLinkTest, ACompleteReplyReturnsWithoutYielding) {
  ReplyWith("OK\r", 0.0);
  EXPECT_EQ(Send("SESS", "", 3, 0.2f), u"OK\r");
  // Bytes already present when the frame is sent meet the count without handing control to the
  // pump even once.
  EXPECT_EQ(pump.yields(), 0);
}

TEST_F(SupplyLinkTest, LateBytesOfAnEarlierExchangeAreDiscarded) {
  port.ArriveAt(0.15, "late");  // the reply to the first exchange, after its limit
  EXPECT_EQ(Send("GETD", "", 12, 0.1f), QString());
  // Lets the stray bytes arrive between the two exchanges; the second reply must not begin with
  // them.
  pump.RunUntil(0.2);
  ReplyWith("0500100000OK", 0.02);
  EXPECT_EQ(Send("GETD", "", 12, 0.1f), u"0500100000OK");
}

TEST_F(SupplyLinkTest, ATrailingByteNeverStartsTheNextReply) {
  // "GMAX" is read at 9 bytes; its carriage return follows a byte time later.
  port.SetResponder([this](const QByteArray& frame) {
    if (frame.startsWith("GMAX")) {
      // The carriage return lands 1 ms after the nine bytes that end the GMAX wait, so it comes
      // after GMAX has returned. The SESS reply must still be exactly its own three bytes.
      port.ArriveAt(pump.Now() + 0.011, "\r");
      return ScriptedTransport::Reply{"2009990OK", 0.01};
    }
    return ScriptedTransport::Reply{"OK\r", 0.003};
  });
  EXPECT_EQ(Send("GMAX", "", 9, 0.2f), u"2009990OK");
  EXPECT_EQ(Send("SESS", "", 3, 0.2f), u"OK\r");
}

TEST_F(SupplyLinkTest, PortWithoutDeviceGivesEmptyTextAndTriesAgainNextTime) {
  port.missing_ports << 3;
  port.SetPort(3, QStringLiteral("/dev/none"));
  EXPECT_EQ(Send("SESS", "", 3, 0.2f), QString());
  EXPECT_TRUE(port.written.isEmpty());
  // No frame is written and the clock does not move. Clearing missing_ports then shows that the
  // next send opens the port again.
  EXPECT_EQ(pump.Now(), 0.0);  // no wait on a port that is not there
  port.missing_ports.clear();
  ReplyWith("OK\r", 0.005);
  EXPECT_EQ(Send("SESS", "", 3, 0.2f), u"OK\r");
}

TEST_F(SupplyLinkTest, NestedExchangeDuringAWaitIsRefused) {
  ReplyWith("OK\r", 0.05);
  QString nested = QStringLiteral("not run");
  // This fires 10 ms into the SESS wait, from inside the pump.
  pump.At(0.01, [&] { nested = Send("VOLT", "010", 2, 0.1f); });
  EXPECT_EQ(Send("SESS", "", 3, 0.2f), u"OK\r");
  EXPECT_EQ(nested, QString());
  // Only the outer frame went out; the nested send was refused before it wrote anything.
  EXPECT_EQ(port.written, QList<QByteArray>{"SESS00\r"});
  EXPECT_EQ(Send("ENDS", "", 3, 0.2f), u"OK\r");  // the port is free again afterwards
}

TEST_F(SupplyLinkTest, ClosingDuringAWaitEndsTheProgramInThatWait) {
  pump.At(0.05, [&] { flags.closing = true; });
  bool returned = false;
  // Once closing is set, the wait throws ProgramEnded, so Send never returns and the clock stops
  // at 0.05 s rather than at the 0.1 s limit.
  EXPECT_THROW(
      {
        Send("GEEP", "156", 11, 0.1f);
        returned = true;
      },
      ProgramEnded);
  EXPECT_FALSE(returned);
  EXPECT_NEAR(pump.Now(), 0.05, 1e-9);
}

}  // namespace
}  // namespace cal
