#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "base/waiter.h"
#include "link/supply_link.h"

namespace cal {

// A supply command with the reply length the station waits for and its usual time limit;
// whether what it waits for ends with the supply's "OK" (or "ER").
struct SupplyCommand {
  const char* word;
  int32_t expected;
  float time_limit;
  bool acknowledged = true;
};

inline constexpr SupplyCommand kSess{"SESS", 3, 0.2f};
inline constexpr SupplyCommand kEnds{"ENDS", 3, 0.2f};
inline constexpr SupplyCommand kGmax{"GMAX", 9, 0.2f};
inline constexpr SupplyCommand kGeepSerialRow{"GEEP", 11, 0.1f};
inline constexpr SupplyCommand kGeepRow{"GEEP", 8, 0.1f, false};  // the row's cells only
inline constexpr SupplyCommand kGetd{"GETD", 12, 0.2f};
inline constexpr SupplyCommand kVolt{"VOLT", 2, 0.1f};
inline constexpr SupplyCommand kCurr{"CURR", 2, 0.2f};
inline constexpr SupplyCommand kSout{"SOUT", 3, 0.1f};
inline constexpr SupplyCommand kSeep{"SEEP", 2, 0.2f};

inline constexpr int kSerialFirstRow = 156;
inline constexpr int kSerialLastRow = 159;

struct Rating {
  float volts;
  float amps;
};

// The supply's command set on top of the framed link: what is sent and what is taken from
// each reply.
class SupplyCommands {
 public:
  SupplyCommands(SupplyLink& link, Waiter& waiter) : link_(link), waiter_(waiter) {}

  QString Send(const SupplyCommand& command, const QString& data = {});
  QString Send(const SupplyCommand& command, const QString& data, float time_limit);

  // The serial number held in rows 156 to 159: "00" cells are skipped, and blanks are
  // trimmed after every character (so a blank inside the number is dropped). Complete only
  // when all four rows answered well-formed: eight nibble characters of printable ASCII
  // codes (or "00") and "OK"; otherwise failed_row names the first row that did not.
  struct SerialRead {
    QString serial;
    int failed_row = -1;
    bool garbled = false;  // the row answered, but not well-formed
    bool complete() const { return failed_row < 0; }
  };
  SerialRead ReadSerialRows();
  // A serial-number character the unit can carry and give back: printable ASCII.
  static bool IsSerialCharacter(QChar c) { return c.unicode() >= 0x20 && c.unicode() <= 0x7E; }

  // Appends the characters of one serial-number row (four nibble pairs) as the unit's
  // serial number is read: "00" pairs skipped, blanks trimmed after every character.
  static void AppendSerialCells(QString& serial, QStringView cells);
  // The serial number the four serial-number rows (156 to 159) give back when read.
  static QString SerialFromRows(const std::array<QString, 4>& rows);
  // One serial-number row as the unit sends it: eight nibble characters, each pair "00" or
  // a serial character's code, then "OK".
  static bool WellFormedSerialRow(QStringView reply);

  // "GMAX": the rating, or nothing when the reply is not a rating.
  std::optional<Rating> ReadRatingReply();

  // One EEPROM row's four cells (up to four attempts); nothing when all of them failed.
  std::optional<std::array<QString, 4>> ReadCellRow(int address);

  // Brings the output down to 1.0 V (or 1.00 A) and waits up to 6 s until the supply's own
  // display shows a value above 0 and below 1.2 V (1.1 A). An output seen above that window
  // counts as settled (an uncalibrated unit's offset); a step failed or stopped meanwhile
  // ends the polling at once.
  enum class Settle { kSettled, kStopped, kNoReadBack, kNoOutput };
  Settle SettleOutput(bool current);
  // A display read-back ("GETD") the station can use: four digits of volts, four of
  // amperes, "OK" at its place.
  static bool ValidDisplay(const QString& reply);
  // The output a display read-back shows: volts from its first four characters (in
  // hundredths) or amperes from the next four (in thousandths); 0 where no number stands.
  static float DisplayValue(const QString& reply, bool current);

  // The rating reply's value, or nothing: characters 8-9 must be "OK" and 1-6 digits of
  // the supply's digit set ('0' to ':').
  static std::optional<Rating> ParseRating(const QString& reply);
  // A number as three or more digits, rounded (the data of "VOLT", "CURR", "GEEP", "SEEP").
  static QString ThreeDigits(float value);
  // The data of "SEEP": the address in three digits and the row's eight nibble characters.
  static QString RowData(int address, const QString& cells) {
    return ThreeDigits(static_cast<float>(address)) + cells;
  }

 private:
  SupplyLink& link_;
  Waiter& waiter_;
};

}  // namespace cal
