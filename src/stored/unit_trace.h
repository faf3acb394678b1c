#pragma once

#include <QAbstractTableModel>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include "link/exchange_trace.h"

namespace cal {

// One unit's exchanges in the day's trace, for a look at what was said on the wire: the lines
// from each marker that names the unit to the next that names another, failed exchanges
// marked, filtered by port. Read-only.
class UnitTrace : public QAbstractTableModel {
 public:
  enum Column { kTime, kPort, kSent, kReceived, kMs, kOutcome, kColumns };

  // Reads the trace of `days` (oldest first) in `logs_folder`, compressed or not.
  void Load(const QString& logs_folder, const QString& serial, const QList<QDate>& days);
  // Only the exchanges of one port ("supply COM1"); empty for all. Markers stay.
  void SetPort(const QString& port);

  const QString& serial() const { return serial_; }
  const QString& port() const { return port_; }
  // The ports the unit's exchanges went through.
  QStringList ports() const;
  const QList<ExchangeTrace::Line>& shown() const { return shown_; }
  int exchanges() const;
  int failed() const;
  // What the window says above the lines: their count, or why there are none.
  QString Summary() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  void Filter();

  QString serial_;
  QString port_;
  QList<QDate> days_;
  QList<ExchangeTrace::Line> lines_;  // the unit's, every port
  QList<ExchangeTrace::Line> shown_;
  bool traced_ = false;  // any trace of the days was found
};

}  // namespace cal
