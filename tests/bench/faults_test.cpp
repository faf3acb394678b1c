/*
 * Drives each fault switch through BenchConsole text commands and checks what the station's
 * SupplyLink and PortExchange then receive from the VirtualBench on virtual time. Each check turns
 * a fault on, looks at the changed reply and turns it off, so later checks see normal answers. The
 * console is wired to the pump's clock, to the bench's unplug and replug, and to a counter for
 * fresh numbers.
 */
#include <gtest/gtest.h>

#include "bench_console.h"
#include "link/port_exchange.h"
#include "link/supply_link.h"
#include "support/scripted_transport.h"
#include "virtual_bench.h"

namespace cal {
namespace {

// Every fault switch, set through the bench's console, as the station's links see it.
class FaultsTest : public ::testing::Test {
 protected:
  // Returns the console's text answer, which for a fault switch echoes the command.
  QString Do(const char* command) { return console.Execute(QLatin1String(command)); }
  QString Send(const char* command, const char* data, int expected, float limit) {
    return supply.SendSupplyCommand(QLatin1String(command), QLatin1String(data), expected, limit);
  }
  QByteArray Read() {
    SerialTransport& port = bench.comm2();
    // The first predicate never holds, so the remote command runs to its 0.1 s limit. The read
    // then stops once 17 bytes are waiting, one whole reading line with CR LF, or after 0.3 s.
    meter.Exchange(":SYST:REM\n", [] { return false; }, 0.1f);
    return meter.Exchange(":READ?\n", [&] { return port.BytesWaiting() >= 17; }, 0.3f);
  }

  VirtualEventPump pump;
  RunFlags flags{.closing = false, .step_failed = false};
  Waiter waiter{pump, flags, test::EndProgramForTest};
  VirtualBench bench{pump, 1, 21};
  SupplyLink supply{bench.comm1(), waiter};
  PortExchange meter{bench.comm2(), waiter};
  // Each call of the console's number hook returns the next value, 101 first.
  uint32_t seed = 100;
  BenchConsole console{bench.supply(), bench.meter(),
                       {[this] { return pump.Now(); },
                        [this](int port, bool unplugged) {
                          unplugged ? bench.Unplug(port) : bench.Replug(port);
                        },
                        [this] { return ++seed; }}};
};

TEST_F(FaultsTest, SupplyFaults) {
  EXPECT_EQ(Send("GETD", "", 13, 0.1f).size(), 13);
  EXPECT_EQ(Do("fault silent on"), u"fault silent on");
  EXPECT_EQ(Send("GETD", "", 13, 0.1f), QString());
  Do("fault silent off");

  // With late replies both the 0.1 s and the 3.0 s exchanges end empty.
  Do("fault late on");
  EXPECT_EQ(Send("GETD", "", 13, 0.1f), QString());
  EXPECT_EQ(Send("GEEP", "", 1443, 3.0f), QString());
  Do("fault late off");
  pump.RunUntil(pump.Now() + 10.0);  // the late replies have gone by

  Do("fault short on");
  // Half of 11 rounds down to 5; the link hands back the bytes that did come instead of nothing.
  EXPECT_EQ(Send("GEEP", "156", 11, 0.1f).size(), 5);  // 11 bytes cut in half
  Do("fault short off");

  Do("fault garbled on");
  const QString garbled = Send("GMAX", "", 10, 0.2f);
  EXPECT_EQ(garbled.size(), 10);
  // On this model a GMAX reply is "4005000OK\r", so characters 7 and 8 are where the status must
  // no longer read OK.
  EXPECT_NE(garbled.mid(7, 2), u"OK");
  Do("fault garbled off");

  Do("fault refuse-writes on");
  // A refused write is answered ER, and the row read back holds zeros, not the written bytes.
  EXPECT_EQ(Send("SEEP", "07005050505", 3, 0.2f).left(2), u"ER");
  EXPECT_EQ(Send("GEEP", "070", 11, 0.1f).left(8), u"00000000");
  Do("fault refuse-writes off");

  Do("fault failed-rating on");
  EXPECT_EQ(Send("GMAX", "", 10, 0.2f).left(9), u"4005000ER");
  Do("fault failed-rating off");

  Send("VOLT", "100", 3, 0.1f);
  Do("fault display-zero on");
  // VOLT 100 asks for 10.0 V, yet the display reply carries eight zero digits with a CV OK status.
  EXPECT_EQ(Send("GETD", "", 13, 0.1f), u"00000000CVOK\r");
}

TEST_F(FaultsTest, MeterFaults) {
  Send("VOLT", "100", 3, 0.1f);
  EXPECT_EQ(Read().size(), 17);
  Do("fault meter-silent on");
  EXPECT_EQ(Read(), QByteArray());
  Do("fault meter-silent off");
  Do("fault meter-range on");
  EXPECT_EQ(Read(), QByteArray("+9.90000000E+37\r\n"));
  Do("fault meter-range off");
  meter.Exchange(":SYST:LOCal\n", [] { return false; }, 0.2f);
  Do("fault meter-local on");
  EXPECT_EQ(Read(), QByteArray());  // it never takes remote control
}

TEST_F(FaultsTest, MeterIdentityFaults) {
  const struct {
    const char* fault;
    QByteArray reply;
  } cases[] = {
      {nullptr, "HEWLETT-PACKARD,34401A,0,11-5-2\r\n"},
      {"meter-other-model", "FLUKE,8846A,2193001,08/02/10-11:53\r\n"},
      {"meter-no-identity", ""},
  };
  SerialTransport& port = bench.comm2();
  // The wait ends once a newline is among the waiting bytes, or after 0.3 s.
  auto identity = [&] { return meter.Exchange("*IDN?\n", [&] { return port.Peek().contains('\n'); }, 0.3f); };
  for (const auto& c : cases) {
    const QString on = QStringLiteral("fault %1 on").arg(QLatin1String(c.fault));
    if (c.fault != nullptr) {
      EXPECT_EQ(Do(on.toLatin1().constData()), on);
    }
    // The identity faults change only the *IDN? answer; readings stay 17 bytes long.
    EXPECT_EQ(Read().size(), 17) << c.fault;  // readings go on
    EXPECT_EQ(identity(), c.reply) << c.fault;
    if (c.fault != nullptr) Do(QStringLiteral("fault %1 off").arg(QLatin1String(c.fault)).toLatin1().constData());
  }
  meter.Exchange(":SYST:LOCal\n", [] { return false; }, 0.2f);
  EXPECT_EQ(identity(), QByteArray());  // in local it answers nothing
}

TEST_F(FaultsTest, UnpluggedPortVanishesMidRun) {
  EXPECT_EQ(Send("SESS", "", 3, 0.2f), u"OK\r");
  // The unplug fires 50 ms into the 3 s wait for the 1443-byte dump.
  pump.At(pump.Now() + 0.05, [this] { Do("fault unplug on"); });
  const double t0 = pump.Now();
  EXPECT_EQ(Send("GEEP", "", 1443, 3.0f), QString());  // the port went away while waiting ...
  EXPECT_LT(pump.Now() - t0, 0.1);                    // ... and the wait ended with it
  EXPECT_FALSE(bench.comm1().IsOpen());
  EXPECT_FALSE(bench.comm1().LostReason().isEmpty());
  // While unplugged the port stays closed and a command gets no reply.
  EXPECT_EQ(Send("SESS", "", 3, 0.2f), QString());
  Do("fault unplug off");
  waiter.Delay(2.0f);  // the supply still sends the rest of the long reply nobody hears
  EXPECT_EQ(Send("SESS", "", 3, 0.2f), u"OK\r");
  // Once replugged and answering again, the port reports no loss reason.
  EXPECT_TRUE(bench.comm1().LostReason().isEmpty());
  // The meter's adapter too.
  meter.Exchange(":SYST:REM\n", [] { return false; }, 0.1f);
  ASSERT_FALSE(meter.Exchange("*IDN?\n", [] { return false; }, 0.2f).isEmpty());
  // The same on the meter port: unplugged 50 ms into a read whose predicate never ends it early.
  pump.At(pump.Now() + 0.05, [this] { Do("fault meter-unplug on"); });
  EXPECT_EQ(meter.Exchange(":READ?\n", [] { return false; }, 3.0f), QByteArray());
  EXPECT_FALSE(bench.comm2().LostReason().isEmpty());
  Do("fault meter-unplug off");
  waiter.Delay(1.0f);
  meter.Exchange(":SYST:REM\n", [] { return false; }, 0.1f);
  EXPECT_FALSE(meter.Exchange("*IDN?\n", [] { return false; }, 0.2f).isEmpty());
}

TEST_F(FaultsTest, ConsoleCommands) {
  // Besides faults the console shorts and opens the terminals and replaces the unit with a new
  // serial. It also picks a model whose GMAX digits differ, and answers an unknown fault or model
  // 9 with a message instead of acting.
  EXPECT_EQ(Do("short"), u"terminals shorted");
  EXPECT_TRUE(bench.supply().shorted());
  EXPECT_EQ(Do("open"), u"terminals open");
  const QString serial = bench.supply().Serial();
  EXPECT_TRUE(Do("unit").contains(u"KVR-1105"));
  EXPECT_NE(bench.supply().Serial(), serial);
  Do("unit bad");
  EXPECT_NE(bench.supply().profile().display_gain, 0.0);
  EXPECT_TRUE(Do("model 2").startsWith(u"KVR-1203"));
  EXPECT_EQ(Send("GMAX", "", 10, 0.2f).left(6), u"600330");
  EXPECT_TRUE(Do("fault nonsense on").contains(u"unknown"));
  EXPECT_TRUE(Do("model 9").startsWith(u"model:"));
  EXPECT_TRUE(Do("help").startsWith(u"commands:"));
}

}  // namespace
}  // namespace cal
