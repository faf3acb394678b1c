/*
 * Tests Connection against a ScriptedTransport on the supply port that answers each frame from a
 * map and gives no scripted reply for frames not in it. RecordingEvents captures each callback
 * Connection makes: serial numbers, models, rating-table selectors, notices and busy changes. The
 * cases cover building the unit's serial number from EEPROM rows 156 to 159, and parsing the
 * "GMAX" rating reply with its fallback and the hand-chosen model. They also cover marking the
 * EEPROM copy stale, and choosing ports so the supply and meter never share one.
 */
#include "link/connection.h"

#include <gtest/gtest.h>

#include <QMap>

#include "support/scripted_transport.h"

namespace cal {
namespace {

using test::ScriptedTransport;

class RecordingEvents : public ConnectionEvents {
 public:
  void SerialRead(const QString& serial) override { serials << serial; }
  // ModelIndex turns the pointer into a plain int so tests can compare lists of indexes.
  void ModelSelected(const SupplyModelInfo* model) override { models << ModelIndex(model); }
  void RatingRead(Tables tables) override { selectors << tables; }
  // +1 on set and -1 on clear; zero after a call means every busy state was cleared.
  void SetBusy(bool busy) override { busy_depth += busy ? 1 : -1; }
  void Notice(const QString& text) override { notices << text; }
  QStringList notices;
  QStringList serials;
  QList<int> models;
  QList<Tables> selectors;
  int busy_depth = 0;
};

// A supply that answers from a table of frames.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Frames missing from answers get nullopt, so no reply is scripted. An empty string stored in
    // answers still counts as a scripted reply.
    comm1.SetResponder([this](const QByteArray& frame) -> std::optional<ScriptedTransport::Reply> {
      if (!answers.contains(frame)) return std::nullopt;
      return ScriptedTransport::Reply{answers[frame]};
    });
  }
  // Keys include the trailing carriage return because frames are matched byte for byte as sent.
  void SerialRows(const char* r156, const char* r157, const char* r158, const char* r159) {
    answers["GEEP00156\r"] = r156;
    answers["GEEP00157\r"] = r157;
    answers["GEEP00158\r"] = r158;
    answers["GEEP00159\r"] = r159;
  }

  VirtualEventPump pump;
  RunFlags flags;
  Waiter waiter{pump, flags, test::EndProgramForTest};
  ScriptedTransport comm1{pump};
  ScriptedTransport comm2{pump};
  SupplyLink link{comm1, waiter};
  SupplyCommands commands{link, waiter};
  RecordingEvents events;
  Connection connection{commands, comm1, comm2, events};
  QMap<QByteArray, QByteArray> answers;
};

TEST_F(ConnectionTest, SerialNumberFromTheEepromRows) {
  // Blanks are dropped wherever they fall, and all-zero rows give an empty serial without a
  // notice. A silent, cut-short, non-OK or non-printable row makes the whole serial empty and
  // serial_read_complete false. It also yields exactly one notice, naming the first bad row.
  const struct {
    const char* rows[4];
    const char* serial;
    const char* failure;  // what the status line says, nullptr: nothing
  } cases[] = {
      {{"41424344OK\r", "45460000OK\r", "00000000OK\r", "00000000OK\r"}, "ABCDEF", nullptr},
      {{"41204243OK\r", "00000000OK\r", "00000000OK\r", "00000000OK\r"}, "ABC", nullptr},  // inner blank dropped
      {{"20204100OK\r", "42002020OK\r", "00000000OK\r", "00000000OK\r"}, "AB", nullptr},
      {{"00000000OK\r", "00000000OK\r", "00000000OK\r", "00000000OK\r"}, "", nullptr},  // a new unit
      // A row lost, cut short or garbled would leave a part of the number: none is taken.
      {{"4;563131OK\r", "30352=30OK\r", "", "00000000OK\r"}, "", "row 158 (\"GEEP\") did not answer"},
      {{"4142434", "45460000OK\r", "00000000OK\r", "00000000OK\r"}, "", "row 156 (\"GEEP\") came back garbled"},
      {{"41424344OK\r", "45460000ER\r", "00000000OK\r", "00000000OK\r"}, "", "row 157"},
      {{"41424344OK\r", "?:?:?:?:OK\r", "00000000OK\r", "00000000OK\r"}, "", "row 157"},  // codes beyond ASCII
      {{"41421F44OK\r", "00000000OK\r", "00000000OK\r", "00000000OK\r"}, "", "row 156"},  // a control code
      {{"", "", "", ""}, "", "row 156"},  // no supply
  };
  for (const auto& c : cases) {
    SerialRows(c.rows[0], c.rows[1], c.rows[2], c.rows[3]);
    events.notices.clear();
    connection.ReadUnitSerial();
    // Even a failed read reports its serial, empty, through SerialRead.
    EXPECT_EQ(connection.serial_read_complete(), c.failure == nullptr) << c.serial;
    EXPECT_EQ(connection.unit_sn(), QLatin1String(c.serial));
    EXPECT_EQ(events.serials.last(), QLatin1String(c.serial));
    if (c.failure != nullptr) {
      ASSERT_EQ(events.notices.size(), 1) << c.failure;
      EXPECT_TRUE(events.notices[0].contains(QLatin1String(c.failure))) << events.notices[0].toStdString();
    } else {
      EXPECT_TRUE(events.notices.isEmpty()) << c.serial;
    }
  }
  // Every busy set was matched by a clear, failed reads included.
  EXPECT_EQ(events.busy_depth, 0);
}

TEST_F(ConnectionTest, OnlyANewSerialNumberMarksTheEepromCopyStale) {
  SerialRows("41424344OK\r", "00000000OK\r", "00000000OK\r", "00000000OK\r");
  connection.ReadUnitSerial();
  // Marks the copy as read; reading the same serial again must not set the flag back.
  connection.set_eeprom_read_pending(false);
  connection.ReadUnitSerial();
  EXPECT_FALSE(connection.eeprom_read_pending());
  SerialRows("41424345OK\r", "00000000OK\r", "00000000OK\r", "00000000OK\r");
  connection.ReadUnitSerial();
  EXPECT_TRUE(connection.eeprom_read_pending());
}

TEST_F(ConnectionTest, TheSerialReadClosesThePortFirst) {
  SerialRows("41424344OK\r", "00000000OK\r", "00000000OK\r", "00000000OK\r");
  comm1.Open();
  // The port was already open, yet the read closes and reopens it before asking for the first row,
  // so opens rises by exactly one.
  const int opens = comm1.opens;
  connection.ReadUnitSerial();
  EXPECT_EQ(comm1.opens, opens + 1);
  EXPECT_EQ(comm1.written.first(), QByteArray("GEEP00156\r"));
}

TEST_F(ConnectionTest, RatingRead) {
  const struct {
    const char* reply;
    float volts, amps;
    int model;
    const char* text;
  } cases[] = {
      {"2001000OK\r", 20.0f, 1.0f, 0, "20V/1A"},
      {"6050000OK", 60.5f, 0.0f, 2, "60.5V/0A"},
      {"4005000OK", 40.0f, 5.0f, 1, "40V/5A"},
      {"2009990OK", 20.0f, 9.99f, 0, "20V/9.99A"},
      {"200:000OK", 20.0f, 10.0f, 0, "20V/10A"},  // ':' follows '9' in the supply's digits
      {"20;0000OK", 30.0f, 3.0f, -1, "30V/3A"},   // beyond its digits
      {"200999000OK", 30.0f, 3.0f, -1, "30V/3A"},  // "OK" in the wrong place
      {"2x01000OK", 30.0f, 3.0f, -1, "30V/3A"},    // digits that are not a number
      {"", 30.0f, 3.0f, -1, "30V/3A"},
      {"1505000OK", 15.0f, 5.0f, -1, "15V/5A"},  // no such model
  };
  for (const auto& c : cases) {
    answers["GMAX00\r"] = c.reply;
    connection.ReadRating(Tables::kCurrent);
    EXPECT_FLOAT_EQ(connection.rated_voltage(), c.volts) << c.reply;
    EXPECT_FLOAT_EQ(connection.rated_current(), c.amps) << c.reply;
    EXPECT_EQ(connection.model_index(), c.model) << c.reply;
    EXPECT_EQ(connection.rating_text(), QLatin1String(c.text)) << c.reply;
    // The selector given to ReadRating is reported in every case, the fallbacks included.
    EXPECT_EQ(events.selectors.last(), Tables::kCurrent);
  }
}

TEST_F(ConnectionTest, AModelChosenByHandHoldsUntilARatingReadSucceeds) {
  answers["GMAX00\r"] = "";
  connection.ReadRating(Tables::kBoth);
  ASSERT_EQ(connection.model_index(), -1);
  connection.SelectModel(1);
  EXPECT_EQ(connection.rating_text(), u"40V/5A");
  EXPECT_EQ(events.selectors.last(), Tables::kBoth);  // the tables follow the chosen rating
  // Unanswered reads change nothing, outside a stage and inside one.
  connection.ReadRating(Tables::kVoltage);
  EXPECT_EQ(connection.CheckRating(Tables::kCurrent), Connection::RatingCheck::kNoReply);
  EXPECT_EQ(connection.model_index(), 1);
  EXPECT_FLOAT_EQ(connection.rated_voltage(), 40.0f);
  EXPECT_FLOAT_EQ(connection.rated_current(), 5.0f);
  EXPECT_TRUE(connection.model_hand_chosen());
  // The unit's own answer agrees: it takes over.
  answers["GMAX00\r"] = "4005000OK\r";
  // An agreeing reply clears the hand-chosen flag, so later silence is handled as for a reported
  // rating.
  EXPECT_EQ(connection.CheckRating(Tables::kCurrent), Connection::RatingCheck::kSame);
  EXPECT_FALSE(connection.model_hand_chosen());
  // A unit that reports another rating than the one the stage started with.
  answers["GMAX00\r"] = "6003300OK\r";
  // kDiffers still adopts the unit's new rating, model 2.
  EXPECT_EQ(connection.CheckRating(Tables::kCurrent), Connection::RatingCheck::kDiffers);
  EXPECT_EQ(connection.model_index(), 2);
  // Without a hand-chosen model a failed read outside a stage falls back; inside one it
  // keeps the rating.
  answers["GMAX00\r"] = "";
  EXPECT_EQ(connection.CheckRating(Tables::kCurrent), Connection::RatingCheck::kNoReply);
  EXPECT_EQ(connection.rating_text(), u"60V/3.3A");
  connection.ReadRating(Tables::kCurrent);
  EXPECT_EQ(connection.rating_text(), u"30V/3A");
  EXPECT_EQ(connection.model_index(), -1);
}

TEST_F(ConnectionTest, APortThatCannotBeOpenedIsNamedWithItsDevice) {
  // missing_ports holds port numbers, one more than the list index: index 2 is COM3 and index 3 is
  // COM4. Device names count from ttyS0.
  comm1.missing_ports = {3};
  comm2.missing_ports = {4};
  connection.SelectSupplyPort(2);
  ASSERT_FALSE(events.notices.isEmpty());
  EXPECT_TRUE(events.notices.last().startsWith(u"The supply's port COM3 (/dev/ttyS2) cannot be opened: "))
      << events.notices.last().toStdString();
  connection.SelectMeterPort(3);
  EXPECT_TRUE(events.notices.last().startsWith(u"The meter's port COM4 (/dev/ttyS3) cannot be opened: "))
      << events.notices.last().toStdString();
  // The meter's notice repeats the supply port that still fails, so one message names both.
  EXPECT_TRUE(events.notices.last().contains(u"The supply's port COM3"));  // both stay named
}

TEST_F(ConnectionTest, TheListsNeverNameTheSamePort) {
  const struct {
    int meter, supply, meter_after;
  } cases[] = {{1, 1, 2}, {3, 3, 0}, {2, 0, 2}};
  for (const auto& c : cases) {
    connection.SelectMeterPort(c.meter);
    connection.SelectSupplyPort(c.supply);
    EXPECT_EQ(connection.comm_port_index(), c.supply);
    EXPECT_EQ(connection.eq_port_index(), c.meter_after);
    EXPECT_EQ(comm2.PortNumber(), c.meter_after + 1);
  }
}

TEST_F(ConnectionTest, ChoosingTheSupplyPortReconnects) {
  std::array<QString, 4> devices = {"/dev/a", "/dev/b", "/dev/c", "/dev/d"};
  // SetDevices maps list index to device path, so index 2 opens /dev/c as port 3.
  connection.SetDevices(devices);
  SerialRows("41424344OK\r", "00000000OK\r", "00000000OK\r", "00000000OK\r");
  answers["GMAX00\r"] = "4005000OK\r";
  comm2.Open();
  // The flag is cleared first, so the final check shows that the reconnect's serial, new at
  // "ABCD", set it again.
  connection.set_eeprom_read_pending(false);
  connection.SelectSupplyPort(2);
  EXPECT_EQ(comm1.PortNumber(), 3);
  EXPECT_EQ(comm1.device, u"/dev/c");
  EXPECT_FALSE(comm2.IsOpen());  // the meter's port reopens at its next exchange
  EXPECT_EQ(connection.unit_sn(), u"ABCD");
  EXPECT_EQ(connection.model_index(), 1);
  // The reconnect reads the rating and reports both tables.
  EXPECT_EQ(events.selectors.last(), Tables::kBoth);
  EXPECT_TRUE(connection.eeprom_read_pending());
}

}  // namespace
}  // namespace cal
