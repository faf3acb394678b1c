#pragma once

#include <QString>
#include <array>
#include <functional>

namespace cal {

class UnitRecords;

// The five header fields TxtH(0..4) that describe the unit under test, with the values
// they feed and their change rules.
class HeaderFields {
 public:
  enum Index { kClientModel, kEquipment, kAmbient, kTester, kSerial, kCount };

  struct Definition {
    const char* caption;
    const char* initial_text;
    int max_length;  // what the unit's records hold
  };
  static constexpr std::array<Definition, kCount> kDefinitions = {{
      {"Client Model", "0000", 16},
      {"Equipment", "HP-34401A 6.5DMM SN:US36049566", 32},
      {"Ambient Temp (Deg C)", "25", 3},
      {"Tested By", "K512-301", 24},
      {"SN", "00000000", 16},
  }};

  explicit HeaderFields(UnitRecords& records);

  static QString ObjectName(int index) { return QStringLiteral("TxtH(%1)").arg(index); }
  // How many characters a field takes while it is typed in: the ambient field keeps whole
  // degrees, with room for a point and a tenth until it is left.
  static int TypedLength(int index) { return kDefinitions[index].max_length + (index == kAmbient ? 2 : 0); }
  const QString& text(int index) const { return texts_[index]; }

  // A change of a field's text (typed, pasted or set by the station); runs the field's rule.
  // A text the records could not hold as it stands (too long, or an ambient temperature
  // that is no whole number of up to three characters) is refused, never cut to fit: the
  // previous text stays and the returned message says why. Empty when the text was taken.
  QString SetText(int index, const QString& text);
  // Leaving a field trims the blanks around its text.
  void OnFocusLost(int index);

  // Window-level values fed by the fields.
  const QString& client_model() const { return client_model_; }
  const QString& equipment() const { return equipment_; }
  const QString& ambient() const { return ambient_; }
  const QString& tester() const { return tester_; }
  const QString& serial() const { return serial_; }

  // Start-up copies the fields into their values; an empty client model becomes "0000".
  void CopyToValues();

  // The serial number as the unit now carries it (stage 1 wrote it): the same unit, so the
  // client model typed for it stays.
  void ShowUnitSerial(const QString& serial);

  // The client model stored for the serial number in the field (or "0000") into field 0.
  void LookUpClientModel();

 private:
  void OnChanged(int index);
  // Why a text cannot be taken for a field; empty when it can.
  static QString Refusal(int index, const QString& text);

  UnitRecords& records_;
  std::array<QString, kCount> texts_;
  QString client_model_, equipment_, ambient_, tester_, serial_;
};

}  // namespace cal
