#include "support/postgres_server.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace cal::test {

namespace {

constexpr const char* kSuperPassword = "super-secret";
constexpr int kPort = 5432;  // the socket's name only: the folder is ours

}  // namespace

PostgresServer::PostgresServer() : dir_(std::make_unique<QTemporaryDir>(QDir::tempPath() + "/pg-XXXXXX")) {
  QProcess config;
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
  const QString pwfile = dir_->path() + "/super-password";
  {
    QFile file(pwfile);
    file.open(QIODevice::WriteOnly);
    file.write(kSuperPassword);
  }
  SetStationPassword(QLatin1String(kStationPassword));
  if (geteuid() == 0) {
    // initdb refuses root: the cluster belongs to the postgres user.
    const passwd* user = getpwnam("postgres");
    if (user == nullptr) {
      unavailable_ = QStringLiteral("running as root and there is no postgres user");
      return;
    }
    QFile::setPermissions(dir_->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                            QFileDevice::ReadOther | QFileDevice::ExeOther);
    if (chown(QFile::encodeName(dir_->path()).constData(), user->pw_uid, user->pw_gid) != 0 ||
        chown(QFile::encodeName(pwfile).constData(), user->pw_uid, user->pw_gid) != 0) {
      unavailable_ = QStringLiteral("the server's folder cannot be given to the postgres user");
      return;
    }
  }
  bool ok = false;
  const QStringList out = Run(bin_ + "/initdb",
                              {"-D", data_, "-U", "postgres", "--auth=scram-sha-256", "--pwfile=" + pwfile,
                               "--no-sync", "-E", "UTF8", "--locale=C.UTF-8"},
                              true, &ok);
  if (!ok) {
    unavailable_ = QStringLiteral("initdb failed: ") + out.join(u' ');
    return;
  }
  if (!Start()) return;
  if (Query("postgres", QStringLiteral("CREATE ROLE station LOGIN PASSWORD '%1'").arg(kStationPassword)).value(0).startsWith("error")) {
    unavailable_ = QStringLiteral("the station role could not be made");
  }
}

PostgresServer::~PostgresServer() {
  if (!data_.isEmpty() && QFileInfo::exists(data_ + "/postmaster.pid")) Stop(true);
}

QStringList PostgresServer::Run(const QString& program, const QStringList& arguments, bool as_server_user,
                                bool* ok) const {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  if (as_server_user && geteuid() == 0) {
    process.start(QStringLiteral("runuser"), QStringList{"-u", "postgres", "--", program} + arguments);
  } else {
    process.start(program, arguments);
  }
  const bool finished = process.waitForFinished(120000);
  const QString output = QString::fromLocal8Bit(process.readAll());
  if (ok != nullptr) *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  return output.split(u'\n', Qt::SkipEmptyParts);
}

bool PostgresServer::Start() {
  bool ok = false;
  const QString options = QStringLiteral("-k %1 -p %2 -c listen_addresses='' -c fsync=off").arg(dir_->path()).arg(kPort);
  const QStringList out = Run(bin_ + "/pg_ctl", {"-D", data_, "-l", log_, "-o", options, "-w", "-t", "60", "start"}, true, &ok);
  if (!ok) {
    QFile log(log_);
    log.open(QIODevice::ReadOnly);
    unavailable_ = QStringLiteral("the server did not start: ") + out.join(u' ') + " " + QString::fromLocal8Bit(log.readAll());
  }
  return ok;
}

bool PostgresServer::Stop(bool immediate) {
  bool ok = false;
  Run(bin_ + "/pg_ctl", {"-D", data_, "-m", immediate ? "immediate" : "fast", "-w", "stop"}, true, &ok);
  return ok;
}

QString PostgresServer::ConnectionString(const QString& database) const {
  return QStringLiteral("host=%1 port=%2 dbname=%3 user=station connect_timeout=5").arg(dir_->path()).arg(kPort).arg(database);
}

QStringList PostgresServer::Query(const QString& database, const QString& sql) const {
  bool ok = false;
  const QStringList rows =
      Run(bin_ + "/psql",
          {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d",
           QStringLiteral("host=%1 port=%2 dbname=%3 user=postgres").arg(dir_->path()).arg(kPort).arg(database), "-c", sql},
          false, &ok);
  if (!ok) return {QStringLiteral("error: ") + rows.join(u' ')};
  return rows;
}

bool PostgresServer::CreateDatabase(const QString& name, bool with_schema) {
  if (Query("postgres", QStringLiteral("CREATE DATABASE %1 OWNER station").arg(name)).value(0).startsWith("error")) return false;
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
  file.write(QStringLiteral("*:*:*:postgres:%1\n*:*:*:station:%2\n").arg(kSuperPassword, password).toUtf8());
  file.close();
  // libpq ignores a password file that others can read.
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  qputenv("PGPASSFILE", QFile::encodeName(path));
}

}  // namespace cal::test
