/*
 * Turns the bytes of Calibration.ini into a StationConfig, with the keys it rejected and the
 * warnings it gave, and judges the references' due dates against a given day. SplitIniRecords
 * first cuts the Latin-1 text into records at commas and line ends. ParseCalibrationIni then tries
 * each record as "Key = value" (serial port devices, CentralDB, StationName, then
 * ReadReferenceKey), and otherwise as a fixed-column limit or Calibr_Cycle record. A value that
 * fails its check goes through Reject, which leaves the field as it was. A last pass over the raw
 * lines clears CentralDB when a comma cut it short, and CheckReferenceDates only reads the
 * finished config to build its texts.
 */
#include "config/calibration_ini.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <cfloat>
#include <cmath>
#include <functional>

#include "base/logging.h"
#include "base/number_rules.h"

namespace cal {

// An empty StationName, whether absent or written as "StationName =", falls back to the machine's
// host name.
QString StationConfig::Station() const {
  return station_name.isEmpty() ? QSysInfo::machineHostName() : station_name;
}

QString StationConfig::DeviceOf(int port_number) const {
  // Only ports 1 to 4 have a COMk record; any other number, or an empty record, takes /dev/ttyS
  // with the number less one, so port 3 without COM3 gives /dev/ttyS2.
  if (port_number >= 1 && port_number <= 4 && !port_devices[port_number - 1].isEmpty()) {
    return port_devices[port_number - 1];
  }
  return QStringLiteral("/dev/ttyS%1").arg(port_number - 1);
}

QStringList SplitIniRecords(const QString& text) {
  QStringList records;
  const qsizetype n = text.size();
  qsizetype i = 0;
  auto at_line_end = [&](qsizetype k) { return text[k] == u'\r' || text[k] == u'\n'; };
  // Takes "\r\n", a lone "\r" or a lone "\n" as one line end.
  auto skip_line_end = [&] {
    if (i < n && text[i] == u'\r') ++i;
    if (i < n && text[i] == u'\n') ++i;
  };
  // Each pass reads one field. Tracing a,"b,c"x then a line end then d gives "a", then "b,c" (the
  // comma inside the quotes kept, the x after the closing quote dropped), then "d". An empty line,
  // or a comma at a line's end, gives an empty record, and blanks after an unquoted field stay in
  // it.
  while (i < n) {
    while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
    QString field;
    // A quoted field also ends at a line end, so an unclosed quote never runs into the next line.
    if (i < n && text[i] == u'"') {
      ++i;
      while (i < n && text[i] != u'"' && !at_line_end(i)) field += text[i++];
      if (i < n && text[i] == u'"') ++i;
      while (i < n && text[i] != u',' && !at_line_end(i)) ++i;  // after the quote: dropped
    } else {
      while (i < n && text[i] != u',' && !at_line_end(i)) field += text[i++];
    }
    records << field;
    // A comma goes on reading the same line; anything else here is a line end or the end of the
    // text.
    if (i < n && text[i] == u',') {
      ++i;
    } else {
      skip_line_end();
    }
  }
  return records;
}

namespace {

const QStringList& KnownColumnKeys() {
  // Built once, on first use: Calibr_Cycle followed by the eight limit keys, the keys
  // ParseCalibrationIni reads from columns.
  static const QStringList keys = [] {
    QStringList all{QStringLiteral("Calibr_Cycle")};
    for (const char* key : kLimitKeys) all << QLatin1String(key);
    return all;
  }();
  return keys;
}

// The key is listed once however many records fail with it; the field keeps what it held before,
// the default or an earlier record's value.
void Reject(ConfigReadResult& result, const QString& key) {
  qCWarning(lcConfig).noquote() << "value out of range, default kept:" << key;
  if (!result.rejected_keys.contains(key)) result.rejected_keys << key;
}

// The references' keys, longer than the key columns; false when `name` is none of them.
bool ReadReferenceKey(const QString& name, const QString& value, ConfigReadResult& result) {
  StationConfig& config = result.config;
  // Texts are taken as the caller trimmed them, with no check; an empty value empties the field.
  const std::pair<const char*, QString*> texts[] = {
      {"MeterModel", &config.meter_model}, {"MeterSerial", &config.meter_serial}, {"ShuntId", &config.shunt_id},
      {"Equipment", &config.equipment},    {"TestedBy", &config.tested_by},
      {"MeterCertificate", &config.meter_certificate}, {"ShuntCertificate", &config.shunt_certificate}};
  for (const auto& [key, field] : texts) {
    if (name != QLatin1String(key)) continue;
    *field = value;
    return true;
  }
  const struct {
    const char* key;
    QDate* date;
    QString* text;
  } dates[] = {{"MeterCalDue", &config.meter_cal_due, &config.meter_cal_due_text},
               {"ShuntCalDue", &config.shunt_cal_due, &config.shunt_cal_due_text}};
  for (const auto& d : dates) {
    if (name != QLatin1String(d.key)) continue;
    *d.text = value;
    *d.date = QDate::fromString(value, QStringLiteral("yyyy-MM-dd"));  // (ISODate would take 2027/03/01 too)
    // A null date with text written turns into a refusal in CheckReferenceDates; an empty value
    // stays a plain "not given", with no warning.
    if (!d.date->isValid() && !value.isEmpty()) {
      result.warnings << QStringLiteral("%1 = \"%2\" is not a date written as 2026-12-31: the voltage and current "
                                        "stages do not start until it is one").arg(name, value);
    }
    return true;
  }
  const std::pair<const char*, bool*> switches[] = {{"AsFound", &config.as_found},
                                                     {"ConfirmWiring", &config.confirm_wiring}};
  for (const auto& [key, field] : switches) {
    if (name != QLatin1String(key)) continue;
    // Case and blanks do not matter: "Yes", " ON " and "1" all turn the switch on; any other word
    // is rejected and the switch keeps its value.
    const QString on = value.trimmed().toLower();
    if (on == u"1" || on == u"yes" || on == u"true" || on == u"on") {
      *field = true;
    } else if (on == u"0" || on == u"no" || on == u"false" || on == u"off") {
      *field = false;
    } else {
      Reject(result, name);
    }
    return true;
  }
  if (name == QLatin1String("DecisionRule")) {
    const QString rule = value.trimmed().toLower();
    if (rule == u"guarded" || rule == u"simple") {
      config.guarded_acceptance = rule == u"guarded";
    } else {
      Reject(result, name);
    }
    return true;
  }
  if (name == QLatin1String("TraceDays")) {
    bool whole = false;
    const int days = value.trimmed().toInt(&whole);
    // Whole days from 0 (none kept) to kMostTraceDays; "30.5" or "-1" is rejected.
    if (whole && days >= 0 && days <= kMostTraceDays) {
      config.trace_days = days;
    } else {
      Reject(result, name);
    }
    return true;
  }
  bool ok = false;
  // Parsed once for ShuntOhms and the budget figures below; a text that is no number leaves ok
  // false, which each of them rejects.
  const double number = value.toDouble(&ok);
  if (name == QLatin1String("ShuntOhms")) {
    // Amperes are the shunt voltage divided by it: only a finite resistance above 0 will do.
    if (ok && std::isfinite(number) && number > 0.0) {
      config.shunt_ohms = number;
    } else {
      Reject(result, name);
    }
    return true;
  }
  // Figures of the budget: finite and not below 0.
  const std::pair<const char*, std::function<void(double)>> figures[] = {
      {"ShuntUncertainty", [&](double n) { config.shunt_uncertainty = n; }},
      {"MeterUncertaintyV", [&](double n) { config.meter_uncertainty_v = n; }},
      {"MeterUncertaintyC", [&](double n) { config.meter_uncertainty_c = n; }},
      {"ThermalEmf", [&](double n) { config.thermal_emf_uv = n; }},
      {"ShuntDrift", [&](double n) { config.shunt_drift_pct = n; }},
      {"RepeatabilityV", [&](double n) { config.repeatability_mv = n; }},
      {"RepeatabilityC", [&](double n) { config.repeatability_ma = n; }}};
  // An optional uncertainty becomes set only by an accepted value; 0 is accepted, while NaN,
  // infinities and negatives are rejected.
  for (const auto& [key, take] : figures) {
    if (name != QLatin1String(key)) continue;
    if (ok && std::isfinite(number) && number >= 0.0) {
      take(number);
    } else {
      Reject(result, name);
    }
    return true;
  }
  // Not a reference key: the caller then reads the record by columns.
  return false;
}

}  // namespace

ReferenceChecks CheckReferenceDates(const StationConfig& config, const QDate& today) {
  ReferenceChecks dates;
  const struct {
    const char* what;
    const char* key;
    const QDate& due;
    const QString& written;
  } references[] = {{"reference meter", "MeterCalDue", config.meter_cal_due, config.meter_cal_due_text},
                    {"shunt", "ShuntCalDue", config.shunt_cal_due, config.shunt_cal_due_text}};
  // Joins texts with one space, so both references' messages can share one string.
  auto add = [](QString& to, const QString& text) { to += (to.isEmpty() ? QString() : QStringLiteral(" ")) + text; };
  for (const auto& r : references) {
    // Written but no date: refused, since a check that cannot be applied refuses.
    if (!r.due.isValid() && !r.written.isEmpty()) {
      add(dates.refusal, QStringLiteral("%1 = \"%2\" in %3 is no date (write it as 2026-12-31): the voltage and "
                                        "current stages do not start until it names the %4's calibration due date.")
                             .arg(QLatin1String(r.key), r.written, QLatin1String(kIniFileName), QLatin1String(r.what)));
      continue;
    }
    if (!r.due.isValid()) {
      add(dates.note, QStringLiteral("No due date set for the %1 (%2).").arg(QLatin1String(r.what), QLatin1String(r.key)));
      continue;
    }
    // Days from today to the due date, negative once it has passed: due in 30 days gives a warning
    // "30 days left", in 31 days nothing, today "due today", yesterday -1 and a refusal.
    const qint64 left = today.daysTo(r.due);
    const QString due = r.due.toString(Qt::ISODate);
    if (left < 0) {
      add(dates.refusal, QStringLiteral("The %1's calibration was due on %2 (%3 in %4): the voltage and current "
                                        "stages do not start until it is calibrated and %3 renewed.")
                             .arg(QLatin1String(r.what), due, QLatin1String(r.key), QLatin1String(kIniFileName)));
    } else if (left <= kDueWarningDays) {
      const QString days = left == 0 ? QStringLiteral("due today")
                           : left == 1 ? QStringLiteral("1 day left")
                                       : QStringLiteral("%1 days left").arg(left);
      add(dates.warning, QStringLiteral("The %1's calibration is due on %2 (%3): %4.")
                             .arg(QLatin1String(r.what), due, QLatin1String(r.key), days));
    }
  }
  return dates;
}

ConfigReadResult ParseCalibrationIni(const QByteArray& contents) {
  ConfigReadResult result;
  StationConfig& config = result.config;
  auto reject = [&](const QString& key) { Reject(result, key); };
  // Latin-1 maps each byte to one character, so no byte fails to decode and column positions stay
  // byte positions.
  const QString text = QString::fromLatin1(contents);
  for (const QString& record : SplitIniRecords(text)) {
    // Our additions: "COMk = device" names the device of serial port k, "CentralDB = ..."
    // and "StationName = ..." the line's central records, the rest the references.
    const qsizetype equals = record.indexOf(u'=');
    // equals > 0 needs a name before the "="; a record starting with "=" or holding none is read
    // only by columns.
    if (equals > 0) {
      const QString name = record.left(equals).trimmed();
      const QString value = record.mid(equals + 1).trimmed();
      // Only COM1 to COM4; COM1 fills port_devices[0], the index DeviceOf reads for port 1.
      if (name.size() == 4 && name.startsWith(QLatin1String("COM")) && name[3] >= u'1' &&
          name[3] <= u'4') {
        config.port_devices[name[3].unicode() - u'1'] = value;
        continue;
      }
      if (name == QLatin1String("CentralDB")) {
        config.central_db = value;
        continue;
      }
      if (name == QLatin1String("StationName")) {
        config.station_name = value;
        continue;
      }
      if (ReadReferenceKey(name, value, result)) continue;
    }
    // Fixed columns: characters 1 to 12 are the key and the value starts at the 15th;
    // "Calibr_Cycle" fills all 12.
    const QString key = record.left(12).trimmed();
    // A known key beside its columns (key in 1 to 12, value from 15) would be read as
    // something else: said, never passed over in silence.
    const QString written = record.trimmed();
    // A record "VLimit_InUp=0.1" passes the Key = value branch unread; its first 12 characters
    // trimmed are "VLimit_InUp=", no known key, and it starts with VLimit_InUp, so it is warned
    // of. A key in place whose columns 13 and 14 hold anything but blanks and "=" is warned of
    // too, yet its value is still read from column 15.
    for (const QString& known : KnownColumnKeys()) {
      QString gap = record.mid(12, 2);  // columns 13 and 14: blanks and "=" only
      gap.remove(u'=');
      const bool in_columns = key == known && gap.trimmed().isEmpty();
      if (!in_columns && written.startsWith(known) && (key == known || !KnownColumnKeys().contains(key))) {
        result.warnings << QStringLiteral("\"%1\" is not written in its columns (the key in columns 1 to 12, "
                                          "the value from column 15)").arg(written);
      }
    }
    const double value = ReadNumber(record.mid(14));
    // Calibr_Cycle must fit a 16-bit integer as ToInt16 decides; otherwise the value held before
    // stays.
    if (key == QLatin1String("Calibr_Cycle")) {
      if (auto cycle = ToInt16(value)) {
        config.calibr_cycle = *cycle;
      } else {
        reject(key);
      }
      continue;
    }
    for (size_t k = 0; k < kLimitKeys.size(); ++k) {
      if (key != QLatin1String(kLimitKeys[k])) continue;
      // Finite and within float's range, so the narrowing cast cannot overflow: 1e39 is rejected
      // and the limit held before kept.
      if (std::isfinite(value) && std::fabs(value) <= FLT_MAX) {
        config.limits[k] = static_cast<float>(value);
      } else {
        reject(key);
      }
    }
  }
  // The ini reader ends a record at a comma: a connection string with one is cut short.
  for (const QString& line : text.split(u'\n')) {
    const qsizetype equals = line.indexOf(u'=');
    if (equals <= 0 || line.left(equals).trimmed() != QLatin1String("CentralDB")) continue;
    const QString value = line.mid(equals + 1).trimmed();
    if (!value.startsWith(u'"') && value.contains(u',')) {
      result.warnings << QStringLiteral("CentralDB is cut short at a comma (a record ends there): write the "
                                        "connection string without commas. The central records are not used.");
      config.central_db.clear();
    }
  }
  // Warnings go to the log as well as to the caller.
  for (const QString& warning : result.warnings) qCWarning(lcConfig).noquote() << warning;
  return result;
}

ConfigReadResult ReadCalibrationIni(const QString& folder) {
  QFile file(QDir(folder).filePath(QLatin1String(kIniFileName)));
  // A file that cannot be opened, missing or unreadable, gives the defaults and no warning.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return ParseCalibrationIni(file.readAll());
}

}  // namespace cal
