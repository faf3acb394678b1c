/*
 * Simulates a supply unit whose output follows its setting through per-unit errors plus a
 * correction read from a small EEPROM, and which answers four-letter command frames. NewUnit draws
 * the errors from a seed and writes a serial number into rows from 156. Every change of setting,
 * terminals, shunt or EEPROM calls Retarget, which starts an exponential settle from the present
 * output toward a new target. OnFrame checks a frame, lets Answer act on it, then applies the
 * fault flags to the reply. Save and Load keep the model, seed, bad flag, terminals and EEPROM in
 * a text file.
 */
#include "supply_model.h"

#include <QFile>
#include <QTextStream>
#include <algorithm>
#include <cmath>

namespace cal {

namespace {

// True only for one or more decimal digits; an empty text is not digits.
bool IsDigits(const QByteArray& text) {
  return !text.isEmpty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts the sixteen characters '0' through '?', one for each nibble value 0 to 15. An empty text
// also passes.
bool IsNibbles(const QByteArray& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '?'; });
}

// High nibble first: 60 becomes "3<".
QByteArray Nibbles(uint8_t byte) {
  const char text[2] = {static_cast<char>('0' + byte / 16), static_cast<char>('0' + byte % 16)};
  return QByteArray(text, 2);
}

QByteArray RowText(const std::array<uint8_t, 4>& row) {
  QByteArray text;
  for (uint8_t b : row) text += Nibbles(b);
  return text;
}

// Rounds, clamps to 0 through width nines, and pads with zeros: Digits(512.0, 4) is "0512" and
// Digits(12345, 4) is "9999".
QByteArray Digits(double value, int width) {
  const long limit = static_cast<long>(std::pow(10, width)) - 1;
  const long n = std::clamp(std::lround(value), 0L, limit);
  return QByteArray::number(static_cast<qlonglong>(n)).rightJustified(width, '0');
}

// Settings in tenths of a volt or hundredths of an ampere, halves to even, as the station
// locates cells.
int Units(float value, float per_unit) {
  // For example, 0.125 A is 12.5 hundredths and gives 12.
  return static_cast<int>(std::nearbyint(static_cast<double>(value) * per_unit));
}

}  // namespace

SupplyModel::SupplyModel(int model_index, uint32_t seed)
    : model_index_(std::clamp(model_index, 0, 2)) {
  NewUnit(seed);
}

void SupplyModel::NewUnit(uint32_t seed, bool bad) {
  seed_ = seed;
  std::mt19937 rng(seed);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(rng); };
  auto sign = [&] { return uniform(0, 1) < 0.5 ? -1.0 : 1.0; };
  profile_ = Profile{};
  // Large enough that an uncalibrated unit fails at its low test points, small enough for
  // the correction cells to take up.
  profile_.volts_offset = sign() * uniform(0.22, 0.30);
  profile_.volts_gain = sign() * uniform(0.003, 0.006);
  profile_.volts_curve = uniform(-0.04, 0.04);
  profile_.amps_offset = sign() * uniform(0.022, 0.030);
  profile_.amps_gain = sign() * uniform(0.003, 0.006);
  profile_.amps_curve = uniform(-0.004, 0.004);
  profile_.display_volts_offset = uniform(-0.004, 0.004);
  profile_.display_amps_offset = uniform(-0.0004, 0.0004);
  // A bad unit's display disagrees with its output: calibrating against it cannot help.
  profile_.display_gain = bad ? 0.03 : 0.0;

  for (auto& row : eeprom_) row.fill(0);
  // The serial is "KV", the model name from its fifth character on, a dash, and the seed's last
  // six digits zero-padded. At most 16 bytes are stored, four per row from row 156.
  const QByteArray serial = QStringLiteral("KV%1-%2")
                                .arg(QLatin1String(model().name).mid(4))
                                .arg(seed % 1000000, 6, 10, QLatin1Char('0'))
                                .toLatin1();
  for (int i = 0; i < serial.size() && i < 16; ++i) {
    eeprom_[156 + i / 4][i % 4] = static_cast<uint8_t>(serial[i]);
  }
  set_volts_ = set_amps_ = 0.0f;
  start_volts_ = start_amps_ = target_volts_ = target_amps_ = 0.0;
  changed_at_ = 0.0;
  // Start and target are both zero, so the settle begins at 0 V and 0 A and heads for the
  // zero-setting target.
  Retarget(0.0);
}

QString SupplyModel::Serial() const {
  QString serial;
  for (int row = 156; row < kRows; ++row) {
    for (uint8_t b : eeprom_[row]) {
      // Zero bytes are skipped, so unused EEPROM space adds nothing to the serial.
      if (b != 0) serial += QChar(b);
    }
  }
  return serial;
}

SupplyModel::Cell SupplyModel::VoltageCell(float volts) const {
  const int n = Units(volts, 10.0f);
  // Model 2 gives a row 16 tenths of a volt, four per cell; the other models give 8 tenths, two
  // per cell. For example, 12.3 V is 123 tenths, giving row 123/8+58 = 73 and cell (123%8)/2+1 =
  // 2.
  if (model_index_ == 2) return {n / 16 + 58, (n % 16) / 4 + 1};
  return {n / 8 + 58, (n % 8) / 2 + 1};
}

SupplyModel::Cell SupplyModel::CurrentCell(float amps) const {
  const int n = Units(amps, 100.0f);
  // Model 0 gives a row 32 hundredths of an ampere, eight per cell; the others give 16, four per
  // cell. For example, 1.50 A on model 0 is 150, giving row 150/32+110 = 114 and cell (150%32)/8+1
  // = 3.
  if (model_index_ == 0) return {n / 32 + 110, (n % 32) / 8 + 1};
  return {n / 16 + 110, (n % 16) / 4 + 1};
}

int SupplyModel::CellCount(Cell cell) const {
  // A row or cell out of range counts zero. The byte is sign and magnitude, so 0x85 is -5 and 0x05
  // is +5.
  if (cell.row < 0 || cell.row >= kRows || cell.cell < 1 || cell.cell > 4) return 0;
  const uint8_t b = eeprom_[cell.row][cell.cell - 1];
  return (b & 0x80) ? -(b & 0x7f) : b;
}

namespace {

// The output for a setting: the unit's own errors, plus what its correction cell adds.
double Output(double set, double rated, double offset, double gain, double curve, int count,
              double per_count) {
  const double relative = set / rated;
  // The result never falls below zero. The curve term grows with the square of the fraction of
  // rating: at half rating, a curve of 0.04 adds 0.01.
  return std::max(0.0, set * (1.0 + gain) + offset + curve * relative * relative + count * per_count);
}

}  // namespace

double SupplyModel::TargetVolts() const {
  return Output(set_volts_, model().rated_volts, profile_.volts_offset, profile_.volts_gain,
                profile_.volts_curve, CellCount(VoltageCell(set_volts_)), model().volts_per_count);
}

double SupplyModel::TargetAmps() const {
  return Output(set_amps_, model().rated_amps, profile_.amps_offset, profile_.amps_gain,
                profile_.amps_curve, CellCount(CurrentCell(set_amps_)), model().amps_per_count);
}

void SupplyModel::Retarget(double now) {
  // The settle starts from where the output is now, so a change in mid-settle continues without a
  // jump.
  start_volts_ = OutputVolts(now);
  start_amps_ = OutputAmps(now);
  changed_at_ = now;
  // Open terminals: constant voltage, no current. Shorted: constant current into the shunt.
  target_amps_ = shorted_ ? TargetAmps() : 0.0;
  // For example, 1.5 A through 0.001 ohm puts 1.5 mV across the terminals.
  target_volts_ = shorted_ ? target_amps_ * shunt_ohms_ : TargetVolts();
}

void SupplyModel::SetShuntOhms(double ohms, double now) {
  // A zero or negative resistance is ignored and the old one is kept.
  if (ohms <= 0.0) return;
  shunt_ohms_ = ohms;
  Retarget(now);
}

void SupplyModel::SetShorted(bool shorted, double now) {
  shorted_ = shorted;
  Retarget(now);
}

double SupplyModel::OutputVolts(double now) const {
  // Each kSettlingTau covers about 63 % of the remaining way to the target. A time before the last
  // change counts as no time elapsed.
  const double decay = std::exp(-std::max(0.0, now - changed_at_) / kSettlingTau);
  return target_volts_ + (start_volts_ - target_volts_) * decay;
}

double SupplyModel::OutputAmps(double now) const {
  const double decay = std::exp(-std::max(0.0, now - changed_at_) / kSettlingTau);
  return target_amps_ + (start_amps_ - target_amps_) * decay;
}

double SupplyModel::DisplayVolts(double now) const {
  if (faults_.display_zero) return 0.0;
  const double v = OutputVolts(now) * (1.0 + profile_.display_gain) + profile_.display_volts_offset;
  // Rounded to hundredths, as the display shows it, and never below zero.
  return std::max(0.0, std::round(v * 100.0) / 100.0);
}

double SupplyModel::DisplayAmps(double now) const {
  if (faults_.display_zero) return 0.0;
  const double a = OutputAmps(now) * (1.0 + profile_.display_gain) + profile_.display_amps_offset;
  return std::max(0.0, std::round(a * 1000.0) / 1000.0);
}

std::optional<DeviceReply> SupplyModel::OnFrame(const QByteArray& frame, double now) {
  // A frame must be four capital letters, then "00", then the data; anything else gets no reply.
  if (frame.size() < 6 || frame.mid(4, 2) != "00") return std::nullopt;
  const QByteArray command = frame.left(4);
  if (!std::all_of(command.begin(), command.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return std::nullopt;
  }
  double delay = kProcessingDelay;
  // Answer may lengthen delay, as an EEPROM write does. It returns nothing for a frame it rejects.
  std::optional<QByteArray> reply = Answer(command, frame.mid(6), now, delay);
  // The fault flags act only on an accepted reply. A late reply waits five seconds more, and a
  // short one keeps its first half, so "OK\r" becomes "O".
  if (!reply || faults_.silent) return std::nullopt;
  if (faults_.silent_full_reads && command == "GEEP" && frame.size() == 6) return std::nullopt;
  if (faults_.late) delay += 5.0;
  if (faults_.short_replies) reply->truncate(reply->size() / 2);
  if (faults_.garbled) {
    for (char& c : *reply) c = static_cast<char>(c ^ 0x15);
  }
  return DeviceReply{*reply, delay};
}

std::optional<QByteArray> SupplyModel::Answer(const QByteArray& command, const QByteArray& data,
                                              double now, double& delay) {
  static const QByteArray kOk = "OK\r";
  // SESS and ENDS take no data, and SOUT takes any run of digits; each of them answers OK.
  if (command == "SESS" || command == "ENDS") return data.isEmpty() ? std::optional(kOk) : std::nullopt;
  if (command == "SOUT") return IsDigits(data) ? std::optional(kOk) : std::nullopt;
  if (command == "GMAX") {
    if (!data.isEmpty()) return std::nullopt;
    // The answer is the model's digits, then '0', then ER when the failed-rating fault is on and
    // OK otherwise.
    return QByteArray(model().gmax_digits) + '0' + (faults_.failed_rating ? "ER\r" : "OK\r");
  }
  if (command == "VOLT" || command == "CURR") {
    if (data.size() != 3 || !IsDigits(data)) return std::nullopt;
    if (command == "VOLT") {
      // Exactly three digits are required: 123 sets 12.3 V, or 1.23 A for CURR.
      set_volts_ = static_cast<float>(data.toInt()) / 10.0f;
    } else {
      set_amps_ = static_cast<float>(data.toInt()) / 100.0f;
    }
    Retarget(now);
    return kOk;
  }
  if (command == "GETD") {
    if (!data.isEmpty()) return std::nullopt;
    // Volts come in hundredths and amps in thousandths, four digits each, then CC or CV. For
    // example, 12.34 V and 0.000 A open give "12340000CVOK\r".
    return Digits(DisplayVolts(now) * 100.0, 4) + Digits(DisplayAmps(now) * 1000.0, 4) +
           (shorted_ ? "CC" : "CV") + kOk;
  }
  if (command == "GEEP") {
    if (data.isEmpty()) {
      QByteArray all;
      // With no data, every row is sent as eight characters plus a comma, then OK. With three
      // digits, only that row is sent.
      for (const auto& row : eeprom_) all += RowText(row) + ',';
      return all + kOk;
    }
    if (data.size() != 3 || !IsDigits(data) || data.toInt() >= kRows) return std::nullopt;
    return RowText(eeprom_[data.toInt()]) + kOk;
  }
  if (command == "SEEP") {
    const QByteArray address = data.left(3);
    const QByteArray cells = data.mid(3);
    // Exactly three address digits and eight nibble characters are required, eleven characters in
    // all.
    if (!IsDigits(address) || address.toInt() >= kRows || cells.size() != 8 || !IsNibbles(cells)) {
      return std::nullopt;
    }
    // The write time is added even when the write is then refused.
    delay += kEepromWriteTime;
    // A refused row turns down only refuse_count writes, and each refusal uses one up.
    const bool refused_row = address.toInt() == faults_.refuse_row && faults_.refuse_count > 0;
    if (refused_row) --faults_.refuse_count;
    if (faults_.refuse_writes || refused_row) return QByteArray("ER\r");
    auto& row = eeprom_[address.toInt()];
    for (int i = 0; i < 4; ++i) {
      // Each pair of characters rebuilds a byte: "3<" is 3*16+12 = 60.
      row[i] = static_cast<uint8_t>((cells[2 * i] - '0') * 16 + (cells[2 * i + 1] - '0'));
    }
    // The write count is what the bench compares to notice the change and save the state.
    ++eeprom_writes_;
    Retarget(now);  // a new correction moves the output at once
    return kOk;
  }
  return std::nullopt;
}

bool SupplyModel::Save(const QString& path) const {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QTextStream out(&file);
  // bad is recorded as whether display_gain is nonzero, which NewUnit makes it only for a bad
  // unit.
  out << "kvr-bench 1\nmodel " << model_index_ << "\nseed " << seed_ << "\nbad "
      << (profile_.display_gain != 0.0 ? 1 : 0) << "\nshorted " << (shorted_ ? 1 : 0) << '\n';
  for (const auto& row : eeprom_) out << RowText(row) << '\n';
  return out.status() == QTextStream::Ok;
}

bool SupplyModel::Load(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QList<QByteArray> lines = file.readAll().split('\n');
  // The file needs five header lines, one line per EEPROM row, and this exact first line.
  if (lines.size() < 5 + kRows || lines[0] != "kvr-bench 1") return false;
  auto value = [&](int i, const char* key) -> std::optional<long long> {
    const QList<QByteArray> parts = lines[i].split(' ');
    bool ok = false;
    const long long v = parts.value(1).toLongLong(&ok);
    if (parts.value(0) != key || !ok) return std::nullopt;
    return v;
  };
  const auto model = value(1, "model"), seed = value(2, "seed"), bad = value(3, "bad"),
             shorted = value(4, "shorted");
  // Every check, including the row parsing into a local array below, happens before any member
  // changes, so a refused file leaves the unit as it was.
  if (!model || !seed || !bad || !shorted || *model < 0 || *model > 2) return false;
  std::array<std::array<uint8_t, 4>, kRows> rows{};
  for (int r = 0; r < kRows; ++r) {
    const QByteArray& text = lines[5 + r];
    if (text.size() != 8 || !IsNibbles(text)) return false;
    for (int i = 0; i < 4; ++i) {
      rows[r][i] = static_cast<uint8_t>((text[2 * i] - '0') * 16 + (text[2 * i + 1] - '0'));
    }
  }
  model_index_ = static_cast<int>(*model);
  // NewUnit rebuilds the profile from the seed but clears the EEPROM, so the saved rows are copied
  // in after it.
  NewUnit(static_cast<uint32_t>(*seed), *bad != 0);
  eeprom_ = rows;
  shorted_ = *shorted != 0;
  // Recomputes the targets from the loaded corrections and terminal state.
  Retarget(0.0);
  return true;
}

}  // namespace cal
