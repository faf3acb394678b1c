/*
 * Sets up a throw-away PostgreSQL cluster for tests and drives it only through command-line tools.
 * The constructor finds server binaries, writes the password files, runs initdb into a temporary
 * folder, starts the server and makes the station role. Every later step goes through Run, which
 * starts a program (as the postgres user when the test runs as root) and returns its merged output
 * lines. Start and Stop reuse the options kept in port_ and listen_, so EnableTls changes listen_
 * and then restarts. The password file must exist before any psql call, so the constructor writes
 * it before initdb.
 */
#include "support/postgres_server.h"

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace cal::test {

namespace {

constexpr const char* kSuperPassword = "super-secret";

// A TCP port on the loopback that nothing listens on now (the Unix socket takes its number too).
int FreePort() {
  // Binding to port 0 on the loopback makes the kernel pick an unused port, read back by
  // getsockname; if the socket or bind fails, 5432 is returned.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 5432;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

}  // namespace

PostgresServer::PostgresServer()
    : dir_(std::make_unique<QTemporaryDir>(QDir::tempPath() + "/pg-XXXXXX")), port_(FreePort()) {
  QProcess config;
  // pg_config --bindir gives the server folder; it gets 10 s to answer.
  config.start(QStringLiteral("pg_config"), {QStringLiteral("--bindir")});
  if (config.waitForFinished(10000) && config.exitCode() == 0) {
    bin_ = QString::fromLocal8Bit(config.readAllStandardOutput()).trimmed();
  }
  if (bin_.isEmpty() || !QFileInfo(bin_ + "/initdb").isExecutable() || !QFileInfo(bin_ + "/pg_ctl").isExecutable()) {
    // pg_config of the client package alone names a folder without a server.
    for (const QString& candidate : QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed)) {
      const QString folder = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(candidate);
      if (QFileInfo(folder + "/initdb").isExecutable()) {
        bin_ = folder;
        break;
      }
    }
  }
  if (bin_.isEmpty() || !QFileInfo(bin_ + "/initdb").isExecutable()) {
    binaries_missing_ = true;
    unavailable_ = QStringLiteral("no PostgreSQL server binaries (initdb, pg_ctl) are installed");
    return;
  }
  data_ = dir_->path() + "/data";
  log_ = dir_->path() + "/server.log";
  // initdb reads the superuser's password from this file (--pwfile).
  const QString pwfile = dir_->path() + "/super-password";
  {
    QFile file(pwfile);
    file.open(QIODevice::WriteOnly);
    file.write(kSuperPassword);
  }
  // Writes the libpq password file and sets PGPASSFILE before any psql runs, so every login below
  // finds its password.
  SetStationPassword(QLatin1String(kStationPassword));
  if (geteuid() == 0) {
    // initdb refuses root: the cluster belongs to the postgres user.
    const passwd* user = getpwnam("postgres");
    if (user == nullptr) {
      unavailable_ = QStringLiteral("running as root and there is no postgres user");
      return;
    }
    // The folder must be writable by postgres and passable by others, since initdb and the server
    // run as postgres through runuser and must read the password file.
    QFile::setPermissions(dir_->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                            QFileDevice::ReadOther | QFileDevice::ExeOther);
    if (chown(QFile::encodeName(dir_->path()).constData(), user->pw_uid, user->pw_gid) != 0 ||
        chown(QFile::encodeName(pwfile).constData(), user->pw_uid, user->pw_gid) != 0) {
      unavailable_ = QStringLiteral("the server's folder cannot be given to the postgres user");
      return;
    }
  }
  bool ok = false;
  // scram-sha-256 for every connection means no login works without the password file; --no-sync
  // makes initdb faster.
  const QStringList out = Run(bin_ + "/initdb",
                              {"-D", data_, "-U", "postgres", "--auth=scram-sha-256", "--pwfile=" + pwfile,
                               "--no-sync", "-E", "UTF8", "--locale=C.UTF-8"},
                              true, &ok);
  if (!ok) {
    unavailable_ = QStringLiteral("initdb failed: ") + out.join(u' ');
    return;
  }
  // Start records its own failure in unavailable_.
  if (!Start()) return;
  // Query puts an "error: ..." row first on failure; value(0) of an empty list is an empty string,
  // so a success with no rows passes.
  if (Query("postgres", QStringLiteral("CREATE ROLE station LOGIN PASSWORD '%1'").arg(kStationPassword)).value(0).startsWith("error")) {
    unavailable_ = QStringLiteral("the station role could not be made");
  }
}

PostgresServer::~PostgresServer() {
  // data_ stays empty when the constructor returned before initdb; postmaster.pid exists only
  // while a server holds the data folder.
  if (!data_.isEmpty() && QFileInfo::exists(data_ + "/postmaster.pid")) Stop(true);
}

QStringList PostgresServer::Run(const QString& program, const QStringList& arguments, bool as_server_user,
                                bool* ok) const {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  if (as_server_user && geteuid() == 0) {
    // runuser is used only as root and only for the server's own tools.
    process.start(QStringLiteral("runuser"), QStringList{"-u", "postgres", "--", program} + arguments);
  } else {
    process.start(program, arguments);
  }
  const bool finished = process.waitForFinished(120000);
  const QString output = QString::fromLocal8Bit(process.readAll());
  // ok is false on a timeout after 120 s, on a crash and on any nonzero exit code.
  if (ok != nullptr) *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  return output.split(u'\n', Qt::SkipEmptyParts);
}

bool PostgresServer::Start() {
  bool ok = false;
  const QString options =
      QStringLiteral("-k %1 -p %2 -c listen_addresses='%3' -c fsync=off").arg(dir_->path()).arg(port_).arg(listen_);
  const QStringList out = Run(bin_ + "/pg_ctl", {"-D", data_, "-l", log_, "-o", options, "-w", "-t", "60", "start"}, true, &ok);
  if (!ok) {
    QFile log(log_);
    log.open(QIODevice::ReadOnly);
    // The server log goes into the reason, since pg_ctl alone seldom says why the server did not
    // start.
    unavailable_ = QStringLiteral("the server did not start: ") + out.join(u' ') + " " + QString::fromLocal8Bit(log.readAll());
  }
  return ok;
}

bool PostgresServer::Stop(bool immediate) {
  bool ok = false;
  Run(bin_ + "/pg_ctl", {"-D", data_, "-m", immediate ? "immediate" : "fast", "-w", "stop"}, true, &ok);
  return ok;
}

QString PostgresServer::ConnectionString(const QString& database, const QString& user) const {
  // A host that is a folder path makes libpq use the Unix socket there; the password comes from
  // PGPASSFILE.
  return QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 connect_timeout=5").arg(dir_->path()).arg(port_).arg(database, user);
}

QString PostgresServer::TcpConnectionString(const QString& database) const {
  return QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=station sslmode=require connect_timeout=5")
      .arg(port_)
      .arg(database);
}

bool PostgresServer::EnableTls() {
  // A certificate of its own, the key the server's only; then the loopback with TLS.
  bool ok = false;
  // Run as the server user, so under root the key belongs to postgres; the server refuses a key
  // file others can read, hence the 0600 permissions that follow.
  Run(QStringLiteral("openssl"),
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost", "-keyout",
       data_ + "/server.key", "-out", data_ + "/server.crt"},
      true, &ok);
  if (!ok) return false;
  QFile::setPermissions(data_ + "/server.key", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // ALTER SYSTEM takes effect only after a restart, which also picks up the new listen_.
  Query("postgres", "ALTER SYSTEM SET ssl = on");
  listen_ = QStringLiteral("127.0.0.1");
  return Stop() && Start();
}

bool PostgresServer::AddStationLogin(const QString& login, const QString& password) {
  // The DO block makes the group role only when it is missing, so a second login can be added
  // without error.
  const QStringList made = Query(
      "postgres",
      QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'calibration_station') THEN "
                     "CREATE ROLE calibration_station NOLOGIN; END IF; END $$; "
                     "CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE calibration_station")
          .arg(login, password));
  if (!made.isEmpty() && made.first().startsWith("error")) return false;
  // Kept in logins_ because SetStationPassword rewrites the whole file each time; it is called
  // with the current station password so that line stays as it was.
  logins_ << QStringLiteral("*:*:*:%1:%2").arg(login, password);
  SetStationPassword(station_password_);
  return true;
}

QStringList PostgresServer::Query(const QString& database, const QString& sql) const {
  bool ok = false;
  const QStringList rows =
      Run(bin_ + "/psql",
          {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d",
           QStringLiteral("host=%1 port=%2 dbname=%3 user=postgres").arg(dir_->path()).arg(port_).arg(database), "-c", sql},
          false, &ok);
  if (!ok) return {QStringLiteral("error: ") + rows.join(u' ')};
  return rows;
}

bool PostgresServer::CreateDatabase(const QString& name, bool with_schema) {
  if (Query("postgres", QStringLiteral("CREATE DATABASE %1 OWNER station").arg(name)).value(0).startsWith("error")) return false;
  // The schema script runs over the station's connection, so its objects belong to station.
  return !with_schema || RunScript(name, QStringLiteral(CAL_SOURCE_DIR "/schema/central.sql"));
}

bool PostgresServer::RunScript(const QString& database, const QString& path) {
  bool ok = false;
  Run(bin_ + "/psql", {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", ConnectionString(database), "-f", path}, false, &ok);
  return ok;
}

void PostgresServer::SetStationPassword(const QString& password) {
  const QString path = dir_->path() + "/pgpass";
  QFile file(path);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  station_password_ = password;
  // The fields host, port and database are all '*', so each line matches any of them.
  file.write(QStringLiteral("*:*:*:postgres:%1\n*:*:*:station:%2\n").arg(kSuperPassword, password).toUtf8());
  for (const QString& login : logins_) file.write((login + u'\n').toUtf8());
  file.close();
  // libpq ignores a password file that others can read.
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // Child processes started afterwards, such as psql, inherit the variable.
  qputenv("PGPASSFILE", QFile::encodeName(path));
}

}  // namespace cal::test
