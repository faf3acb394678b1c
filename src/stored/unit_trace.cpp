/*
 * A read-only table model over one unit's lines in the exchange trace of some days' logs. Load
 * parses each day's trace and keeps the lines that follow a marker naming the serial, compared
 * without case, up to a marker naming another unit. Filter then copies to shown_ the lines of the
 * chosen port plus every marker, and the view, the counts and Summary read from shown_. Loading
 * and filtering each reset the model.
 */
#include "stored/unit_trace.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <algorithm>

namespace cal {

void UnitTrace::Load(const QString& logs_folder, const QString& serial, const QList<QDate>& days) {
  beginResetModel();
  serial_ = serial.trimmed();
  days_ = days;
  lines_.clear();
  traced_ = false;
  // Kept across days, so a unit named late on one day also owns the next day's first lines.
  QString unit;  // the unit the lines are of, as the last marker naming one said
  for (const QDate& day : days) {
    const QByteArray text = DayLog::ReadDay(logs_folder, QStringLiteral("trace"), day);
    // A non-empty day counts as traced even when none of its lines are the unit's, which lets
    // Summary tell "no trace" from "nothing of this unit".
    traced_ = traced_ || !text.isEmpty();
    for (const QByteArray& raw : text.split('\n')) {
      const std::optional<ExchangeTrace::Line> line = ExchangeTrace::Parse(raw);
      if (!line) continue;
      if (line->is_marker()) {
        const QString named = ExchangeTrace::UnitNamed(line->marker);
        // A marker naming no unit leaves the current unit unchanged.
        if (!named.isEmpty()) unit = named;
      }
      // The marker naming the serial is kept too; an empty serial keeps nothing.
      if (!serial_.isEmpty() && unit.compare(serial_, Qt::CaseInsensitive) == 0) lines_ << *line;
    }
  }
  // A port the newly loaded unit never used is dropped, so the filter does not hide all its
  // exchanges.
  if (!ports().contains(port_)) port_.clear();
  endResetModel();
  // Filter runs its own reset after this one has ended.
  Filter();
}

void UnitTrace::SetPort(const QString& port) {
  port_ = port;
  Filter();
}

void UnitTrace::Filter() {
  beginResetModel();
  shown_.clear();
  std::copy_if(lines_.begin(), lines_.end(), std::back_inserter(shown_), [this](const ExchangeTrace::Line& line) {
    // Markers are kept under any port.
    return port_.isEmpty() || line.is_marker() || line.port == port_;
  });
  endResetModel();
}

QStringList UnitTrace::ports() const {
  QStringList ports;
  for (const ExchangeTrace::Line& line : lines_) {
    if (!line.is_marker() && !ports.contains(line.port)) ports << line.port;
  }
  // Each port once, sorted.
  ports.sort();
  return ports;
}

int UnitTrace::exchanges() const {
  // Counts are taken from shown_, so they follow the port filter.
  return static_cast<int>(std::count_if(shown_.begin(), shown_.end(), [](const auto& l) { return !l.is_marker(); }));
}

int UnitTrace::failed() const {
  return static_cast<int>(std::count_if(shown_.begin(), shown_.end(), [](const auto& l) { return l.failed(); }));
}

QString UnitTrace::Summary() const {
  QStringList dates;
  for (const QDate& day : days_) dates << day.toString(Qt::ISODate);
  // Checked in order: no serial, no trace on those days, nothing of this unit, then the counts.
  if (serial_.isEmpty()) return QStringLiteral("No unit is shown: read a unit or choose a stored one first.");
  if (!traced_) {
    return QStringLiteral("There is no exchange trace of %1 (TraceDays in the station's Calibration.ini keeps it; "
                          "0 switches it off).")
        .arg(dates.join(QStringLiteral(", ")));
  }
  if (lines_.isEmpty()) return QStringLiteral("The trace of %1 holds nothing of unit %2.").arg(dates.join(QStringLiteral(", ")), serial_);
  return QStringLiteral("Unit %1 on %2: %3 exchanges, %4 failed.")
      .arg(serial_, dates.join(QStringLiteral(", ")))
      .arg(exchanges())
      .arg(failed());
}

int UnitTrace::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(shown_.size()); }

int UnitTrace::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant UnitTrace::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= shown_.size()) return {};
  const ExchangeTrace::Line& line = shown_[index.row()];
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    switch (index.column()) {
      // The text after the first 'T' of the wall-clock stamp.
      case kTime: return line.wall.section(u'T', 1);
      case kPort: return line.is_marker() ? QString() : line.port;
      case kSent: return line.is_marker() ? line.marker : line.sent;
      case kReceived: return line.received;
      case kMs: return line.is_marker() ? QVariant() : QVariant(line.ms);
      case kOutcome: return line.outcome;
      default: return {};
    }
  }
  // Failed exchanges are tinted red.
  if (role == Qt::BackgroundRole && line.failed()) return QBrush(QColor(255, 220, 220));
  if (role == Qt::FontRole && line.is_marker()) {
    QFont bold;
    bold.setBold(true);
    return bold;
  }
  if (role == Qt::TextAlignmentRole && index.column() == kMs) return int(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QVariant UnitTrace::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kHeadings[kColumns] = {"Time", "Port", "Sent / marker", "Received", "ms", "Outcome"};
  // Sections outside the six columns give nothing.
  return section >= 0 && section < kColumns ? QLatin1String(kHeadings[section]) : QVariant();
}

}  // namespace cal
