#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace cal::lineview {

// line-view.ini: where the line's server is, where the view listens, and the Out limits its
// test-point page judges settings by (the stations' own keys and defaults).
struct LineViewConfig {
  static constexpr const char* kDefaultPath = "/etc/kvr-calibration/line-view.ini";
  static constexpr int kDefaultPort = 8470;

  QString central_db;  // libpq connection string, without a password
  QString pass_file;   // the password file of the view's login; empty: libpq's default
  int connections = 8;
  int statement_seconds = 10;
  QString listen = QStringLiteral("127.0.0.1");
  int port = kDefaultPort;  // 0: any free port (said on standard output)
  int threads = 16;
  QString certificate;  // TLS when both are given
  QString key;
  bool plain_beyond_loopback = false;  // listen off the loopback without TLS (behind a proxy)
  int csv_batch_rows = 2000;
  std::array<float, 8> limits{};

  bool tls() const { return !certificate.isEmpty(); }

  // The file read and checked; nothing and `error` saying why (with the line) when it cannot
  // be used.
  static std::optional<LineViewConfig> Read(const QString& path, QString& error);
  static std::optional<LineViewConfig> Parse(const QByteArray& text, QString& error);
};

}  // namespace cal::lineview
