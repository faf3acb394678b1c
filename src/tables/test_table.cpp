/*
 * Holds a voltage or current test table as a Qt table model: header rows, then one row per test
 * point with Step, Setting, Display and Output. Build, CopySettings, ShowRows and ShowStored
 * replace all rows in a model reset. Verifications and typed outputs then fill single cells
 * through SetCell, whose dataChanged redraws attached views. Outputs are judged against the
 * accuracy band, optionally under guarded acceptance with the point's U, and cells are coloured
 * pass or fail. In this file pass_ turns true only through ShowRows, and failed judgements clear
 * it.
 */
#include "tables/test_table.h"

#include <QFont>
#include <cmath>

#include "base/logging.h"
#include "base/number_rules.h"

namespace cal {

TestTable::TestTable(Kind kind, QObject* parent) : QAbstractTableModel(parent) { rows_.kind = kind; }

float TestTable::VoltageStep(float rated_volts, int spots) {
  return (rated_volts - 1.0f) / static_cast<float>(spots - 1);
}

// Current points are rating/spots apart, e.g. CurrentStep(5, 10) = 0.5 A; zero spots give 0 rather
// than a division by zero.
float TestTable::CurrentStep(float rated_amps, int spots) {
  return spots == 0 ? 0.0f : rated_amps / static_cast<float>(spots);
}

void TestTable::BuildForRating(float rated, int spots) {
  Build(rated, kind() == Kind::kVoltage ? VoltageStep(rated, spots) : CurrentStep(rated, spots), spots);
}

void TestTable::Build(float rated, float step, int spots) {
  beginResetModel();
  rows_.rows.assign(std::max(spots, 0), Row{});
  figures_stored_ = false;
  current_spot_ = -1;
  pass_ = false;  // empty rows pass nothing: only a verification sets the flag again
  for (int spot = 0; spot < spots; ++spot) {
    const int r = spot + kHeaderRows;
    Row& row = rows_.rows[spot];
    row.text[kStep] = QString::number(spot + 1);
    if (kind() == Kind::kVoltage) {
      // Each setting grows by step per model row r; the clamp keeps none above the rating,
      // whatever float rounding gives.
      float setting = 1.0f + static_cast<float>(r - 2) * step;
      if (setting > rated) setting = rated;
      row.text[kSetting] = FormatPattern(setting, u"0.0");
    } else {
      float setting = static_cast<float>(r - 1) * step;
      if (setting >= 10.0f) setting = 9.99f;  // three digits of "CURR" end there
      if (setting > rated) setting = rated;
      row.text[kSetting] = FormatPattern(setting, u"0.00");
    }
  }
  endResetModel();
}

void TestTable::CopySettings(const Rows& rows) {
  beginResetModel();
  // Only Step and Setting are copied; Display, Output, colours, U and guards start empty, so the
  // same points can be measured afresh.
  rows_.rows.assign(rows.rows.size(), Row{});
  figures_stored_ = false;
  for (size_t spot = 0; spot < rows.rows.size(); ++spot) {
    rows_.rows[spot].text[kStep] = rows.rows[spot].text[kStep];
    rows_.rows[spot].text[kSetting] = rows.rows[spot].text[kSetting];
  }
  current_spot_ = -1;
  pass_ = false;
  endResetModel();
}

void TestTable::ShowRows(const Rows& rows, bool pass) {
  beginResetModel();
  rows_.rows = rows.rows;  // with the U each was judged with
  figures_stored_ = false;
  current_spot_ = -1;
  pass_ = pass;
  endResetModel();
}

void TestTable::SetCell(int spot, Column column, const QString& text, QColor colour) {
  // spot must lie in 0 to spots() − 1; the model index adds the header rows, so dataChanged names
  // the right view row.
  rows_.rows[spot].text[column] = text;
  rows_.rows[spot].colour[column] = colour;
  const QModelIndex cell = index(spot + kHeaderRows, column);
  emit dataChanged(cell, cell);
}

bool TestTable::JudgeSettingError(int spot, Limits limits) {
  const double error = ReadNumber(Text(spot, kDisplay)) - ReadNumber(Text(spot, kSetting));
  // The error is rounded through the display format first, so a float difference like 0.0299999 is
  // compared as it is displayed; both limits are inclusive.
  const float rounded = static_cast<float>(ReadNumber(FormatPattern(static_cast<float>(error), DisplayFormat())));
  const bool ok = limits.lower <= rounded && rounded <= limits.upper;
  SetCell(spot, kDisplay, Text(spot, kDisplay), ok ? kPass : kFail);
  // A success never sets pass_, so one failed point keeps the table failed.
  if (!ok) pass_ = false;
  return ok;
}

void TestTable::ShowStored(const std::vector<std::array<QString, kColumns>>& rows, Limits limits,
                           const std::optional<StoredFigures>& figures) {
  beginResetModel();
  rows_.rows.assign(rows.size(), Row{});
  for (size_t spot = 0; spot < rows.size(); ++spot) {
    rows_.rows[spot].text = rows[spot];
    if (figures && spot < figures->size()) rows_.rows[spot].u = (*figures)[spot];
  }
  // With stored figures, JudgeOutput keeps each row's stored U and does not compute one from the
  // measurement callback.
  figures_stored_ = figures.has_value();
  current_spot_ = -1;
  endResetModel();
  // Judged as the verification judged them, so a reprint marks what the original marked.
  for (int spot = 0; spot < spots(); ++spot) {
    JudgeSettingError(spot, limits);
    if (Text(spot, kOutput) == kOverload) {
      SetCell(spot, kOutput, kOverload, kFail);
    } else if (!Text(spot, kOutput).isEmpty()) {
      JudgeOutput(spot, /*manual_entry=*/false);
    }
  }
  // Cleared after the judging, whatever it gave, so a shown stored table never reports a pass.
  pass_ = false;
}

float TestTable::BandHalfWidth(Kind kind, float display) {
  const float d = display;
  if (kind == Kind::kVoltage) {
    // k falls from 5 counts to 2 above 5 V: at 3 V the half-width is 0.05 + 0.03 = 0.08 V, and at
    // 10 V it is 0.02 + 0.1 = 0.12 V.
    const float k = d <= 5.0f ? 5.0f : 2.0f;
    // 1 % of the reading plus k counts of 0.01 V (at 0 V just the counts).
    return d == 0.0f ? k / 100.0f : (k / (d * 100.0f) + 0.01f) * d;
  }
  // Above 0.5 A the half-width is 2 mA plus 1 % of the reading, e.g. 0.002 + 0.02 = 0.022 A at 2
  // A. Up to 0.5 A it is a flat 0.01 A, wider than the formula's 0.007 A at 0.5 A.
  return d > 0.5f ? (2.0f / (d * 1000.0f) + 0.01f) * d : 0.01f;
}

bool TestTable::WithinBand(Kind kind, float display, float output, bool manual_entry) {
  const float d = display;
  if (kind == Kind::kVoltage && d == 0.0f) return false;
  const float half_width =
      (kind == Kind::kCurrent && d == 0.0f && manual_entry) ? 0.0f : BandHalfWidth(kind, d);
  const float lower = d - half_width;
  const float upper = d + half_width;
  // Both edges count as inside: at 10 V the band is 9.88 to 10.12 V, so 10.1 V passes.
  return lower <= output && output <= upper;
}

bool TestTable::JudgeOutput(int spot, bool manual_entry) {
  const auto display = static_cast<float>(ReadNumber(Text(spot, kDisplay)));
  const auto output = static_cast<float>(ReadNumber(Text(spot, kOutput)));
  bool ok = WithinBand(kind(), display, output, manual_entry);
  // The point keeps the U it was judged with (a stored unit's as it was stored).
  Row& row = rows_.rows[spot];
  // Stored figures stay as stored; otherwise U is worked out afresh from the measurement setup and
  // may be absent.
  if (!figures_stored_) row.u = Uncertainty(spot);
  const std::optional<PointUncertainty>& u = row.u;
  // Guarded acceptance: a reading within U of the band's edge is a failed point too, and so is
  // every reading where U leaves no zone, or where U is not known.
  Row::Guard guard = Row::Guard::kNone;
  // Only a point already inside the band is guarded, and only while guarded_ exists and returns
  // true. Otherwise the guard stays kNone and overwrites any earlier one.
  if (ok && guarded_ && guarded_()) {
    const double room = u ? BandHalfWidth(kind(), display) - u->expanded : 0.0;
    if (!u) {
      guard = Row::Guard::kNoU;
    } else if (room <= 0.0) {
      guard = Row::Guard::kZoneEmpty;
    } else if (std::fabs(static_cast<double>(output) - display) > room) {
      guard = Row::Guard::kWithinU;
    }
    ok = guard == Row::Guard::kNone;
  }
  row.guard = guard;
  SetCell(spot, kOutput, Text(spot, kOutput), ok ? kPass : kFail);
  return ok;
}

void TestTable::SetCurrentSpot(int spot) {
  current_spot_ = spot;
  emit CurrentSpotChanged(spot);
}

bool TestTable::VerifyRow(int spot, float readback, float meter, Limits limits, std::optional<double> spread) {
  SetCell(spot, kDisplay, FormatPattern(readback, DisplayFormat()));
  return VerifyRowKeepingDisplay(spot, meter, limits, spread);
}

bool TestTable::VerifyRowKeepingDisplay(int spot, float meter, Limits limits, std::optional<double> spread) {
  // Judged afresh: nothing of an earlier reading's U or guard stays (an overload has neither).
  rows_.rows[spot].spread = spread;
  rows_.rows[spot].u.reset();
  rows_.rows[spot].guard = Row::Guard::kNone;
  JudgeSettingError(spot, limits);
  // A meter value of zero or less leaves Output as it was and is the only false return. An
  // overload returns true, so the result tells whether a reading was taken, not whether it passed.
  if (meter <= 0.0f) {
    pass_ = false;
    return false;
  }
  const QString text = OutputText(meter);
  if (text == kOverload) {
    qCDebug(lcTables) << "test point" << spot + 1 << "overload:" << meter;
    SetCell(spot, kOutput, kOverload, kFail);
    pass_ = false;
    return true;
  }
  SetCell(spot, kOutput, text);
  if (!JudgeOutput(spot, /*manual_entry=*/false)) pass_ = false;
  return true;
}

QString TestTable::OutputText(float value) const {
  const QString text = FormatPattern(value, DisplayFormat());
  return std::isfinite(value) && text.size() <= kCellChars ? text : kOverload;
}

void TestTable::TypeOutput(int spot, QChar key) {
  QString text = Text(spot, kOutput);
  if (text == kOverload) text.clear();  // typing replaces an overload
  if (key == QChar(8)) {
    text.chop(1);
  } else if (key == u'.' || key == u',') {  // the decimal comma as the range boxes take it
    if (text.contains(u'.')) return;
    // The first point turns the text into its rounded whole number plus a point, e.g. 12 becomes
    // 12.; a second point is ignored.
    text = QString::number(ReadNumber(text), 'f', 0) + u'.';
  } else {
    text += key.isDigit() && key.unicode() < 128 ? QString(key) : QStringLiteral("0");
  }
  SetCell(spot, kOutput, text);
}

void TestTable::ConfirmOutput(int spot) {
  const QString typed = Text(spot, kOutput);
  if (typed.isEmpty()) return;
  rows_.rows[spot].spread.reset();  // a typed value is one reading
  rows_.rows[spot].u.reset();
  rows_.rows[spot].guard = Row::Guard::kNone;
  const QString text = OutputText(static_cast<float>(ReadNumber(typed)));
  bool ok = false;
  if (text == kOverload) {
    SetCell(spot, kOutput, kOverload, kFail);
  } else {
    SetCell(spot, kOutput, text);
    ok = JudgeOutput(spot, /*manual_entry=*/true);
  }
  if (ok) return;
  pass_ = false;
  // Every failure, an overload included, clears pass_ and is signalled with its point.
  emit ManualOutputFailed(spot);
}

std::optional<double> TestTable::Row::Zone(Kind kind) const {
  if (!u) return std::nullopt;
  return BandHalfWidth(kind, static_cast<float>(ReadNumber(text[kDisplay]))) - u->expanded;
}

std::optional<PointUncertainty> TestTable::Uncertainty(int spot) const {
  const Row& row = rows_.rows[spot];
  if (!measurement_ || !HasValue(row.text[kOutput])) return std::nullopt;
  const auto display = static_cast<float>(ReadNumber(row.text[kDisplay]));
  // U is worked out for the point's band half-width at its output value, with its reading spread
  // when it has one.
  return UncertaintyOf(measurement_(), BandHalfWidth(kind(), display), ReadNumber(row.text[kOutput]), row.spread);
}

QString TestTable::UncertaintyText(int spot) const {
  const std::optional<PointUncertainty>& u = rows_.rows[spot].u;
  if (rows_.rows[spot].guard == Row::Guard::kNoU) {
    return QStringLiteral("U not known (no accuracy data for the reference, or its range is exceeded): failed "
                          "under guarded acceptance, which cannot be applied");
  }
  if (!u) return {};
  const bool volts = kind() == Kind::kVoltage;
  QString text = QStringLiteral("U = %1 %2 (k = 2), TUR %3:1")
                     .arg(ExpandedText(u->expanded), volts ? QStringLiteral("mV") : QStringLiteral("mA"), TurText(u->tur));
  if (rows_.rows[spot].guard == Row::Guard::kWithinU) {
    text += QStringLiteral("; inside the band but within U of its edge: failed under guarded acceptance");
  } else if (rows_.rows[spot].guard == Row::Guard::kZoneEmpty) {
    text += QStringLiteral("; U exceeds the band's half-width, so no reading can pass here: failed under guarded "
                           "acceptance");
  }
  return text;
}

std::vector<TestTable::PointFigure> TestTable::PointFigures(Kind kind, float rated, int spots,
                                                            const MeasurementSetup& setup) {
  TestTable table(kind);
  table.BuildForRating(rated, spots);
  std::vector<PointFigure> figures;
  for (int spot = 0; spot < table.spots(); ++spot) {
    const QString& setting = table.Text(spot, kSetting);
    const auto at = static_cast<float>(ReadNumber(setting));
    const double half_width = BandHalfWidth(kind, at);
    // (Before its replies are in, their spread is the one a point of them would have.)
    const std::optional<PointUncertainty> u =
        UncertaintyOf(setup, half_width, at, setup.repeatability / std::sqrt(double{kRepliesPerPoint}));
    if (u) figures.push_back({setting, half_width - u->expanded, u->tur});
  }
  return figures;
}

std::vector<TestTable::PointFigure> TestTable::NarrowZones(Kind kind, float rated, int spots,
                                                           const MeasurementSetup& setup) {
  std::vector<PointFigure> narrow = PointFigures(kind, rated, spots, setup);
  // Keeps points whose zone is under one count, negative zones included.
  std::erase_if(narrow, [kind](const PointFigure& p) { return p.zone >= OneCount(kind); });
  return narrow;
}

int TestTable::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kHeaderRows + spots();
}

int TestTable::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant TestTable::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int row = index.row();
  const int column = index.column();
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  if (row < kHeaderRows) {
    if (role == Qt::DisplayRole) {
      if (column == kStep) return QStringLiteral("Step");
      if (row == 0) return kind() == Kind::kVoltage ? QStringLiteral("Voltage (V)") : QStringLiteral("Current (A)");
      static const char* const kNames[] = {"Step", "Setting", "Display", "Output"};
      return QLatin1String(kNames[column]);
    }
    if (role == Qt::FontRole) {
      QFont bold;
      bold.setBold(true);
      return bold;
    }
    if (role == Qt::BackgroundRole) return QColor(236, 236, 236);
    return {};
  }
  const int spot = row - kHeaderRows;
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return Text(spot, static_cast<Column>(column));
  // The Output cell's tooltip gives U and any guard verdict; an invalid QVariant means no tooltip.
  if (role == Qt::ToolTipRole && column == kOutput) {
    const QString u = UncertaintyText(spot);
    return u.isEmpty() ? QVariant() : QVariant(u);
  }
  if (role == Qt::ForegroundRole && Verdict(spot, static_cast<Column>(column)).isValid()) {
    return Verdict(spot, static_cast<Column>(column));
  }
  return {};
}

}  // namespace cal
