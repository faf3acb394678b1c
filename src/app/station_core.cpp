#include "app/station_core.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <algorithm>
#include <utility>

#include "base/number_rules.h"
#include "base/station_log.h"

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
      upkeep(pump.NewRunner(), waiter),
      header(records.units),
      context{commands,
              waiter,
              connection,
              header,
              records.units,
              records.eeprom,
              config,
              wizard_state,
              guard,
              ui,
              state.status_prompt,
              state.step_prompt,
              voltage_table,
              current_table,
              as_found_voltage,
              as_found_current,
              meter,
              journal,
              [this] { return Spots(); },
              [this] { RebuildTables(Tables::kBoth); },
              [this] { PrintReport(); },
              [this] { return today(); },
              [this] { return now(); },
              {},
              [this](const QString& text) { trace.Marker(text); }} {
  records.outbox.set_clock([this] { return now(); });
  records.units.set_clock([this] { return now(); });
  eeprom.set_clock([this] { return now(); });
  const auto tell_records_work = [this](const QString& why) {
    state.records_work = why;
    Changed();
  };
  records.file.WaitForLocksOn(waiter, tell_records_work);
  for (SerialListModel* list : {&browser.serial_list(), &browser.matches()}) {
    list->set_on_error([this](const QString& why) { ui.ShowMessage(why); });
  }
  upkeep.set_given_up([this] { return wizard_state.stop_pressed; });
  records.file.set_write_gate([this, tell_records_work] { return upkeep.AwaitCheck(tell_records_work); });
  // The tables are measured and judged by the references of the unit they show: the bench's
  // for the live unit, the stored ones for a stored unit (none for one stored without them).
  // Its tables as found are measured with the same set-up and judged by the same rule.
  for (TestTable* table : {&voltage_table, &as_found_voltage}) {
    table->set_measurement([this] {
      const std::optional<ReferenceRecord> r = TableReferences();
      return r ? r->VoltageSetup(connection.rated_voltage()) : MeasurementSetup{};
    });
  }
  for (TestTable* table : {&current_table, &as_found_current}) {
    table->set_measurement([this] {
      const std::optional<ReferenceRecord> r = TableReferences();
      return r ? r->CurrentSetup() : MeasurementSetup{};
    });
  }
  for (TestTable* table : {&voltage_table, &current_table, &as_found_voltage, &as_found_current}) {
    table->set_guarded_acceptance([this] {
      const std::optional<ReferenceRecord> r = TableReferences();
      return r && r->guarded;
    });
  }
  QObject::connect(&voltage_table, &TestTable::ManualOutputFailed, [this] { ManualOutputFailed(1); });
  QObject::connect(&current_table, &TestTable::ManualOutputFailed, [this] { ManualOutputFailed(2); });
}

void StationCore::ManualOutputFailed(int stage) {
  // The verdict follows its tables: a failing value typed after verification fails the unit
  // on screen, on its report and in its records. (A passing one never makes a FAIL pass.)
  WizardState& w = wizard_state;
  w.unit_pass = false;
  w.result_shown = false;
  if (w.visible[stage]) w.picture[stage] = WizardState::Picture::kFail;
  Changed();
}

bool StationCore::PrintReport() {
  if (!browser.browsing()) {
    const ReportData report = report_printer.LiveReport();
    const bool printed = report_printer.Print(report, /*save=*/true);
    if (printed) {
      wizard_state.result_unprinted = false;
      last_unit_ = report.serial;
      last_verdict_ = report.unit_pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
      Changed();
    }
    return printed;
  }
  if (!browser.shown()) {
    ui.ShowMessage(QStringLiteral("Choose a stored unit in the list first."));
    return false;
  }
  return report_printer.Print(StoredReport(), /*save=*/false);
}

std::optional<ReferenceRecord> StationCore::TableReferences() const {
  if (!browser.browsing()) return context.References();
  const auto& shown = browser.shown();
  return shown && shown->row ? shown->row->extras.references : std::nullopt;
}

ReportData StationCore::StoredReport() const {
  ReportData data = report_printer.LiveReport();
  const std::optional<RecordsQueries::StoredUnit>& row = browser.shown()->row;
  data.references = row ? row->extras.references : std::nullopt;
  // The tables as found hold the stored unit's (ShowStoredUnit); their verdicts are the stored ones.
  const auto* stored = row && row->extras.as_found ? &*row->extras.as_found : nullptr;
  if (stored == nullptr) {
    data.as_found.reset();
  } else {
    data.as_found->voltage_pass = stored->voltage_pass;
    data.as_found->current_pass = stored->current_pass;
    data.as_found->notes = stored->notes;
  }
  // The header is the stored unit's (only Tested By, or a value it lacks, can be typed), and
  // its serial number is its own, whatever the port holds.
  if (row) data.serial = row->serial;
  data.unit_pass = row && row->pass;
  // A row without a date keeps the date the station had.
  data.test_date = row && row->date_qa.isValid() ? row->date_qa : state.test_date;
  return data;
}

bool StationCore::HeaderEditable(int index) const {
  if (!browser.browsing() || index == HeaderFields::kTester) return true;
  const auto& shown = browser.shown();
  if (index == HeaderFields::kSerial || !shown || !shown->row) return index != HeaderFields::kSerial;
  const RecordsQueries::StoredUnit& row = *shown->row;
  const QString* stored[] = {&row.client_model, &row.equipment, &row.ambient};
  return stored[index]->isEmpty();  // a value the unit was stored without is asked for at Print
}

QString StationCore::UnitLockReason() const {
  if (!wizard_state.unit_in_progress()) return {};
  return QStringLiteral("while a unit's stages are under way: print its result or press \"Fulfill\", or go "
                        "\"Back  <\" to before its first stage");
}

bool StationCore::RefusedForUnit(bool same_choice, const QString& what) {
  const QString reason = UnitLockReason();
  if (reason.isEmpty()) return false;
  if (!same_choice) state.status_prompt = QStringLiteral("%1 cannot change %2.").arg(what, reason);
  Changed();  // the window shows the present choice again
  return true;
}

QString StationCore::BrowseRefusal() const {
  if (!wizard_state.unit_in_progress()) return {};
  if (wizard_state.result_printable()) {
    return QStringLiteral("The result of this unit is not printed yet: press \"Print\" (or \"Fulfill\" to go on "
                          "without its report) before looking at stored units.");
  }
  return QStringLiteral("A unit's stages are under way: finish them, or go \"Back  <\" to before its first "
                        "stage, before looking at stored units.");
}

void StationCore::SetBrowsing(bool on) {
  if (on == browser.browsing()) return;
  if (guard.busy()) {  // the reconnection at the end must not wait behind another exchange
    Changed();
    return;
  }
  if (const QString refusal = on ? BrowseRefusal() : QString(); !refusal.isEmpty()) {
    ui.ShowMessage(refusal);
    Changed();
    return;
  }
  voltage_table.set_pass(false);
  current_table.set_pass(false);
  browser.SetBrowsing(on);
  if (on) {
    // What a stored unit replaces and the live unit needs back; nothing reads or writes the
    // unit on the port meanwhile, its EEPROM editor included.
    before_browsing_ = {state.spots_index, wizard_state.meter_used, connection.unit_sn(), {},
                        {as_found_voltage.rows(), as_found_current.rows()},
                        {as_found_voltage.pass(), as_found_current.pass()}};
    for (int i = 0; i < HeaderFields::kCount; ++i) before_browsing_.header[i] = header.text(i);
    eeprom.OnShowToggled(false);
    if (!browser.FillSerialList()) ui.ShowMessage(browser.error());
    Changed();
    return;
  }
  const BeforeBrowsing kept = before_browsing_;
  state.spots_index = kept.spots_index;
  wizard_state.meter_used = kept.meter_used;
  // Back to the unit on the port: its serial number and rating are read again.
  context.RunExchange([this] { connection.SelectSupplyPort(connection.comm_port_index()); });
  // The bench's fields come back as they were typed; the unit's own (its number and client
  // model) only when the port still holds the unit they were typed for.
  for (int i : {HeaderFields::kEquipment, HeaderFields::kAmbient, HeaderFields::kTester}) header.SetText(i, kept.header[i]);
  if (connection.unit_sn() == kept.unit_sn) {
    header.SetText(HeaderFields::kSerial, kept.header[HeaderFields::kSerial]);
    header.SetText(HeaderFields::kClientModel, kept.header[HeaderFields::kClientModel]);
  }
  // The stored unit's tables as found showed where the live unit's stand: its own come back.
  for (int i = 0; i < 2; ++i) {
    TestTable& found = i == 0 ? as_found_voltage : as_found_current;
    if (wizard_state.as_found_measured[i]) {
      found.ShowRows(kept.as_found[i], kept.as_found_pass[i]);
    } else {
      context.ClearAsFound(i);
    }
  }
  Changed();
}

void StationCore::ShowStoredUnit(const QString& serial_text) {
  const QString serial = serial_text.trimmed();
  if (!browser.browsing() || serial.isEmpty()) return;
  std::optional<UnitBrowser::Unit> unit = browser.Load(serial);
  if (!unit) {
    ui.ShowMessage(browser.error());
    return;
  }
  // Only a whole unit is shown: its record and its test points. Anything less would mix
  // with what the window shows now and print under a header that is not its own.
  if (!unit->row || unit->report.empty()) {
    state.status_prompt = !unit->row && unit->report.empty()
                              ? QStringLiteral("No unit %1 is stored.").arg(serial)
                          : !unit->row ? QStringLiteral("%1 has test points but no unit record: it cannot be shown.").arg(serial)
                                       : QStringLiteral("%1 was never printed: it has no test points to show.").arg(serial);
    Changed();
    return;
  }
  const RecordsQueries::StoredUnit& row = *unit->row;
  // The serial number first: setting it looks its client model up in this station's own
  // file, which a unit of another station is not in.
  header.SetText(HeaderFields::kSerial, row.serial);
  header.SetText(HeaderFields::kClientModel, row.client_model);
  header.SetText(HeaderFields::kEquipment, row.equipment);
  header.SetText(HeaderFields::kAmbient, row.ambient);
  header.SetText(HeaderFields::kTester, row.tester_qa);
  auto number = [](const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional(static_cast<float>(ReadNumber(text)));
  };
  connection.ShowStoredUnit(row.serial, number(row.max_volts), number(row.max_amps));
  wizard_state.meter_used = true;
  // The number of spots follows the stored rows when the list offers it; no rating is read.
  const auto rows = static_cast<int>(unit->report.size());
  for (int i = 0; i < static_cast<int>(kSpotChoices.size()); ++i) {
    if (ReadNumber(QString::fromLatin1(kSpotChoices[i])) == rows) state.spots_index = i;
  }
  // Shown first: its rows are judged by its own references.
  browser.set_shown(std::move(*unit));
  const UnitBrowser::Unit& shown = *browser.shown();
  const auto& l = config.limits;
  const TestTable::Limits v_limits{l[kVLimitOutDn], l[kVLimitOutUp]};
  const TestTable::Limits c_limits{l[kCLimitOutDn], l[kCLimitOutUp]};
  // With the U and TUR stored with its report: they are shown and printed, never made anew.
  const RecordsQueries::ReportExtras& extras = shown.row->extras;
  const std::vector<RecordsQueries::ReportRow> none;
  const std::vector<RecordsQueries::ReportRow>& found = extras.as_found ? extras.as_found->rows : none;
  const struct {
    TestTable& table;
    const std::vector<RecordsQueries::ReportRow>& rows;
    const char* name;
  } tables[] = {{voltage_table, shown.report, "V"},
                {current_table, shown.report, "C"},
                // Its tables as found, judged by the same references (empty when it has none).
                {as_found_voltage, found, "FV"},
                {as_found_current, found, "FC"}};
  for (const auto& t : tables) {
    t.table.ShowStored(UnitBrowser::TableRows(t.rows, t.table.kind()),
                       t.table.kind() == TestTable::Kind::kVoltage ? v_limits : c_limits,
                       UnitBrowser::TableFigures(extras, QLatin1String(t.name), t.rows));
  }
  SetAxisEnds();  // the axis ends name the stored unit's rating, not the one on the port
  Changed();
}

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
  // The tables as found follow a new choice, empty until a stage measures them; the unit's
  // own readings as found stay while their settings do (its rating read again, a new result
  // begun for the same unit).
  const std::pair<TestTable*, const TestTable*> as_found[] = {{&as_found_voltage, &voltage_table},
                                                              {&as_found_current, &current_table}};
  for (int i = 0; i < 2; ++i) {
    auto [found, left] = as_found[i];
    const bool same_settings = found->spots() == left->spots() &&
                               std::equal(found->rows().rows.begin(), found->rows().rows.end(), left->rows().rows.begin(),
                                          [](const TestTable::Row& a, const TestTable::Row& b) {
                                            return a.text[TestTable::kSetting] == b.text[TestTable::kSetting];
                                          });
    const bool stage_running = wizard_state.main_action == WizardState::MainAction::kStop;
    if (same_settings && (wizard_state.unit_in_progress() || stage_running || wizard_state.as_found_measured[i])) continue;
    context.ClearAsFound(i);
  }
  SummariseTur();
  SetAxisEnds();
}

void StationCore::SummariseTur() {
  const ReferenceRecord r = context.References();
  const MeasurementSetup volts = r.VoltageSetup(connection.rated_voltage());
  state.tur_below_four = false;
  if (volts.reference == nullptr) {
    state.lowest_tur = QStringLiteral("TUR: U not known for %1").arg(r.meter.model);
    return;
  }
  QStringList parts;
  const struct {
    const char* name;
    TestTable::Kind kind;
    float rated;
    MeasurementSetup setup;
    const char* unit;
  } tables[] = {{"voltage", TestTable::Kind::kVoltage, connection.rated_voltage(), volts, "V"},
                {"current", TestTable::Kind::kCurrent, connection.rated_current(), r.CurrentSetup(), "A"}};
  for (const auto& t : tables) {
    const auto figures = TestTable::PointFigures(t.kind, t.rated, Spots(), t.setup);
    if (figures.empty()) continue;
    const auto lowest = std::min_element(figures.begin(), figures.end(),
                                         [](const auto& a, const auto& b) { return a.tur < b.tur; });
    state.tur_below_four = state.tur_below_four || lowest->tur < 4.0;
    parts << QStringLiteral("%1 %2:1 at %3 %4").arg(QLatin1String(t.name), TurText(lowest->tur), lowest->setting,
                                                    QLatin1String(t.unit));
  }
  state.lowest_tur = parts.isEmpty() ? QString() : QStringLiteral("Lowest TUR: ") + parts.join(QStringLiteral(", "));
}

void StationCore::RereadRating() {
  const bool had_model = connection.model() != nullptr;
  if (connection.CheckRating(Tables::kBoth) == Connection::RatingCheck::kNoReply && had_model) {
    Notice(QStringLiteral("The unit did not report its rating (\"GMAX\"): %1 and its rating stay.")
               .arg(QLatin1String(connection.model()->name)));
  }
}

void StationCore::SetAxisEnds() {
  // Under the first step its setting, under the last the rating.
  auto ends = [](const TestTable& table, float rated, QStringView format, QStringView unit) {
    return std::array<QString, 2>{table.spots() == 0 ? format.toString() : table.Text(0, TestTable::kSetting) + unit.toString(),
                                  FormatPattern(rated, format)};
  };
  if (connection.rated_voltage() > 0.0f) state.voltage_axis_ends = ends(voltage_table, connection.rated_voltage(), u"0.0V", u"V");
  if (connection.rated_current() > 0.0f) state.current_axis_ends = ends(current_table, connection.rated_current(), u"0.00A", u"A");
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
  // Another unit on the port: what was measured of and done to the last one is not its own.
  // (Only a whole number tells: a garbled read keeps it, the cautious side.)
  if (connection.serial_read_complete() && serial != wizard_state.unit_work.serial) {
    wizard_state.unit_work = {};
    wizard_state.unit_work.serial = serial;
    context.ClearAsFound(0);
    context.ClearAsFound(1);
  }
  if (connection.serial_read_complete()) {
    trace.Marker(QStringLiteral("unit %1").arg(serial));
    qCInfo(lcCalibration).noquote() << "unit" << serial << "read on the supply's port";
  }
  header.SetText(HeaderFields::kSerial, serial);
  header.LookUpClientModel();
  // The unit a cut left unfinished is back: it is named again, with the copy to write back.
  if (connection.serial_read_complete() && !cut_unit_told_) {
    const std::optional<UnitJournal::Entry> cut = journal.Read();
    if (cut && !serial.isEmpty() && (serial == cut->serial_after || serial == cut->serial_before)) {
      cut_unit_told_ = true;
      QString first_copy;
      for (const EepromStore::Kept& kept : records.eeprom.Backups(cut->serial_after)) {
        if (kept.mark == EepromStore::kBeforeCalibration) first_copy = kept.taken;  // newest first: the last is the first
      }
      notices_ << UnitJournal::ToldAtConnection(*cut, first_copy);
      ShowNotices();
    }
  }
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

void StationCore::FillHeaderDefaults() {
  QString equipment = config.equipment;
  if (equipment.isEmpty() && !config.meter_serial.isEmpty()) {
    equipment = QStringLiteral("%1 SN:%2").arg(config.meter_model, config.meter_serial);
  }
  const QString tester = records.units.LastTester().value_or(config.tested_by);
  QStringList refused;
  for (const auto& [field, text] : {std::pair{HeaderFields::kEquipment, equipment}, std::pair{HeaderFields::kTester, tester}}) {
    if (text.isEmpty()) continue;
    const QString refusal = header.SetText(field, text);
    if (!refusal.isEmpty()) refused << QStringLiteral("\"%1\": %2").arg(text, refusal);
  }
  if (!refused.isEmpty()) {
    ui.ShowMessage(QStringLiteral("%1: the header's default was kept for %2").arg(QLatin1String(kIniFileName), refused.join(u"; ")));
  }
}

void StationCore::StartCentralRecords() {
  if (config.central_db.isEmpty()) {
    WatchUnsentOutbox();
    return;
  }
  const QString problem = CentralLink::CheckConnectionString(config.central_db);
  if (!problem.isEmpty()) {
    ui.ShowMessage(problem + QStringLiteral(". The station works with its own records only."));
    return;
  }
  central = std::make_unique<CentralRecords>(records.outbox, config.central_db, config.Station(), [this] { return now(); });
  QObject::connect(central.get(), &CentralRecords::StatusChanged, [this] {
    state.central_status = central->StatusText();
    Changed();
  });
  QObject::connect(central.get(), &CentralRecords::EntriesRefused, [this](const QString& text) {
    notices_.removeAll(text);
    notices_ << text;
    ShowNotices();
  });
  if (!central->Start()) {
    ui.ShowMessage(QStringLiteral("The central records cannot be used: %1. The station works with its own records only.")
                       .arg(central->error()));
    central.reset();
    return;
  }
  central_reader = std::make_unique<CentralReader>(config.central_db, config.Station(), guard, [this](bool waiting) {
    state.server_query = waiting ? QStringLiteral("Reading the central records…") : QString();
    ui.SetBusy(waiting);
    Changed();
  });
  heartbeat = std::make_unique<StationHeartbeat>(config.central_db, config.Station(), QSysInfo::machineHostName(),
                                                 QCoreApplication::applicationVersion());
  state.central_configured = true;
  state.central_status = central->StatusText();
  Changed();
}

void StationCore::Changed() {
  ui.StateChanged();
  if (heartbeat) heartbeat->Update(CurrentStatus());
}

StationStatus StationCore::CurrentStatus() {
  StationStatus status;
  const WizardState& w = wizard_state;
  status.serial = w.unit_work.serial.isEmpty() ? header.text(HeaderFields::kSerial) : w.unit_work.serial;
  if (w.main_action == WizardState::MainAction::kStop && w.running_stage >= 0) {
    status.state = QStringLiteral("stage");
    status.stage = w.running_stage + 1;
    if (w.progress_max > 0) status.progress = static_cast<double>(w.progress_value) / w.progress_max;
    status.detail = state.status_prompt;
  } else if (eeprom.shown()) {
    status.state = QStringLiteral("eeprom");
  } else if (w.failed_stage >= 0) {
    status.state = QStringLiteral("stopped");
    status.stage = w.failed_stage + 1;
    status.detail = w.fail_text;
  } else if (w.result_shown) {
    status.state = QStringLiteral("result");
    status.detail = w.unit_pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
  }
  status.last_unit = last_unit_;
  status.last_verdict = last_verdict_;
  if (central) {
    status.backlog = central->waiting();
    status.parked = central->refused();
  }
  QJsonArray references;
  auto reference = [&](const char* kind, const QString& id, const QDate& due, const QString& due_text) {
    if (id.isEmpty() && due_text.isEmpty()) return;
    references.append(QJsonObject{{QStringLiteral("kind"), QLatin1String(kind)},
                                  {QStringLiteral("id"), id},
                                  {QStringLiteral("due"), due.isValid() ? due.toString(Qt::ISODate) : due_text}});
  };
  reference("meter", config.meter_serial, config.meter_cal_due, config.meter_cal_due_text);
  reference("shunt", config.shunt_id, config.shunt_cal_due, config.shunt_cal_due_text);
  if (!references.isEmpty()) status.references = QJsonDocument(references).toJson(QJsonDocument::Compact);
  status.records = !state.records_work.isEmpty() ? state.records_work : state.records_upkeep;
  return status;
}

void StationCore::WatchUnsentOutbox() {
  // A file that once sent to a server goes on queuing without one: the line says what waits.
  if (!records.outbox.enabled()) return;
  auto show = [this] {
    const int waiting = records.outbox.Count();
    state.central_status = waiting == 0 ? QString()
                                        : QStringLiteral("Central records: no CentralDB named, %1 saves wait in this "
                                                         "station's outbox").arg(waiting < 0 ? QStringLiteral("?")
                                                                                             : QString::number(waiting));
    Changed();
  };
  records.outbox.set_on_queued(show);
  show();
}

StationCore::~StationCore() { StationLog::Detach(station_log.get()); }

void StationCore::LoadUnitTrace() {
  if (trace_log) trace_log->Flush();  // the unit's last exchanges are in the file
  // The trace is dated by the wall clock that stamps its lines.
  const QDate today = now().date();
  QList<QDate> days;
  const std::optional<UnitBrowser::Unit>& stored = browser.shown();
  if (browser.browsing() && stored && stored->row && stored->row->date_qa.isValid() && stored->row->date_qa != today) {
    days << stored->row->date_qa;
  }
  days << today;
  // The live unit is the one the header shows, or after a read that failed the one last named.
  QString serial = browser.browsing() ? (stored ? stored->serial : QString()) : header.text(HeaderFields::kSerial);
  if (!browser.browsing() && serial.trimmed().isEmpty()) serial = trace.last_unit();
  unit_trace.Load(LogsFolder(), serial, days);
}

void StationCore::StartLogs() {
  // A start again (after the ini changed) begins with the logs it now asks for.
  StationLog::Detach(station_log.get());
  trace.set_log(nullptr);
  trace_log.reset();
  station_log.reset();
  if (config.trace_days <= 0) return;
  trace_log = std::make_unique<DayLog>(LogsFolder(), QStringLiteral("trace"), config.trace_days);
  station_log = std::make_unique<DayLog>(LogsFolder(), QStringLiteral("station"), config.trace_days);
  // Days before today are compressed and those past keeping go, at the first start after them.
  trace_log->Tidy(now().date());
  station_log->Tidy(now().date());
  trace.set_log(trace_log.get());
  supply.exchange().SetTrace(&trace, QStringLiteral("supply"));
  meter.exchange().SetTrace(&trace, QStringLiteral("meter"));
  StationLog::Attach(station_log.get(), [this] { return now(); });
  qCInfo(lcApp).noquote() << "station" << config.Station() << "started in" << QDir::toNativeSeparators(program_folder)
                          << "version" << QCoreApplication::applicationVersion();
}

void StationCore::ShowNotices() {
  // A trace the disk does not take is told once a cause: the unit's work goes on without it.
  if (trace_log) {
    const DayLog::Drops drops = trace_log->dropped();
    if (drops.lines > trace_drops_told_.lines && drops.why != trace_drops_told_.why) {
      notices_ << QStringLiteral("The exchange trace in %1 could not be written (%2): %3 lines (%4 KiB) were left out of "
                                 "it. The unit's work and its records are not affected; the trace goes on by itself "
                                 "once the disk takes it again.")
                      .arg(QDir::toNativeSeparators(LogsFolder()), drops.why)
                      .arg(drops.lines - trace_drops_told_.lines)
                      .arg((drops.bytes - trace_drops_told_.bytes + 1023) / 1024);
    }
    if (drops.lines > trace_drops_told_.lines) trace_drops_told_ = drops;
  }
  // Never in the middle of a device action: a message box there would hold it.
  while (!notices_.isEmpty() && !guard.busy()) ui.ShowMessage(notices_.takeFirst());
}

RecordsQueries& StationCore::Queries(bool all_stations) {
  if (all_stations) return *central_reader;
  return records.queries;
}

void StationCore::SetBrowserAllStations(bool all) {
  all = all && central_reader != nullptr;
  state.browser_all_stations = all;
  browser.set_source(Queries(all));
  if (browser.browsing()) {
    ui.SetBusy(true);
    const bool listed = browser.FillSerialList();
    ui.SetBusy(false);
    if (!listed) ui.ShowMessage(browser.error());
  }
  Changed();
}

void StationCore::SetStatisticsAllStations(bool all) {
  all = all && central_reader != nullptr;
  state.statistics_all_stations = all;
  statistics.set_source(Queries(all), all);
  if (statistics.shown()) {
    ui.SetBusy(true);
    statistics.Show(true);
    ui.SetBusy(false);
  }
  Changed();
}

}  // namespace cal
