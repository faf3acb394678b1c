/*
 * Turns line-view.ini into a LineViewConfig and refuses any file the view should not start with.
 * Read opens the file and passes its bytes to Parse. Parse starts from the defaults, applies each
 * key = value line, then checks the result as a whole. It needs a usable connection string, TLS
 * files given in pairs and readable, and a Listen address that is an IP literal on the loopback
 * unless TLS or plain HTTP is allowed. Any refusal returns nothing, with the reason in `error`.
 */
#include "lineview/line_view_config.h"

#include <QFile>
#include <QFileInfo>
#include <arpa/inet.h>

#include <cmath>

#include "central/central_link.h"
#include "config/calibration_ini.h"

namespace cal::lineview {

std::optional<LineViewConfig> LineViewConfig::Read(const QString& path, QString& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
    return std::nullopt;
  }
  std::optional<LineViewConfig> config = Parse(file.readAll(), error);
  if (!config) error = QStringLiteral("%1: %2").arg(path, error);
  return config;
}

std::optional<LineViewConfig> LineViewConfig::Parse(const QByteArray& text, QString& error) {
  LineViewConfig c;
  // The Out limits start from the stations' defaults; a limit key in the file replaces just that
  // one entry.
  c.limits = kDefaultLimits;
  struct Whole {
    const char* key;
    int* value;
    int lowest, highest;
  };
  // Each whole-number key with its accepted range, checked inclusively: Threads = 1 is refused,
  // Threads = 2 is taken.
  const Whole wholes[] = {{"Connections", &c.connections, 1, 64},
                          {"StatementSeconds", &c.statement_seconds, 1, 600},
                          {"Port", &c.port, 0, 65535},
                          {"Threads", &c.threads, 2, 256},
                          {"CsvBatchRows", &c.csv_batch_rows, 1, 100000}};
  const struct {
    const char* key;
    QString* value;
  } texts[] = {{"CentralDB", &c.central_db}, {"PassFile", &c.pass_file}, {"Listen", &c.listen},
               {"Certificate", &c.certificate}, {"Key", &c.key}};
  // Counts every physical line, blank and comment lines too, so a message points at the line an
  // editor shows.
  int number = 0;
  for (const QByteArray& raw : text.split('\n')) {
    ++number;
    const QString line = QString::fromUtf8(raw).trimmed();
    // Section headers are passed over, so a key is taken whatever section it stands in; a repeated
    // key keeps its last value.
    if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';') || line.startsWith(u'[')) continue;
    const qsizetype equals = line.indexOf(u'=');  // split at the first '=': CentralDB holds more
    // -1 is a line with no '=' at all, 0 one that starts with it (an empty key); both refuse the
    // file.
    if (equals <= 0) {
      error = QStringLiteral("line %1 is not “key = value”").arg(number);
      return std::nullopt;
    }
    const QString key = line.left(equals).trimmed();
    const QString value = line.mid(equals + 1).trimmed();
    bool known = false;
    auto fail = [&](const QString& why) {
      error = QStringLiteral("line %1: %2 %3").arg(number).arg(key, why);
      return std::nullopt;
    };
    for (const auto& t : texts) {
      if (key == QLatin1String(t.key)) {
        *t.value = value;
        known = true;
      }
    }
    for (const Whole& w : wholes) {
      if (key != QLatin1String(w.key)) continue;
      bool ok = false;
      const int v = value.toInt(&ok);
      if (!ok || v < w.lowest || v > w.highest) {
        return fail(QStringLiteral("must be a whole number from %1 to %2").arg(w.lowest).arg(w.highest));
      }
      *w.value = v;
      known = true;
    }
    // A limit may be any finite float; no range applies, so non-numbers, NaN and infinities are
    // the only values refused.
    for (size_t i = 0; i < kLimitKeys.size(); ++i) {
      if (key != QLatin1String(kLimitKeys[i])) continue;
      bool ok = false;
      const float v = value.toFloat(&ok);
      if (!ok || !std::isfinite(v)) return fail(QStringLiteral("must be a number"));
      c.limits[i] = v;
      known = true;
    }
    if (key == QLatin1String("PlainHttpBeyondLoopback")) {
      if (value != QLatin1String("yes") && value != QLatin1String("no")) return fail(QStringLiteral("must be yes or no"));
      c.plain_beyond_loopback = value == QLatin1String("yes");
      known = true;
    }
    // A misspelt key would quietly leave a default in force (a listen address, a limit).
    if (!known) return fail(QStringLiteral("is not a key of this file"));
  }
  if (c.central_db.isEmpty()) {
    error = QStringLiteral("CentralDB is missing: the line's server to read from");
    return std::nullopt;
  }
  if (const QString why = CentralLink::CheckConnectionString(c.central_db); !why.isEmpty()) {
    error = why;
    return std::nullopt;
  }
  // Requiring both or neither lets tls() look at the certificate alone.
  if (c.certificate.isEmpty() != c.key.isEmpty()) {
    error = QStringLiteral("Certificate and Key go together: TLS needs both");
    return std::nullopt;
  }
  // Only files that were named are checked, so a missing or unreadable one stops the start instead
  // of a later connection or handshake.
  for (const QString* file : {&c.certificate, &c.key, &c.pass_file}) {
    if (!file->isEmpty() && !QFileInfo(*file).isReadable()) {
      error = QStringLiteral("%1 cannot be read").arg(*file);
      return std::nullopt;
    }
  }
  const QByteArray listen = c.listen.toLatin1();
  unsigned char address[16];
  const bool v4 = inet_pton(AF_INET, listen.constData(), address) == 1;
  const bool v6 = !v4 && inet_pton(AF_INET6, listen.constData(), address) == 1;
  if (!v4 && !v6) {
    error = QStringLiteral("Listen must be an IP address (%1 is not one)").arg(c.listen);
    return std::nullopt;
  }
  // IPv4 counts as loopback for any 127.x.y.z address; IPv6 only when written ::1.
  const bool loopback = v4 ? address[0] == 127 : c.listen == QLatin1String("::1");
  if (!loopback && !c.tls() && !c.plain_beyond_loopback) {
    error = QStringLiteral("Listen %1 is off the loopback without TLS: give Certificate and Key, or set "
                           "PlainHttpBeyondLoopback = yes behind a reverse proxy that encrypts")
                .arg(c.listen);
    return std::nullopt;
  }
  return c;
}

}  // namespace cal::lineview
