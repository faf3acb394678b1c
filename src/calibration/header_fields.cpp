#include "calibration/header_fields.h"

#include "records/unit_records.h"
#include <algorithm>

#include "base/number_rules.h"
#include "link/supply_commands.h"

namespace cal {

HeaderFields::HeaderFields(UnitRecords& records) : records_(records) {
  for (int i = 0; i < kCount; ++i) texts_[i] = QLatin1String(kDefinitions[i].initial_text);
  client_model_ = texts_[kClientModel];
  equipment_ = texts_[kEquipment];
  ambient_ = texts_[kAmbient];
  tester_ = texts_[kTester];
  serial_ = texts_[kSerial];
}

namespace {

// The ambient temperature is kept in whole degrees.
QString WholeDegrees(const QString& text) {
  return SingleText(static_cast<float>(WholePart(ReadNumber(text))));
}

}  // namespace

QString HeaderFields::Refusal(int index, const QString& text) {
  const Definition& field = kDefinitions[index];
  // The ambient field keeps whole degrees: what it keeps must fit, whatever was typed.
  if (index != kAmbient && text.size() > field.max_length) {
    return QStringLiteral("%1 holds at most %2 characters.").arg(QLatin1String(field.caption)).arg(field.max_length);
  }
  // The unit carries one byte a character and gives back only printable ones.
  if (index == kSerial && !std::all_of(text.begin(), text.end(), SupplyCommands::IsSerialCharacter)) {
    return QStringLiteral("SN takes letters, digits, blanks and the signs of a keyboard only.");
  }
  if (index == kAmbient && WholeDegrees(text).size() > field.max_length) {
    return QStringLiteral("%1 must be a whole number of at most %2 characters, for example 25 or -5.")
        .arg(QLatin1String(field.caption))
        .arg(field.max_length);
  }
  return {};
}

QString HeaderFields::SetText(int index, const QString& text) {
  if (texts_[index] == text) return {};
  const QString refusal = Refusal(index, text);
  if (!refusal.isEmpty()) return refusal;
  texts_[index] = text;
  OnChanged(index);
  return {};
}

void HeaderFields::OnFocusLost(int index) {
  SetText(index, index == kAmbient ? ambient_ : texts_[index].trimmed());
}

void HeaderFields::OnChanged(int index) {
  switch (index) {
    case kClientModel:
      client_model_ = texts_[index];
      break;
    case kEquipment:
      equipment_ = texts_[index];
      break;
    case kTester:
      tester_ = texts_[index];
      break;
    case kAmbient:
      // Only whole degrees, and the field shows what was kept; a decimal number stays as
      // typed until the field is left (its point dropped at once, "23.5" would be 235).
      ambient_ = WholeDegrees(texts_[index]);
      if (!texts_[index].contains(u'.') && !texts_[index].contains(u',')) SetText(kAmbient, ambient_);
      break;
    case kSerial:
      serial_ = texts_[index];
      LookUpClientModel();
      break;
    default:
      break;
  }
}

void HeaderFields::ShowUnitSerial(const QString& serial) {
  texts_[kSerial] = serial;
  serial_ = serial;
}

void HeaderFields::LookUpClientModel() {
  SetText(kClientModel, records_.ClientModelOf(texts_[kSerial]).value_or(QStringLiteral("0000")));
}

void HeaderFields::CopyToValues() {
  equipment_ = texts_[kEquipment];
  ambient_ = texts_[kAmbient];
  tester_ = texts_[kTester];
  if (client_model_.isEmpty()) client_model_ = QStringLiteral("0000");
  SetText(kClientModel, client_model_);
}

}  // namespace cal
