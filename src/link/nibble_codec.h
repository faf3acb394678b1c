#pragma once

#include <QString>
#include <cstdint>

// Every EEPROM byte travels as two characters of code 48 + nibble, high nibble first.
// Correction cells are sign-and-magnitude bytes (bit 7 set = negative).
namespace cal {

QString DecodeByte(QStringView text);
QString DecodeSignedByte(QStringView text);
float DecodeScaled(QStringView text, int16_t scale);
QString EncodeScaled(float value, int16_t scale);
QString EncodeByte(int16_t value);
QString EncodeSignedByte(int16_t value);
// True when every character is a nibble character ('0' to '?').
bool IsNibbleText(QStringView text);

}  // namespace cal
