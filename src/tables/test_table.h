#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <array>
#include <functional>
#include <vector>

#include "metrology/point_uncertainty.h"

namespace cal {

// One of the two test-point tables (FGridV for voltage, FGridC for current): two header
// rows, then one row per spot with the columns Step, Setting, Display and Output; the
// Display and Output cells carry their verdict colour.
class TestTable : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum class Kind { kVoltage, kCurrent };
  enum Column { kStep, kSetting, kDisplay, kOutput, kColumns };
  static constexpr int kHeaderRows = 2;
  static constexpr std::array<int, kColumns> kWidthTwips = {450, 650, 650, 650};
  static inline const QColor kPass{0, 128, 0};
  static inline const QColor kFail{192, 0, 0};
  // What a reading shows that its column (six characters in the records) cannot hold: the
  // meter's overload among others.
  static inline const QString kOverload = QStringLiteral("OVLD");
  static constexpr int kCellChars = 6;

  // A cell that holds a number: neither empty nor an overload.
  static bool HasValue(const QString& cell) { return !cell.isEmpty() && cell != kOverload; }

  // One data row: its cell texts and their verdict colours (invalid: none).
  struct Row {
    std::array<QString, kColumns> text;
    std::array<QColor, kColumns> colour;
    // Why guarded acceptance failed an Output inside the band (kNone: it did not).
    enum class Guard { kNone, kWithinU, kZoneEmpty, kNoU };
    Guard guard = Guard::kNone;
    bool guard_failed() const { return guard != Guard::kNone; }
    // U and TUR of its Output as it was judged (none: no value, or no U could be given), and
    // the Type A of the replies it was read from (none: one reply, or typed).
    std::optional<PointUncertainty> u;
    std::optional<double> spread;
    // The guarded zone: the band's half-width less U (below 0: none); none without a U.
    std::optional<double> Zone(Kind kind) const;
  };
  // A table's rows as a value: what a report prints and a chart plots, of a live or a
  // stored unit.
  struct Rows {
    Kind kind = Kind::kVoltage;
    std::vector<Row> rows;
    int spots() const { return static_cast<int>(rows.size()); }
    const QString& Text(int spot, Column column) const { return rows[spot].text[column]; }
    QColor Verdict(int spot, Column column) const { return rows[spot].colour[column]; }
  };

  // The "Out" limits a table judges its setting errors by.
  struct Limits {
    float lower;
    float upper;
  };

  TestTable(Kind kind, QObject* parent = nullptr);

  Kind kind() const { return rows_.kind; }
  const Rows& rows() const { return rows_; }
  QString ObjectName() const { return kind() == Kind::kVoltage ? QStringLiteral("FGridV") : QStringLiteral("FGridC"); }

  // Rebuilds the data rows for a number of spots; Display and Output are cleared, and so is
  // the pass flag (empty rows pass nothing).
  void Build(float rated, float step, int spots);

  // Empty rows with another table's steps and settings (a table as found beside its table
  // as left); the pass flag is cleared.
  void CopySettings(const Rows& rows);

  // Rows kept aside (their texts, verdicts and judging) and their pass flag, shown again.
  void ShowRows(const Rows& rows, bool pass);

  // Rebuilds the rows for a rating (volts or amperes, by the table's kind) and spots.
  void BuildForRating(float rated, int spots);

  // Spacing of the settings for a rating and a number of spots.
  static float VoltageStep(float rated_volts, int spots);
  static float CurrentStep(float rated_amps, int spots);

  int spots() const { return rows_.spots(); }
  // Cell text of a data row (0 = first spot) and its verdict colour (invalid: none).
  QString Text(int spot, Column column) const { return rows_.Text(spot, column); }
  QColor Verdict(int spot, Column column) const { return rows_.Verdict(spot, column); }

  // A stored unit's rows (step, setting, display, output), judged as its verification
  // judged them: the setting error in the table's own format, the accuracy band on Output,
  // an overload as a failed point; an empty Output stays unjudged. The pass flag is cleared:
  // the stored verdict speaks for the unit.
  // With `figures` (one a row: its U and TUR as stored with its report) they judge the rows
  // under guarded acceptance and are shown as they are, never made again.
  using StoredFigures = std::vector<std::optional<PointUncertainty>>;
  void ShowStored(const std::vector<std::array<QString, kColumns>>& rows, Limits limits,
                  const std::optional<StoredFigures>& figures = std::nullopt);

  // Judges the Display cell of a row by its setting error; false when it fails.
  bool JudgeSettingError(int spot, Limits limits);
  // Judges the Output cell of a row by the accuracy band around its Display value; a manual
  // entry uses a band of 0 around a Display of 0 in the current table.
  bool JudgeOutput(int spot, bool manual_entry);

  // One verification row: writes the supply's read-back and the meter's reading, judges
  // both and clears the table's pass flag on a failure or a missing meter reading. A
  // reading that does not fit its column is an overload: "OVLD", a failed point. Returns
  // whether a meter reading (above 0) was used.
  // `spread` is the Type A of the replies the meter reading is the mean of.
  bool VerifyRow(int spot, float readback, float meter, Limits limits, std::optional<double> spread = std::nullopt);

  // The operator's typing in an Output cell, one character at a time: Backspace drops the
  // last character, the first "." (or ",", the decimal comma) follows the number typed so
  // far, and any other character appends its digit ("0" for one that is no digit).
  void TypeOutput(int spot, QChar key);
  // Delete: the Output cell is emptied.
  void ClearOutput(int spot) { SetCell(spot, kOutput, QString()); }
  // Confirming a typed Output (Enter, or leaving the cell): its number in the table's
  // format, judged by the accuracy band as a manual entry; an empty cell stays as it is. A
  // failing value (an overload too) clears the table's pass flag and is signalled, so the
  // unit's verdict follows its table; a passing one never sets the flag.
  void ConfirmOutput(int spot);

  // The grid's current row (a data row; -1 for none): the window keeps it in view.
  int current_spot() const { return current_spot_; }
  void SetCurrentSpot(int spot);

  // One verification row whose Display keeps its text when the supply's reply had no
  // read-back value.
  bool VerifyRowKeepingDisplay(int spot, float meter, Limits limits, std::optional<double> spread = std::nullopt);

  bool pass() const { return pass_; }
  void set_pass(bool pass) { pass_ = pass; }

  // How the table's Output is measured now: each Output cell's tooltip gives its U and TUR.
  void set_measurement(std::function<MeasurementSetup()> setup) { measurement_ = std::move(setup); }
  // The decision rule: simple acceptance (the band as it is), or guarded acceptance, where an
  // Output must lie within the band narrowed by its U at both ends (without a U it fails: the
  // rule cannot be applied).
  void set_guarded_acceptance(std::function<bool()> guarded) { guarded_ = std::move(guarded); }
  // "U = 14.2 mV (k = 2), TUR 4.2:1" for a row's Output; empty when it has none.
  QString UncertaintyText(int spot) const;


  // What a table's point promises before it is measured, at its Setting: its guarded zone (the
  // band's half-width less U) and its TUR.
  struct PointFigure {
    QString setting;
    double zone;  // volts or amperes; below 0 when U exceeds the half-width
    double tur;
  };
  // The points of a table built for a rating and spots, measured with `setup` (none without
  // a U: no accuracy data, or a range the meter lacks).
  static std::vector<PointFigure> PointFigures(Kind kind, float rated, int spots, const MeasurementSetup& setup);
  // Those whose zone is narrower than one count of their Output (0.01 V, 0.001 A): no
  // reading of a unit can be judged there under guarded acceptance.
  static std::vector<PointFigure> NarrowZones(Kind kind, float rated, int spots, const MeasurementSetup& setup);
  static double OneCount(Kind kind) { return kind == Kind::kVoltage ? 0.01 : 0.001; }

  // Half-width of the accuracy band around a Display value (as the report charts draw it).
  static float BandHalfWidth(Kind kind, float display);
  // The accuracy-band rule on values.
  static bool WithinBand(Kind kind, float display, float output, bool manual_entry);

  // QAbstractTableModel: rows 0 and 1 are the headings.
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 signals:
  void CurrentSpotChanged(int spot);
  // A typed Output failed its band: the table no longer passes.
  void ManualOutputFailed(int spot);

 private:
  // Display and Output share one format: "0.00" for volts, "0.000" for amperes.
  QString DisplayFormat() const {
    return kind() == Kind::kVoltage ? QStringLiteral("0.00") : QStringLiteral("0.000");
  }
  void SetCell(int spot, Column column, const QString& text, QColor colour = {});
  // A reading in the Output format, or "OVLD" when its column (or a number) cannot hold it.
  QString OutputText(float value) const;

  Rows rows_;
  std::function<MeasurementSetup()> measurement_;
  std::function<bool()> guarded_;
  // U and TUR of a row's Output as the set-up gives them now; none without a measurement, a
  // value or a known reference.
  std::optional<PointUncertainty> Uncertainty(int spot) const;
  // The rows are a stored unit's with their stored figures: judging takes those.
  bool figures_stored_ = false;
  bool pass_ = false;
  int current_spot_ = -1;
};

}  // namespace cal
