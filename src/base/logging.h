#pragma once

#include <QLoggingCategory>

// One logging category per layer; all are off below warnings unless QT_LOGGING_RULES turns
// them on, for example QT_LOGGING_RULES="cal.link.debug=true" for a timed trace of every
// supply and meter frame.
namespace cal {

Q_DECLARE_LOGGING_CATEGORY(lcBase)         // cal.base: waits, the exchange guard
Q_DECLARE_LOGGING_CATEGORY(lcLink)         // cal.link: frames, ports, the unit's rating
Q_DECLARE_LOGGING_CATEGORY(lcSerial)       // cal.link.serial: the serial ports themselves
Q_DECLARE_LOGGING_CATEGORY(lcConfig)       // cal.config: Calibration.ini
Q_DECLARE_LOGGING_CATEGORY(lcRecords)      // cal.records: the records file
Q_DECLARE_LOGGING_CATEGORY(lcCalibration)  // cal.calibration: stages, failures and their causes
Q_DECLARE_LOGGING_CATEGORY(lcTables)       // cal.tables: test tables
Q_DECLARE_LOGGING_CATEGORY(lcEeprom)       // cal.eeprom: the EEPROM editor
Q_DECLARE_LOGGING_CATEGORY(lcReport)       // cal.report: saving and printing reports
Q_DECLARE_LOGGING_CATEGORY(lcApp)          // cal.app: start-up and shutdown
Q_DECLARE_LOGGING_CATEGORY(lcBench)        // cal.bench: the virtual bench

}  // namespace cal
