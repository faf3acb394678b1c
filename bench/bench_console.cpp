/*
 * Turns one console line into a change on the simulated supply or meter and returns the text to
 * print. Execute splits the line into words and picks a command by its verb and word count. It
 * reads the time and new seeds through the Hooks it was given. FaultSwitch maps a fault name to
 * the bool it toggles, which is either a flag in a model's Faults or one of the console's own two
 * unplug flags. Status formats the present settings, display and meter reading, and it is also the
 * answer to model and unit.
 */
#include "bench_console.h"

#include <QStringList>

#include "base/logging.h"

namespace cal {

BenchConsole::BenchConsole(SupplyModel& supply, MeterModel& meter, Hooks hooks)
    : supply_(supply), meter_(meter), hooks_(std::move(hooks)) {}

// Returns the flag's own address, so Execute can set it and tell the two unplug flags from the
// rest by comparing pointers. An unknown name gives nullptr.
bool* BenchConsole::FaultSwitch(const QString& name) {
  SupplyModel::Faults& s = supply_.faults();
  MeterModel::Faults& m = meter_.faults();
  const std::pair<const char*, bool*> switches[] = {
      {"silent", &s.silent},           {"late", &s.late},
      {"short", &s.short_replies},     {"garbled", &s.garbled},
      {"refuse-writes", &s.refuse_writes}, {"failed-rating", &s.failed_rating},
      {"display-zero", &s.display_zero},   {"meter-silent", &m.silent},
      {"meter-local", &m.stays_local},     {"meter-range", &m.out_of_range},
      {"meter-other-model", &m.other_model}, {"meter-no-identity", &m.no_identity},
      {"unplug", &unplugged_},         {"meter-unplug", &meter_unplugged_},
  };
  for (const auto& [key, flag] : switches) {
    if (name == QLatin1String(key)) return flag;
  }
  return nullptr;
}

QString BenchConsole::Execute(const QString& line) {
  // simplified collapses runs of blanks, so "  fault  late on " splits into three words. An empty
  // or blank line returns an empty answer.
  const QStringList words = line.simplified().split(u' ', Qt::SkipEmptyParts);
  if (words.isEmpty()) return {};
  const QString& verb = words[0];
  const double now = hooks_.now();
  if ((verb == u"open" || verb == u"short") && words.size() == 1) {
    supply_.SetShorted(verb == u"short", now);
    return verb == u"short" ? QStringLiteral("terminals shorted") : QStringLiteral("terminals open");
  }
  if (verb == u"model" && words.size() == 2) {
    bool ok = false;
    const int index = words[1].toInt(&ok);
    if (!ok || index < 0 || index > 2) return QStringLiteral("model: 0, 1 or 2");
    const bool shorted = supply_.shorted();
    const double shunt = supply_.shunt_ohms();  // the wiring stays
    // Assigning a fresh SupplyModel replaces every member, faults included, so the shunt and
    // terminal state are read first and restored after. Anything holding a reference to this
    // supply keeps pointing at the same object.
    supply_ = SupplyModel(index, hooks_.next_seed());
    supply_.SetShuntOhms(shunt, now);
    supply_.SetShorted(shorted, now);
    return Status();
  }
  if (verb == u"unit" && words.size() <= 2) {
    const bool bad = words.size() == 2 && words[1] == u"bad";
    // The only forms accepted are "unit" and "unit bad". Any other second word gets the usage text
    // and leaves the unit unchanged.
    if (words.size() == 2 && !bad) return QStringLiteral("unit: unit [bad]");
    const bool shorted = supply_.shorted();
    supply_.NewUnit(hooks_.next_seed(), bad);
    // NewUnit retargets at time 0. Setting the same terminal state again retargets at the present
    // time, so the output settles from now.
    supply_.SetShorted(shorted, now);
    return Status();
  }
  if (verb == u"fault" && words.size() == 3 && (words[2] == u"on" || words[2] == u"off")) {
    bool* flag = FaultSwitch(words[1]);
    if (flag == nullptr) return QStringLiteral("fault: unknown switch ") + words[1];
    *flag = words[2] == u"on";
    qCInfo(lcBench).noquote() << "fault" << words[1] << words[2];
    // Only the two unplug flags need more than the bool: the hook makes the bench close or reopen
    // that port, 1 for the supply and 2 for the meter.
    if (flag == &unplugged_ && hooks_.unplug) hooks_.unplug(1, unplugged_);
    if (flag == &meter_unplugged_ && hooks_.unplug) hooks_.unplug(2, meter_unplugged_);
    return QStringLiteral("fault %1 %2").arg(words[1], words[2]);
  }
  if (verb == u"status" && words.size() == 1) return Status();
  // A known verb with the wrong number of words also falls through to this usage line.
  return QStringLiteral("commands: open, short, model N, unit [bad], fault NAME on|off, status");
}

QString BenchConsole::Status() const {
  const double now = hooks_.now();
  return QStringLiteral("%1 SN %2, terminals %3, set %4 V %5 A, display %6 V %7 A, meter %8 V (%9)")
      .arg(QLatin1String(supply_.model().name), supply_.Serial(),
           supply_.shorted() ? QStringLiteral("shorted") : QStringLiteral("open"))
      .arg(supply_.set_volts(), 0, 'f', 1)
      .arg(supply_.set_amps(), 0, 'f', 2)
      .arg(supply_.DisplayVolts(now), 0, 'f', 2)
      .arg(supply_.DisplayAmps(now), 0, 'f', 3)
      .arg(meter_.Measure(now), 0, 'f', 6)
      .arg(meter_.remote() ? QStringLiteral("remote") : QStringLiteral("local"));
}

}  // namespace cal
