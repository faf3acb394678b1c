#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

// Starts kvr-bench with the given arguments and waits for its "ready" line; false when it
// did not come up.
inline bool StartKvrBench(QProcess& bench, const QStringList& arguments) {
  bench.start(QStringLiteral(KVR_BENCH_PATH), arguments);
  QByteArray banner;
  while (!banner.contains("ready\n") && bench.waitForReadyRead(10000)) banner += bench.readAll();
  return banner.contains("ready\n");
}
