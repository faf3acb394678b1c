#pragma once

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/raw_records_file.h"

namespace cal::test {

// A temporary folder for a records file, with what the records tests do behind the
// station's back.
class RecordsFolderTest : public ::testing::Test {
 protected:
  QString Path() const { return QDir(folder.path()).filePath(QStringLiteral("Calibration.dt")); }
  QByteArray FileHash() const {
    QFile f(Path());
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
  }
  // Drops every index behind the station's back: the queries must give the same results.
  void DropIndexes() const {
    RawRecordsFile raw(Path(), "wkwk");
    for (const QString& name :
         raw.Column("SELECT name FROM sqlite_master WHERE type = 'index'").split(u',')) {
      ASSERT_EQ(raw.Column("DROP INDEX \"" + name.toUtf8() + "\""), QString());
    }
  }
  QTemporaryDir folder;
};

}  // namespace cal::test
