#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

#include "app/calibration_ini.h"
#include "app/header_fields.h"
#include "app/records_db.h"
#include "app/station_ui.h"
#include "base/waiter.h"
#include "link/supply_link.h"

namespace cal {

// Status-bar prompts of the wizard's stages.
inline constexpr std::array<const char*, 6> kStepPrompts = {
    "Will original base data write into KVR",
    "Will SN , Max Output V & I and basic data write to DUT",
    "Calibration Voltage (Output terminals must be open)",
    "Calibration Voltage (Output voltage must is off)",
    "Calibration Current (Output terminals must be short)",
    "Calibration Current (Output voltage must is on)",
};

inline constexpr std::array<const char*, 3> kModelNames = {"KVR-1010", "KVR-1105", "KVR-1203"};
inline constexpr std::array<const char*, 4> kPortNames = {"COM1", "COM2", "COM3", "COM4"};
inline constexpr std::array<const char*, 6> kSpotChoices = {"05", "10", "20", "40", "100", "200"};

// Everything the window shows, owned by the core.
struct StationState {
  QDate test_date;
  QStringList step_prompt;
  QString status_prompt;          // panel 2 of the status bar
  QStringList model_names;        // CmbModel entries
  int model_index = -1;           // no model selected
  int comm_port_index = 0;        // CmbCommPort: port number - 1
  int eq_port_index = 1;          // CmbEqPort
  int spots_index = 3;            // CmbSpots: "40"
  int progress_max = 10;
  int progress_value = 0;
  int chart_view = 2;
  bool meter_used = false;
  bool eeprom_read_pending = true;
  QString unit_sn;                // UnitSN: the serial number last read from the unit
  QString rating_text;            // RatingText, e.g. 20V/10A
};

// The composition root: configuration, records, the devices' links and the start-up and
// shutdown of the station. The window only shows its state and forwards actions.
class Station {
 public:
  // end_program must not return: it releases ports and records and ends the process.
  Station(QString program_folder, SerialTransport& comm1, SerialTransport& comm2,
          EventPump& pump, StationUi& ui, std::function<void()> end_program);

  // Start-up. False when the station cannot run (its records are unavailable); the
  // operator has been told why.
  bool Start();

  // The window closes: "ENDS" to the supply, then the program ends, also from inside a wait.
  [[noreturn]] void Shutdown();

  // Closes the ports and the records (the program is ending).
  void ReleaseResources();

  // Operator actions on the header fields.
  void OnHeaderEdited(int index, const QString& text);
  void OnHeaderFocusLost(int index);

  QString WindowTitle() const;
  const StationState& state() const { return state_; }
  const StationConfig& config() const { return config_; }
  const HeaderFields& header() const { return header_; }
  const QString& program_folder() const { return program_folder_; }
  RunFlags& flags() { return flags_; }
  Waiter& waiter() { return waiter_; }
  SupplyLink& supply() { return supply_; }
  RecordsDb& records() { return records_; }

 private:
  void Changed() { ui_.StateChanged(); }

  QString program_folder_;
  SerialTransport& comm1_;
  SerialTransport& comm2_;
  StationUi& ui_;
  RunFlags flags_;
  Waiter waiter_;
  SupplyLink supply_;
  RecordsDb records_;
  StationConfig config_;
  HeaderFields header_;
  StationState state_;
  bool shutting_down_ = false;
};

}  // namespace cal
