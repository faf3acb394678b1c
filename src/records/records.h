#pragma once

#include <QString>
#include <functional>

#include "records/eeprom_store.h"
#include "records/file_queries.h"
#include "records/outbox.h"
#include "records/records_file.h"
#include "records/unit_records.h"

namespace cal {

// The station's own records: the file and the concerns kept in it, opened and closed
// together. Whoever needs one concern is handed that one.
struct Records {
  // Opens (or creates) the file, as RecordsFile::OpenOrCreate does, and notes its outbox.
  bool OpenOrCreate(const QString& path,
                    const QString& password = QLatin1String(RecordsFile::kPassword),
                    const std::function<void()>& progress = {},
                    RecordsFile::Check check = RecordsFile::Check::kWhole) {
    const bool opened = file.OpenOrCreate(path, password, progress, check);
    outbox.ReadState();
    return opened;
  }
  void Close() {
    file.Close();
    outbox.ReadState();
  }

  RecordsFile file;
  Outbox outbox{file};
  UnitRecords units{file, outbox};
  EepromStore eeprom{file, outbox};
  FileQueries queries{file};
};

}  // namespace cal
