#include "records/unit_journal.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/bench_station.h"

namespace cal {
namespace {

TEST(UnitJournal, WrittenWholeReadBackAndGoneOnceClosed) {
  QTemporaryDir folder;
  UnitJournal journal(folder.path());
  EXPECT_FALSE(journal.Read().has_value());
  const UnitJournal::Entry entry{QStringLiteral("OLD-1"), QStringLiteral("KV1105-000042"), QStringLiteral("stage 1"),
                                 QStringLiteral("writing its serial number and basic data"),
                                 QDateTime(QDate(2026, 3, 7), QTime(9, 30))};
  ASSERT_TRUE(journal.Open(entry)) << journal.error().toStdString();
  EXPECT_EQ(journal.Read(), entry);
  const QString told = UnitJournal::Told(entry);
  for (const char* part : {"stage 1 of unit KV1105-000042 (it carried OLD-1 before", "2026-03-07 09:30:00",
                           "\"before calibration\" under KV1105-000042"}) {
    EXPECT_TRUE(told.contains(QLatin1String(part))) << told.toStdString();
  }
  // Back on the port: the first copy "before calibration" is named, or that none is kept.
  EXPECT_TRUE(UnitJournal::ToldAtConnection(entry, QStringLiteral("2026-03-07T09:29:58.120"))
                  .contains(u"Its first copy \"before calibration\", of 2026-03-07 09:29:58,"));
  EXPECT_TRUE(UnitJournal::ToldAtConnection(entry, {}).contains(u"No copy of its EEPROM \"before calibration\" is kept"));
  journal.Close();
  EXPECT_FALSE(journal.Read().has_value());
  // A folder it cannot write to: refused, with the cause.
  UnitJournal nowhere(QStringLiteral("/proc/no-such-folder"));
  EXPECT_FALSE(nowhere.Open(entry));
  EXPECT_TRUE(nowhere.error().contains(u"could not be written"));
}

// While stage 1 and each walk write into the unit the journal names it; when they end it is
// gone; a station started where one was left says what was cut before anything else.
TEST(UnitJournalOnTheBench, NamesTheUnitWhileItIsWrittenAndACutIsToldAtTheNextStart) {
  test::BenchStation b(1, 701);
  ASSERT_TRUE(b.station.Start());
  UnitJournal journal(b.folder.path());
  QStringList seen;  // the journal as each write into the unit found it
  uint64_t writes = 0;
  std::function<void()> watch = [&] {
    if (b.bench.supply().eeprom_writes() != writes) {
      writes = b.bench.supply().eeprom_writes();
      const std::optional<UnitJournal::Entry> e = journal.Read();
      const QString text = e ? e->stage + u'|' + e->serial_after : QStringLiteral("none");
      if (!seen.contains(text)) seen << text;
    }
    b.pump.At(b.pump.Now() + 0.05, watch);
  };
  b.pump.At(b.pump.Now() + 0.05, watch);
  b.Calibrate();
  ASSERT_TRUE(b.station.wizard().visible[2]) << b.ui.messages.join(u" / ").toStdString();
  const QString serial = b.bench.supply().Serial();
  EXPECT_EQ(seen, (QStringList{"stage 1|" + serial, "the voltage stage|" + serial, "the current stage|" + serial}));
  EXPECT_FALSE(journal.Read().has_value());

  // A cut: the journal left behind, as a power cut in stage 1 leaves it.
  test::BenchStation next(1, 702);
  UnitJournal left(next.folder.path());
  ASSERT_TRUE(left.Open({QStringLiteral("OLD-1"), QStringLiteral("KV1105-000042"), QStringLiteral("stage 1"),
                         QStringLiteral("writing its serial number and basic data"), QDateTime(QDate(2026, 3, 7), QTime(9, 30))}));
  ASSERT_TRUE(next.station.Start());
  ASSERT_FALSE(next.ui.messages.isEmpty());
  EXPECT_TRUE(next.ui.messages[0].startsWith(u"The station stopped in the middle of stage 1 of unit KV1105-000042"))
      << next.ui.messages[0].toStdString();
}

}  // namespace
}  // namespace cal
