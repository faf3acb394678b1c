/*
 * Sends the supply's commands through SupplyLink and takes values from their replies, checking
 * each reply's form first. The serial number comes from four EEPROM rows, each checked and decoded
 * pair by pair. SettleOutput sets a low output and polls the display until it falls in a window.
 * The Waiter gives the pauses between commands and the step_failed flag that stops polling.
 */
#include "link/supply_commands.h"

#include <algorithm>

#include "base/number_rules.h"
#include "link/nibble_codec.h"

namespace cal {

QString SupplyCommands::Send(const SupplyCommand& command, const QString& data) {
  return Send(command, data, command.time_limit);
}

QString SupplyCommands::Send(const SupplyCommand& command, const QString& data,
                             float time_limit) {
  return link_.SendSupplyCommand(QLatin1String(command.word), data, command.expected, time_limit,
                                 command.acknowledged);
}

QString SupplyCommands::ThreeDigits(float value) { return FormatPattern(value, u"000"); }

bool SupplyCommands::WellFormedSerialRow(QStringView reply) {
  if (reply.size() < 10 || reply.mid(8, 2) != u"OK") return false;
  for (qsizetype pos = 0; pos < 8; pos += 2) {
    const QStringView pair = reply.mid(pos, 2);
    if (!IsNibbleText(pair)) return false;
    // "00" is an empty cell and is not decoded; any other pair whose code is outside printable
    // ASCII rejects the whole row.
    if (pair != u"00" && !IsSerialCharacter(QChar(DecodeByte(pair).toInt()))) return false;
  }
  return true;
}

SupplyCommands::SerialRead SupplyCommands::ReadSerialRows() {
  SerialRead read;
  for (int address = kSerialFirstRow; address <= kSerialLastRow; ++address) {
    const QString reply = Send(kGeepSerialRow, ThreeDigits(static_cast<float>(address)));
    // A row lost or garbled would leave a part of the number: the read is not complete.
    if (!WellFormedSerialRow(reply)) {
      read.failed_row = address;
      // An empty reply means the row did not answer, and a non-empty one failed the check. The
      // serial read so far is cleared so no fragment passes for a number.
      read.garbled = !reply.isEmpty();
      read.serial.clear();
      return read;
    }
    waiter_.Delay(0.5f);
    AppendSerialCells(read.serial, QStringView(reply).left(8));
  }
  return read;
}

QString SupplyCommands::SerialFromRows(const std::array<QString, 4>& rows) {
  QString serial;
  for (const QString& row : rows) AppendSerialCells(serial, row);
  return serial;
}

void SupplyCommands::AppendSerialCells(QString& serial, QStringView cells) {
  // pos + 1 < size stops before a lone last character, so an odd-length row drops it.
  for (qsizetype pos = 0; pos + 1 < cells.size(); pos += 2) {
    const QStringView pair = cells.mid(pos, 2);
    if (pair == u"00") continue;
    serial += QChar(DecodeByte(pair).toInt());
    // A blank appended is trimmed away at once, so the characters X, blank, Y give "XY".
    serial = serial.trimmed();
  }
}

std::optional<Rating> SupplyCommands::ParseRating(const QString& reply) {
  if (reply.mid(7, 2) != u"OK") return std::nullopt;
  // The supply writes its digits in its own digit set, where ':' follows '9': the 10 A model
  // reports ":00" (10.00 A).
  auto number = [&](qsizetype from) -> std::optional<int> {
    int value = 0;
    for (const QChar c : QStringView(reply).mid(from, 3)) {
      if (c < u'0' || c > u':') return std::nullopt;
      // ':' counts as 10: amps ":00" give 1000, divided by 100 below to 10.00 A, and volts "200"
      // give 20.0 V.
      value = value * 10 + (c.unicode() - u'0');
    }
    return value;
  };
  const std::optional<int> volts = number(0);
  const std::optional<int> amps = number(3);
  if (!volts || !amps) return std::nullopt;
  return Rating{static_cast<float>(*volts) / 10.0f, static_cast<float>(*amps) / 100.0f};
}

std::optional<Rating> SupplyCommands::ReadRatingReply() { return ParseRating(Send(kGmax)); }

std::optional<std::array<QString, 4>> SupplyCommands::ReadCellRow(int address) {
  // A retry happens only on a reply shorter than eight characters; the content is not checked.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const QString reply = Send(kGeepRow, ThreeDigits(static_cast<float>(address)));
    waiter_.Delay(0.1f);
    if (reply.size() >= 8) {
      return std::array<QString, 4>{reply.mid(0, 2), reply.mid(2, 2), reply.mid(4, 2),
                                    reply.mid(6, 2)};
    }
  }
  return std::nullopt;
}

bool SupplyCommands::ValidDisplay(const QString& reply) {
  if (reply.size() < 12 || reply.mid(10, 2) != u"OK") return false;
  return std::all_of(reply.begin(), reply.begin() + 8, [](QChar c) { return c.isDigit(); });
}

float SupplyCommands::DisplayValue(const QString& reply, bool current) {
  return current ? static_cast<float>(ReadNumber(reply.mid(4, 4))) / 1000.0f
                 : static_cast<float>(ReadNumber(reply.left(4))) / 100.0f;
}

SupplyCommands::Settle SupplyCommands::SettleOutput(bool current) {
  const double t0 = waiter_.Now();
  float threshold = 0.0f;
  if (current) {
    // "100" is 1.00 A in units of 0.01 A, and "010" is 1.0 V in units of 0.1 V; the replies are
    // not checked.
    Send(kCurr, QStringLiteral("100"), 0.2f);
    threshold = 1.1f;
  } else {
    Send(kVolt, QStringLiteral("010"), 0.1f);
    threshold = 1.2f;
  }
  bool read_back = false;
  bool output_seen = false;
  while (waiter_.Now() - t0 < 6.0) {
    if (waiter_.flags().step_failed) return Settle::kStopped;
    waiter_.Delay(0.1f);
    QString reply = Send(kGetd);
    if (reply.isEmpty()) reply = Send(kGetd);
    // A port gone away answers nothing more: no use waiting out the six seconds.
    if (reply.isEmpty() && !link_.port().LostReason().isEmpty()) return Settle::kNoReadBack;
    // An empty or malformed reply gives 0 and so never settles by itself.
    const float value = DisplayValue(reply, current);
    waiter_.Delay(0.1f);
    if (value > 0.0f && value < threshold) return Settle::kSettled;
    read_back = read_back || ValidDisplay(reply);
    output_seen = output_seen || value > 0.0f;
  }
  if (!read_back) return Settle::kNoReadBack;
  // No valid read-back in 6 s gives kNoReadBack. Any output above zero but outside the window
  // counts as settled, and only zero gives kNoOutput.
  return output_seen ? Settle::kSettled : Settle::kNoOutput;
}

}  // namespace cal
