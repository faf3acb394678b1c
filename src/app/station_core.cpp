#include "app/station_core.h"

#include "base/number_rules.h"

namespace cal {

StationCore::StationCore(QString program_folder_path, SerialTransport& comm1_port, SerialTransport& comm2_port,
                         EventPump& pump, StationUi& window, std::function<void()> end_program)
    : program_folder(std::move(program_folder_path)),
      comm1(comm1_port),
      comm2(comm2_port),
      ui(window),
      waiter(pump, flags, std::move(end_program)),
      supply(comm1_port, waiter),
      commands(supply, waiter),
      meter(comm2_port, waiter),
      connection(commands, comm1_port, comm2_port, *this),
      header(records),
      context{commands,
              waiter,
              connection,
              header,
              records,
              config,
              wizard_state,
              guard,
              ui,
              state.status_prompt,
              state.step_prompt,
              voltage_table,
              current_table,
              meter,
              [this] { return Spots(); },
              [this] { RebuildTables(Tables::kBoth); },
              [this] { report_printer.Print(); },
              [this] { return today(); }} {}

void StationCore::LoadTexts() {
  state.step_prompt.clear();
  for (const char* prompt : kStepPrompts) state.step_prompt << QLatin1String(prompt);
  state.model_names.clear();
  for (const SupplyModelInfo& model : kSupplyModels) state.model_names << QLatin1String(model.name);
}

int StationCore::Spots() const {
  if (state.spots_index < 0) return 0;
  return static_cast<int>(ReadNumber(QString::fromLatin1(kSpotChoices[state.spots_index])));
}

void StationCore::RebuildTables(Tables tables) {
  const int spots = Spots();
  if (tables != Tables::kCurrent) voltage_table.BuildForRating(connection.rated_voltage(), spots);
  if (tables != Tables::kVoltage) current_table.BuildForRating(connection.rated_current(), spots);
  Changed();
}

void StationCore::RereadRating() {
  const bool had_model = connection.model() != nullptr;
  if (connection.CheckRating(Tables::kBoth) == Connection::RatingCheck::kNoReply && had_model) {
    Notice(QStringLiteral("The unit did not report its rating (\"GMAX\"): %1 and its rating stay.")
               .arg(QLatin1String(connection.model()->name)));
  }
  SetAxisEnds();
}

void StationCore::SetAxisEnds() {
  const int spots = Spots();
  auto ends = [spots](float rated, QStringView format) {
    return std::array<QString, 2>{spots == 0 ? format.toString() : FormatPattern(rated / static_cast<float>(spots), format),
                                  FormatPattern(rated, format)};
  };
  if (connection.rated_voltage() > 0.0f) state.voltage_axis_ends = ends(connection.rated_voltage(), u"0.0V");
  if (connection.rated_current() > 0.0f) state.current_axis_ends = ends(connection.rated_current(), u"0.00A");
  Changed();
}

void StationCore::SetChartRange(Quantity chart, int index, const QString& text) {
  const bool volts = chart == Quantity::kVoltage;
  std::array<QString, 2>& boxes = volts ? state.voltage_chart_range : state.current_chart_range;
  boxes[index] = text;
  const ChartRange range =
      ChartRange::Read(volts ? TestTable::Kind::kVoltage : TestTable::Kind::kCurrent, boxes[0], boxes[1]);
  boxes = {range.upper_text, range.lower_text};
  Changed();
}

void StationCore::SerialRead(const QString& serial) {
  header.SetText(HeaderFields::kSerial, serial);
  header.LookUpClientModel();
}

void StationCore::ModelSelected(const SupplyModelInfo* model) {
  // The current chart's scale follows the model (the 10 A model's is wider); without a
  // model it is the narrow one. A rating read of the same model keeps the operator's range.
  if (model == chart_range_model_) return;
  chart_range_model_ = model;
  const SupplyModelInfo& scale = ModelOrDefault(model);
  SetChartRange(Quantity::kCurrent, 0, QLatin1String(scale.current_chart_upper));
  SetChartRange(Quantity::kCurrent, 1, QLatin1String(scale.current_chart_lower));
}

void StationCore::Notice(const QString& text) {
  state.status_prompt = text;
  Changed();
}

}  // namespace cal
