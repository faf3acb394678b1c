#include "app/station.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>

#include "base/number_rules.h"
#include "base/station_log.h"
#include "app/support_bundle.h"
#include "link/qt_serial_transport.h"
#include "records/records_backups.h"

namespace cal {

void Station::SetPrinterFactory(ReportPrinter::PrinterFactory factory) {
  core_.report_printer.set_printer(std::move(factory));
}

bool Station::Start() {
  StationCore& c = core_;
  c.state.test_date = c.today();

  const ConfigReadResult read = ReadCalibrationIni(c.program_folder);
  c.config = read.config;
  if (c.context.training()) c.config.central_db.clear();  // practice never reaches the line's records
  c.wizard_state.reference_checks = CheckReferenceDates(c.config, c.today());
  c.wizard_state.as_found = c.config.as_found;
  if (!read.rejected_keys.isEmpty()) {
    c.ui.ShowMessage(QStringLiteral("%1: values outside their range were not used, the "
                                    "defaults stay for: %2")
                         .arg(QLatin1String(kIniFileName), read.rejected_keys.join(u", ")));
  }
  if (!read.warnings.isEmpty()) {
    c.ui.ShowMessage(QStringLiteral("%1: %2.").arg(QLatin1String(kIniFileName), read.warnings.join(QStringLiteral("; "))));
  }
  // A decision rule that no unit of a model can meet is told now, not at that unit's stage.
  QStringList rule_problems;
  for (const SupplyModelInfo& model : kSupplyModels) {
    const QString problem = c.context.GuardedRuleProblem(model, Tables::kBoth, kReportSpots);
    if (!problem.isEmpty() && !rule_problems.contains(problem)) rule_problems << problem;
  }
  if (!rule_problems.isEmpty()) {
    c.ui.ShowMessage(QStringLiteral("With the references %1 names, some stages will be refused: %2")
                         .arg(QLatin1String(kIniFileName), rule_problems.join(QStringLiteral(" Also "))));
  }
  std::array<QString, Connection::kPorts> devices;
  for (int i = 0; i < Connection::kPorts; ++i) devices[i] = c.config.DeviceOf(i + 1);
  c.connection.SetDevices(devices);
  c.state.port_names.clear();
  for (int i = 0; i < Connection::kPorts; ++i) {
    const QString adapter = QtSerialTransport::DeviceDescription(devices[i]);
    c.state.port_names << (adapter.isEmpty() ? c.connection.PortText(i)
                                             : QStringLiteral("%1 %2").arg(c.connection.PortText(i), adapter));
  }

  c.connection.set_eeprom_read_pending(true);
  c.LoadTexts();
  c.state.chart_view = ChartView::kBoth;
  c.wizard_state.meter_used = false;
  c.flags.step_failed = true;
  c.wizard_state.progress_max = 10;
  c.state.status_prompt = c.state.step_prompt[0];
  Changed();

  if (!OpenRecords()) return false;
  c.StartLogs();
  // A unit cut in the middle of a write (the power, a killed station): said before anything else.
  if (const std::optional<UnitJournal::Entry> cut = c.journal.Read()) c.ui.ShowMessage(UnitJournal::Told(*cut));
  c.FillHeaderDefaults();

  c.context.RunExchange([&] {
    c.connection.SelectSupplyPort(0);
    c.connection.SelectMeterPort(1);
    c.commands.Send(kSess);
    // The table headings are the tables' first two rows; choosing "40" spots reads the
    // rating again and builds both tables.
    c.state.spots_index = kDefaultSpotsIndex;
    c.RereadRating();
  });

  c.header.SetText(HeaderFields::kSerial, c.connection.unit_sn());
  c.header.CopyToValues();
  // The line's server after the unit is read: its first answers (outbox writes into the
  // records file, which may wait on the file's check) never hold an exchange of start-up.
  c.StartCentralRecords();
  c.state.starting = false;
  Changed();
  // The status line holds a line of it: the whole cause, once, where it can be read.
  TellPortProblems();
  return true;
}

bool Station::OpenRecords() {
  StationCore& c = core_;
  const QString backups = QDir(c.program_folder).filePath(QStringLiteral("Backups"));
  // Told with the newest backup whenever the file is found damaged, at once or later.
  const auto refuse = [&c, backups](QString text, bool damaged) {
    if (damaged) {
      const QString newest = RecordsBackups(backups).Newest();
      text += newest.isEmpty() ? QStringLiteral(" There is no backup of it yet.")
                               : QStringLiteral(" The newest backup is %1 (the guide line.md, under \"Restoring a station's records\", tells how to restore it).").arg(newest);
    }
    c.ui.ShowMessage(text);
  };
  if (!LockRecords()) return false;
  // The file opens at once; its whole check and today's backup grow with its history and
  // run off the window's thread, every save waiting for the check.
  const QString path = QDir(c.program_folder).filePath(QLatin1String(RecordsFile::kFileName));
  const QString key = QLatin1String(RecordsFile::kPassword);
  RecordsUpkeep::Events events;
  events.changed = [&c] {
    c.state.records_upkeep = c.upkeep.StatusText();
    c.Changed();
  };
  events.refused = [&c, refuse](const QString& why, bool damaged) {
    c.records.Close();  // the station does not use it
    refuse(why, damaged);
    c.Changed();
  };
  events.not_backed_up = [&c](const QString& why) {
    c.ui.ShowMessage(QStringLiteral("Today's backup of the records could not be made: %1. The station goes on "
                                    "with its records as they are.").arg(why));
  };
  QString why;
  if (!c.records.OpenOrCreate(path, key, {}, RecordsFile::Check::kLater)) {
    refuse(c.records.file.error(), c.records.file.damaged());
  } else if (!c.upkeep.Start(c.records.file, key, backups, c.today(), events, &why)) {
    c.records.Close();
    refuse(why, false);
  } else {
    return true;
  }
  c.records_lock.unlock();  // the station does not run on them
  return false;
}

bool Station::LockRecords() {
  QLockFile& lock = core_.records_lock;
  // A station runs for hours: only a lock whose process has gone is stale, never an old one.
  lock.setStaleLockTime(0);
  if (lock.tryLock(0)) return true;
  const QString name = QDir::toNativeSeparators(lock.fileName());
  const QString folder = QDir::toNativeSeparators(QFileInfo(lock.fileName()).absolutePath());
  qint64 pid = 0;
  QString host;
  QString program;
  switch (lock.error()) {
    case QLockFile::LockFailedError:
      lock.getLockInfo(&pid, &host, &program);
      core_.ui.ShowMessage(QStringLiteral("The records in %1 are in use by another station: %2 (process %3 on %4) "
                                          "holds %5. Only one station may use a folder: close that one first.")
                               .arg(folder, program.isEmpty() ? QStringLiteral("a program") : program)
                               .arg(pid)
                               .arg(host.isEmpty() ? QStringLiteral("an unknown host") : host, name));
      break;
    case QLockFile::PermissionError:
      core_.ui.ShowMessage(QStringLiteral("The folder %1 is read-only for this station: it cannot make its lock "
                                          "file %2 there, nor write its records. Make the folder writable for "
                                          "the user the station runs as.")
                               .arg(folder, name));
      break;
    default:
      core_.ui.ShowMessage(QStringLiteral("The lock file %1 can neither be made nor read: the station does not "
                                          "start on the records in %2.")
                               .arg(name, folder));
      break;
  }
  return false;
}

void Station::Shutdown() {
  if (!shutting_down_) {
    shutting_down_ = true;
    // A waiting exchange never resumes: the end command takes the port over.
    core_.supply.exchange().Abandon();
    core_.context.RestOutput();
    core_.commands.Send(kEnds);
  }
  core_.flags.closing = true;
  core_.waiter.EndProgram();
}

void Station::ReleaseResources() {
  if (core_.heartbeat) core_.heartbeat->Close();  // the line sees the station closed, not silent
  core_.upkeep.Stop();  // a backup not yet whole is removed
  core_.comm1.Close();
  core_.comm2.Close();
  core_.records.Close();
  core_.records_lock.unlock();
  // The day's last lines are on the disk before the program ends.
  StationLog::Detach(core_.station_log.get());
  for (DayLog* log : {core_.trace_log.get(), core_.station_log.get()}) {
    if (log != nullptr) log->Flush();
  }
}

void Station::OnHeaderEdited(int index, const QString& text) {
  if (!core_.HeaderEditable(index)) {
    Changed();  // the stored unit's value stands
    return;
  }
  const QString refusal = core_.header.SetText(index, text);
  Changed();  // a refused text gives way to the one kept
  if (!refusal.isEmpty()) core_.ui.ShowMessage(refusal);
}

void Station::OnHeaderFocusLost(int index) {
  core_.header.OnFocusLost(index);
  Changed();
}

void Station::OnSupplyPortChosen(int index) {
  if (core_.RefusedForUnit(index == core_.connection.comm_port_index(), QStringLiteral("The supply's port"))) return;
  core_.context.RunExchange([&] { core_.connection.SelectSupplyPort(index); });
  TellPortProblems();
}

void Station::TellPortProblems() {
  if (const QString problems = core_.connection.PortProblems(); !problems.isEmpty()) core_.ui.ShowMessage(problems);
}

void Station::OnMeterPortChosen(int index) {
  if (index == core_.connection.comm_port_index()) {
    // The two lists never name the same port.
    core_.ui.ShowMessage(QStringLiteral("%1 is the port of the supply (DUT).").arg(QLatin1String(kPortNames[index])));
    Changed();
    return;
  }
  core_.context.RunExchange([&] { core_.connection.SelectMeterPort(index); });
  TellPortProblems();
}

void Station::OnModelChosen(int index) {
  if (core_.guard.busy()) return;
  if (core_.RefusedForUnit(index == core_.connection.model_index(), QStringLiteral("The model"))) return;
  core_.connection.SelectModel(index);
  Changed();
}

void Station::OnSpotsChosen(int index) {
  // A stored unit keeps its rows; the unit on the port is not asked.
  if (index < 0 || index >= static_cast<int>(kSpotChoices.size()) || core_.browser.browsing()) return;
  if (core_.RefusedForUnit(index == core_.state.spots_index, QStringLiteral("The number of test spots"))) return;
  core_.context.RunExchange([&] {
    core_.state.spots_index = index;
    core_.RereadRating();
  });
}

void Station::OnReadSerialClicked() {
  if (core_.RefusedForUnit(false, QStringLiteral("The serial number"))) return;
  core_.context.RunExchange([&] { core_.connection.ReadUnitSerial(); });
}

bool Station::SaveSupportBundle(const QString& target, QString* told) {
  StationCore& c = core_;
  // Reading and compressing days of trace takes a moment the devices' replies must not wait.
  if (c.guard.busy()) {
    *told = QStringLiteral("The support bundle is not saved while the station talks to the devices: save it once "
                           "the stage or the EEPROM action has ended.");
    return false;
  }
  for (DayLog* log : {c.trace_log.get(), c.station_log.get()}) {
    if (log != nullptr) log->Flush();
  }
  c.ui.SetBusy(true);
  QString why;
  const bool saved = WriteSupportBundle(c.program_folder, target, {c.now(), c.upkeep.CheckResult()}, &why);
  c.ui.SetBusy(false);
  if (!saved) {
    *told = QStringLiteral("The support bundle could not be saved: %1").arg(why);
    return false;
  }
  *told = QStringLiteral("The support bundle is saved as %1 (%2 KiB). Send it to whoever helps you: it holds the last "
                        "days' trace and log, Calibration.ini without its passwords, the last reports and the station's "
                        "facts, never the records file.")
      .arg(QDir::toNativeSeparators(target))
      .arg((QFileInfo(target).size() + 1023) / 1024);
  return true;
}

QString Station::SupportBundleName() const {
  return QStringLiteral("support-%1-%2.tar.gz")
      .arg(core_.config.Station().replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_")),
           core_.now().toString(QStringLiteral("yyyy-MM-dd-HHmm")));
}

void Station::OnPrintClicked() {
  core_.context.RunExchange([this] { core_.PrintReport(); });
}

void Station::OnChartRangeEdited(Quantity chart, int index, const QString& text) {
  if (index < 0 || index > 1) return;
  core_.SetChartRange(chart, index, text);
}

void Station::OnChartToggled(ChartView chart) {
  core_.state.chart_view = core_.state.chart_view == chart ? ChartView::kBoth : chart;
  Changed();
}

void Station::OnSettingClicked(Quantity table, int spot) {
  const TestTable& t = Table(table);
  if (spot < 0 || spot >= t.spots()) return;
  const auto setting = static_cast<float>(ReadNumber(t.Text(spot, TestTable::kSetting)));
  core_.eeprom.Locate(ModelOrDefault(core_.connection.model()).CellForSetting(table, setting));
}

void Station::OnSettingDoubleClicked(Quantity table, int spot) {
  const TestTable& t = Table(table);
  if (spot < 0 || spot >= t.spots() || core_.browser.browsing()) return;  // a stored unit is not on the port
  // In the units of the command: 0.1 V or 0.01 A, rounded (9.99 A is 999, never 998).
  const bool volts = table == Quantity::kVoltage;
  const auto data = static_cast<float>(ReadNumber(t.Text(spot, TestTable::kSetting)) * (volts ? 10.0 : 100.0));
  core_.context.RunExchange([&] {
    const QString command = QLatin1String(volts ? kVolt.word : kCurr.word);
    const QString setting = SupplyCommands::ThreeDigits(data);
    // The reply is not judged, but a supply that said nothing is told.
    if (core_.commands.Send(volts ? kVolt : kCurr, setting, 0.3f).isEmpty()) {
      core_.state.status_prompt = QStringLiteral("The supply did not answer \"%1\" %2.").arg(command, setting);
      Changed();
    }
  });
}

QString Station::WindowTitle() const {
  return (core_.context.training() ? QStringLiteral("TRAINING - ") : QString()) + QStringLiteral("Calibration ") +
         core_.connection.rating_text() +
         QStringLiteral(" (Equipment HP-34401A) V") + QLatin1String(CAL_VERSION);
}

}  // namespace cal
