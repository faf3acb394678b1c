/*
 * Defines the station's categories, each named under "cal." so the station log's handler treats it
 * as its own, and each enabled by default only from warnings upward.
 */
#include "base/logging.h"

namespace cal {

Q_LOGGING_CATEGORY(lcBase, "cal.base", QtWarningMsg)
Q_LOGGING_CATEGORY(lcLink, "cal.link", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSerial, "cal.link.serial", QtWarningMsg)
Q_LOGGING_CATEGORY(lcConfig, "cal.config", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRecords, "cal.records", QtWarningMsg)
Q_LOGGING_CATEGORY(lcCalibration, "cal.calibration", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTables, "cal.tables", QtWarningMsg)
Q_LOGGING_CATEGORY(lcEeprom, "cal.eeprom", QtWarningMsg)
Q_LOGGING_CATEGORY(lcReport, "cal.report", QtWarningMsg)
Q_LOGGING_CATEGORY(lcApp, "cal.app", QtWarningMsg)
Q_LOGGING_CATEGORY(lcBench, "cal.bench", QtWarningMsg)

}  // namespace cal
