#include "app/station.h"

#include <QDir>

namespace cal {

Station::Station(QString program_folder, SerialTransport& comm1, SerialTransport& comm2,
                 EventPump& pump, StationUi& ui, std::function<void()> end_program)
    : program_folder_(std::move(program_folder)),
      comm1_(comm1),
      comm2_(comm2),
      ui_(ui),
      waiter_(pump, flags_, std::move(end_program)),
      supply_(comm1, waiter_),
      header_(records_) {}

bool Station::Start() {
  state_.test_date = QDate::currentDate();

  const ConfigReadResult read = ReadCalibrationIni(program_folder_);
  config_ = read.config;
  if (!read.rejected_keys.isEmpty()) {
    ui_.ShowMessage(QStringLiteral("%1: values outside their range were not used, the "
                                   "defaults stay for: %2")
                        .arg(QLatin1String(kIniFileName), read.rejected_keys.join(u", ")));
  }

  state_.eeprom_read_pending = true;
  state_.step_prompt.clear();
  for (const char* prompt : kStepPrompts) state_.step_prompt << QLatin1String(prompt);
  state_.chart_view = 2;
  state_.meter_used = false;
  flags_.step_failed = true;
  state_.progress_max = 10;
  state_.model_names.clear();
  for (const char* name : kModelNames) state_.model_names << QLatin1String(name);
  state_.status_prompt = state_.step_prompt[0];
  Changed();

  if (!records_.OpenOrCreate(QDir(program_folder_).filePath(QLatin1String(RecordsDb::kFileName)))) {
    ui_.ShowMessage(records_.error());
    return false;
  }

  // The supply starts on port 1, the meter on port 2. Reading the unit's serial number and
  // rating on selection joins here with the supply commands.
  state_.comm_port_index = 0;
  comm1_.SetPort(1, config_.DeviceOf(1));
  state_.eq_port_index = 1;
  comm2_.SetPort(2, config_.DeviceOf(2));

  supply_.SendSupplyCommand(QStringLiteral("SESS"), QString(), 3, 0.2f);

  // The test tables and the spot selection join here with the test-point tables.
  state_.spots_index = 3;

  header_.SetText(HeaderFields::kSerial, state_.unit_sn);
  header_.CopyToValues();
  Changed();
  return true;
}

void Station::Shutdown() {
  if (!shutting_down_) {
    shutting_down_ = true;
    // A waiting exchange never resumes: the end command takes the port over.
    supply_.exchange().Abandon();
    supply_.SendSupplyCommand(QStringLiteral("ENDS"), QString(), 3, 0.2f);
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
  header_.SetText(index, text);
  Changed();
}

void Station::OnHeaderFocusLost(int index) {
  header_.OnFocusLost(index);
  Changed();
}

QString Station::WindowTitle() const {
  return QStringLiteral("Calibration ") + state_.rating_text +
         QStringLiteral(" (Equipment HP-34401A) V") + QLatin1String(CAL_VERSION);
}

}  // namespace cal
