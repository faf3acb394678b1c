#include "app/station.h"

#include <QDir>

#include "base/number_rules.h"
#include "link/qt_serial_transport.h"

namespace cal {

Station::Station(QString program_folder, SerialTransport& comm1, SerialTransport& comm2,
                 EventPump& pump, StationUi& ui, std::function<void()> end_program)
    : program_folder_(std::move(program_folder)),
      comm1_(comm1),
      comm2_(comm2),
      ui_(ui),
      waiter_(pump, flags_, std::move(end_program)),
      supply_(comm1, waiter_),
      commands_(supply_, waiter_),
      meter_(comm2, waiter_),
      connection_(commands_, comm1, comm2, *this),
      header_(records_),
      context_{commands_,
               waiter_,
               connection_,
               header_,
               records_,
               config_,
               wizard_state_,
               guard_,
               ui_,
               state_.status_prompt,
               state_.step_prompt,
               voltage_table_,
               current_table_,
               meter_,
               [this] { return Spots(); },
               [this] { RebuildTables(Tables::kBoth); },
               [this] { report_printer_.Print(); },
               [this] { return today_(); }} {}

void Station::SetPrinterFactory(ReportPrinter::PrinterFactory factory) {
  report_printer_.set_printer(std::move(factory));
}

bool Station::Start() {
  state_.test_date = today_();

  const ConfigReadResult read = ReadCalibrationIni(program_folder_);
  config_ = read.config;
  if (!read.rejected_keys.isEmpty()) {
    ui_.ShowMessage(QStringLiteral("%1: values outside their range were not used, the "
                                   "defaults stay for: %2")
                        .arg(QLatin1String(kIniFileName), read.rejected_keys.join(u", ")));
  }
  std::array<QString, Connection::kPorts> devices;
  for (int i = 0; i < Connection::kPorts; ++i) devices[i] = config_.DeviceOf(i + 1);
  connection_.SetDevices(devices);
  state_.port_names.clear();
  for (int i = 0; i < Connection::kPorts; ++i) {
    const QString adapter = QtSerialTransport::DeviceDescription(devices[i]);
    state_.port_names << (adapter.isEmpty() ? connection_.PortText(i)
                                            : QStringLiteral("%1 %2").arg(connection_.PortText(i), adapter));
  }

  connection_.set_eeprom_read_pending(true);
  state_.step_prompt.clear();
  for (const char* prompt : kStepPrompts) state_.step_prompt << QLatin1String(prompt);
  state_.chart_view = ChartView::kBoth;
  wizard_state_.meter_used = false;
  flags_.step_failed = true;
  wizard_state_.progress_max = 10;
  state_.model_names.clear();
  for (const SupplyModelInfo& model : kSupplyModels) state_.model_names << QLatin1String(model.name);
  state_.status_prompt = state_.step_prompt[0];
  Changed();

  if (!records_.OpenOrCreate(QDir(program_folder_).filePath(QLatin1String(RecordsDb::kFileName)))) {
    ui_.ShowMessage(records_.error());
    return false;
  }

  RunExchange([&] {
    connection_.SelectSupplyPort(0);
    connection_.SelectMeterPort(1);
    commands_.Send(kSess);
    // The table headings are the tables' first two rows; choosing "40" spots reads the
    // rating again and builds both tables.
    state_.spots_index = kDefaultSpotsIndex;
    connection_.ReadRating(Tables::kBoth);
  });

  header_.SetText(HeaderFields::kSerial, connection_.unit_sn());
  header_.CopyToValues();
  state_.starting = false;
  Changed();
  return true;
}

void Station::Shutdown() {
  if (!shutting_down_) {
    shutting_down_ = true;
    // A waiting exchange never resumes: the end command takes the port over.
    supply_.exchange().Abandon();
    context_.RestOutput();
    commands_.Send(kEnds);
  }
  flags_.closing = true;
  waiter_.EndProgram();
}

void Station::ReleaseResources() {
  comm1_.Close();
  comm2_.Close();
  records_.Close();
}

void Station::OnHeaderEdited(int index, const QString& text) {
  const QString refusal = header_.SetText(index, text);
  Changed();  // a refused text gives way to the one kept
  if (!refusal.isEmpty()) ui_.ShowMessage(refusal);
}

void Station::OnHeaderFocusLost(int index) {
  header_.OnFocusLost(index);
  Changed();
}

void Station::RunExchange(const std::function<void()>& exchange) {
  // One exchange at a time: the operator's controls are off while one runs (its waits let
  // window events through).
  context_.RunExchange(exchange);
}

void Station::OnSupplyPortChosen(int index) {
  RunExchange([&] { connection_.SelectSupplyPort(index); });
}

void Station::OnMeterPortChosen(int index) {
  if (index == connection_.comm_port_index()) {
    // The two lists never name the same port.
    ui_.ShowMessage(QStringLiteral("%1 is the port of the supply (DUT).").arg(QLatin1String(kPortNames[index])));
    Changed();
    return;
  }
  RunExchange([&] { connection_.SelectMeterPort(index); });
}

void Station::OnModelChosen(int index) {
  if (guard_.busy()) return;
  connection_.SelectModel(index);
  Changed();
}

void Station::OnSpotsChosen(int index) {
  if (index < 0 || index >= static_cast<int>(kSpotChoices.size())) return;
  RunExchange([&] {
    state_.spots_index = index;
    connection_.ReadRating(Tables::kBoth);
  });
}

void Station::OnReadSerialClicked() {
  RunExchange([&] { connection_.ReadUnitSerial(); });
}

int Station::Spots() const {
  if (state_.spots_index < 0) return 0;
  return static_cast<int>(ReadNumber(QString::fromLatin1(kSpotChoices[state_.spots_index])));
}

void Station::SerialRead(const QString& serial) {
  header_.SetText(HeaderFields::kSerial, serial);
  header_.LookUpClientModel();
}

void Station::ModelSelected(const SupplyModelInfo* model) {
  // The current chart's scale follows the model (the 10 A model's is wider); without a
  // model it is the narrow one.
  const SupplyModelInfo& scale = ChartModel(model);
  state_.current_chart_range = {QLatin1String(scale.current_chart_upper), QLatin1String(scale.current_chart_lower)};
}

void Station::RatingRead(Tables tables) { RebuildTables(tables); }

void Station::Notice(const QString& text) {
  state_.status_prompt = text;
  Changed();
}

void Station::RebuildTables(Tables tables) {
  const int spots = Spots();
  if (tables != Tables::kCurrent) voltage_table_.BuildForRating(connection_.rated_voltage(), spots);
  if (tables != Tables::kVoltage) current_table_.BuildForRating(connection_.rated_current(), spots);
  Changed();
}

QString Station::WindowTitle() const {
  return QStringLiteral("Calibration ") + connection_.rating_text() +
         QStringLiteral(" (Equipment HP-34401A) V") + QLatin1String(CAL_VERSION);
}

}  // namespace cal
