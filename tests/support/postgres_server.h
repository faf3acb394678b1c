#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace cal::test {

// A throw-away PostgreSQL cluster in a temporary folder, reachable only through a Unix
// socket in that folder, with password (scram-sha-256) logins: the superuser "postgres"
// and the role "station". Run as root, the server runs as the postgres user. The test's
// password file (PGPASSFILE) holds both passwords.
class PostgresServer {
 public:
  static constexpr const char* kStationPassword = "station-secret";

  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Empty when the server runs; otherwise why not (no server binaries: the tests skip).
  const QString& unavailable() const { return unavailable_; }
  bool binaries_missing() const { return binaries_missing_; }

  bool Start();
  // `immediate`: as a crash would (pg_ctl stop -m immediate).
  bool Stop(bool immediate = false);

  // A new database owned by "station", with the central schema when asked.
  bool CreateDatabase(const QString& name, bool with_schema = true);
  // Runs an SQL script file in a database as the station role; false when psql failed.
  bool RunScript(const QString& database, const QString& path);
  // The station's connection string for a database (user named, no password), on the Unix
  // socket; over TCP with TLS once EnableTls() has run.
  QString ConnectionString(const QString& database, const QString& user = QStringLiteral("station")) const;
  QString TcpConnectionString(const QString& database) const;
  // The server listens on the loopback too, with TLS on a certificate of its own.
  bool EnableTls();
  // A station's own login, in the group role calibration_station (made when missing); its
  // password goes into the password file.
  bool AddStationLogin(const QString& login, const QString& password);
  // Runs sql as the superuser in a database; the rows' fields joined by '|', or
  // "error: ..." when psql failed.
  QStringList Query(const QString& database, const QString& sql) const;
  // Writes the password file with another password for the station role.
  void SetStationPassword(const QString& password);

 private:
  QStringList Run(const QString& program, const QStringList& arguments, bool as_server_user,
                  bool* ok = nullptr) const;

  std::unique_ptr<QTemporaryDir> dir_;
  QString bin_;
  QString data_;
  QString log_;
  QString unavailable_;
  int port_;
  QString listen_;  // TCP addresses: none until EnableTls
  QString station_password_;
  QStringList logins_;  // password file lines of the stations' own logins
  bool binaries_missing_ = false;
};

}  // namespace cal::test
