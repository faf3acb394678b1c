#include "ten_year_line.h"

#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cstdio>

namespace cal::bench {
namespace {

constexpr int kChunk = 1000000;  // rows a statement of the generation inserts

bool Run(cal::test::PostgresServer& server, const QString& sql, QString& error) {
  const QStringList out = server.Query(QStringLiteral("line"), sql);
  if (!out.isEmpty() && out.first().startsWith(u"error")) {
    error = out.join(u' ');
    return false;
  }
  return true;
}

}  // namespace

bool MakeTenYearLine(cal::test::PostgresServer& server, const char* bench, QString& error) {
  // Units arrive in date order, as on a line.
  QElapsedTimer generating;
  generating.start();
  for (int from = 1; from <= kCentralUnits; from += kChunk) {
    if (!Run(server,
             QStringLiteral(
                 "SET session_replication_role = replica; "  // no station triggers for the bulk load
                 "INSERT INTO units (station, sn, model_clt, test_by_p31, test_by_qa, date_p31, date_qa, pass, "
                 "c_time_d, c_time_v, c_time_c, t_time, max_v, max_c) SELECT 'st-' || (i % 10), "
                 "'KV' || (1010 + i % 3) || '-' || lpad((i / 10)::text, 7, '0'), 'M-' || (i % 7), 'T-' || (i % 13), "
                 "'T-' || (i % 13), date '2017-01-01' + (i::bigint * 3652 / %3)::int, "
                 "date '2017-01-01' + (i::bigint * 3652 / %3)::int, CASE WHEN i % 9 = 0 THEN '0' ELSE '-1' END, "
                 "0.5 + (i % 5) * 0.1, 2.0 + (i % 7) * 0.1, 2.0 + (i % 3) * 0.1, 1 + i % 2, '40', '5' "
                 "FROM generate_series(%1, %2) i")
                 .arg(from)
                 .arg(std::min(from + kChunk - 1, kCentralUnits))
                 .arg(kCentralUnits),
             error)) {
      return false;
    }
  }
  if (!Run(server,
           QStringLiteral("SET session_replication_role = replica; "
                          "INSERT INTO report_rows (station, sn, ord, step, sv, dv, ov, sc, dc, oc) "
                          "SELECT u.station, u.sn, s, s::text, '20.0', '20.01', '20.02', '2.50', '2.501', '2.502' "
                          "FROM (SELECT station, sn FROM units WHERE station = 'st-3' ORDER BY sn LIMIT %1) u, "
                          "generate_series(1, 40) s")
               .arg(kCentralReported),
           error)) {
    return false;
  }
  // Each unit's calibration event: a meter and a shunt a station, changed each year; every
  // ninth unit failed. A year a statement (each under the tools' time limit); March 2026's
  // events also get their 40 points.
  for (int year = 2017; year <= 2026; ++year) {
    if (!Run(server,
             QStringLiteral(
                 "SET session_replication_role = replica; "
                 "INSERT INTO calibration_events (station, sn, sn_key, saved_at, at, test_date, pass, passed, "
                 "test_by_p31, test_by_qa, client_model, supply_model, max_v, max_c, meter_maker, meter_model, "
                 "meter_serial, meter_cal_due, shunt_id, shunt_ohms, shunt_cal_due, decision_rule, min_margin) "
                 "SELECT station, sn, upper(sn), date_qa + time '10:00', date_qa + time '10:00', date_qa, pass, "
                 "pass <> '0', test_by_p31, test_by_qa, model_clt, "
                 "CASE substr(sn, 3, 4) WHEN '1010' THEN 'KVR-1010' WHEN '1011' THEN 'KVR-1105' ELSE 'KVR-1203' END, "
                 "max_v, max_c, 'HP', '34401A', 'MY-' || station || '-' || %1, make_date(%1, 12, 31), "
                 "'SH-' || station || '-' || %1, 0.01, make_date(%1, 12, 31), 'simple', "
                 "CASE WHEN pass = '0' THEN -0.2 ELSE (hashtext(sn) & 1023) / 1024.0 END "
                 "FROM units WHERE date_qa >= make_date(%1, 1, 1) AND date_qa < make_date(%1 + 1, 1, 1) "
                 "ORDER BY date_qa, sn")
                 .arg(year),
             error)) {
      return false;
    }
  }
  if (!Run(server,
           QStringLiteral(
               "SET session_replication_role = replica; "
               "INSERT INTO event_point_lists (event_id, station, rows) "
               "SELECT id, station, jsonb_agg(jsonb_build_array(s::text, to_char(sv, 'FM990.00'), "
               "to_char(dv, 'FM990.00'), to_char(ov, 'FM990.000'), to_char(sc, 'FM990.00'), "
               "to_char(dc, 'FM990.000'), to_char(oc, 'FM990.0000')) ORDER BY s) "
               "FROM (SELECT e.id, e.station, s, s * 0.5 AS sv, s * 0.5 + ((e.id + s) % 5 - 2) * 0.01 AS dv, "
               "s * 0.5 + ((e.id * 7 + s) % 9 - 4) * 0.005 AS ov, s * 0.1 AS sc, "
               "s * 0.1 + ((e.id + s) % 3 - 1) * 0.001 AS dc, s * 0.1 + ((e.id * 3 + s) % 7 - 3) * 0.0005 AS oc "
               "FROM calibration_events e, generate_series(1, 40) s "
               "WHERE e.test_date BETWEEN '2026-03-01' AND '2026-03-31') p GROUP BY id, station"),
           error)) {
    return false;
  }
  // Each unit's first event and the points' sums, made from the events loaded past
  // add_calibration_events.
  if (!Run(server, QStringLiteral("SELECT remake_event_sums()"), error)) return false;
  // (Statements of their own: VACUUM runs outside a transaction.) The visibility map lets the
  // statistics read their index alone, and the checkpoint puts the load's writes behind the
  // server, as on a server that has run for a while.
  if (!Run(server, QStringLiteral("VACUUM ANALYZE"), error) || !Run(server, QStringLiteral("CHECKPOINT"), error)) {
    return false;
  }
  std::printf("%s: %d central units over ten years, %d of them with 40 report rows, %s events (%s points), made in "
              "%.1f s\n",
              bench, kCentralUnits, kCentralReported,
              qPrintable(server.Query(QStringLiteral("line"), QStringLiteral("SELECT count(*) FROM calibration_events")).value(0)),
              qPrintable(server.Query(QStringLiteral("line"), QStringLiteral("SELECT count(*) FROM event_points")).value(0)),
              generating.elapsed() / 1000.0);
  std::fflush(stdout);
  return true;
}

std::optional<ProcessCpu> ReadProcessCpu(const QString& pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid.trimmed()));
  if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
  // The fields after the command's closing parenthesis: state, ppid, ..., utime (12th), stime.
  const QList<QByteArray> fields = stat.readAll().split(')').value(1).trimmed().split(' ');
  if (fields.size() < 13) return std::nullopt;
  return ProcessCpu{static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong()) /
                        static_cast<double>(sysconf(_SC_CLK_TCK)),
                    QString::fromLatin1(fields[1])};
}

}  // namespace cal::bench
