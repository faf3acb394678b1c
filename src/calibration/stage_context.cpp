#include "calibration/stage_context.h"

#include <QDate>

#include "base/number_rules.h"

namespace cal {

RecordsDb::UnitRow StageContext::UnitRow() const {
  return {header.text(HeaderFields::kSerial),
          header.text(HeaderFields::kClientModel),
          SingleText(connection.rated_voltage()),
          SingleText(connection.rated_current()),
          header.text(HeaderFields::kEquipment),
          header.text(HeaderFields::kAmbient),
          header.text(HeaderFields::kTester),
          today()};
}

bool StageContext::FieldsFilled(std::initializer_list<RequiredField> fields) {
  for (const RequiredField& r : fields) {
    if (!header.text(r.field).isEmpty()) continue;
    ui.ShowMessage(QLatin1String(r.message));
    ui.FocusControl(HeaderFields::ObjectName(r.field));
    return false;
  }
  return true;
}

void StageContext::StoreStageTime(RecordsDb::StageTime stage, double t0) {
  const float minutes = static_cast<float>(
      ReadNumber(FormatPattern(static_cast<float>((waiter.Now() - t0) / 60.0), u"0.00")));
  if (minutes <= 0.0f || connection.unit_sn().isEmpty()) return;
  // The row is looked up, and made when missing, under the unit's own serial number. A
  // records error does not stop the stage, but the operator hears of it.
  RecordsDb::UnitRow row = UnitRow();
  row.serial = connection.unit_sn();
  if (!records.StoreStageTime(row.serial, row, stage, minutes)) RecordsFailed();
}

void StageContext::RecordsFailed() {
  ui.ShowMessage(QStringLiteral("The unit's records could not be saved: %1").arg(records.error()));
}

}  // namespace cal
