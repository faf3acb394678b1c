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
}

void StationCore::SerialRead(const QString& serial) {
  header.SetText(HeaderFields::kSerial, serial);
  header.LookUpClientModel();
}

void StationCore::ModelSelected(const SupplyModelInfo* model) {
  // The current chart's scale follows the model (the 10 A model's is wider); without a
  // model it is the narrow one.
  const SupplyModelInfo& scale = ChartModel(model);
  state.current_chart_range = {QLatin1String(scale.current_chart_upper), QLatin1String(scale.current_chart_lower)};
}

void StationCore::Notice(const QString& text) {
  state.status_prompt = text;
  Changed();
}

}  // namespace cal
