#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace cal {

// What a meter says it is: the four fields of its "*IDN?" reply.
struct MeterIdentity {
  QString maker;
  QString model;
  QString serial;  // "0" on a 34401A
  QString firmware;

  // None unless the reply has exactly four comma-separated fields and a model.
  friend bool operator==(const MeterIdentity&, const MeterIdentity&) = default;

  static std::optional<MeterIdentity> Parse(const QString& reply) {
    const QStringList fields = reply.split(u',');
    if (fields.size() != 4 || fields[1].trimmed().isEmpty()) return std::nullopt;
    return MeterIdentity{fields[0].trimmed(), fields[1].trimmed(), fields[2].trimmed(), fields[3].trimmed()};
  }
  // "HEWLETT-PACKARD 34401A, firmware 11-5-2"
  QString Text() const { return QStringLiteral("%1 %2, firmware %3").arg(maker, model, firmware); }
};

}  // namespace cal
