#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct pg_conn;
struct pg_result;

namespace cal::lineview {

// Why a query could not be answered: the server cannot be reached (a 503 page), it ended
// the statement at the time limit, or it refused the statement itself.
struct DbFailure {
  enum class Kind { kUnavailable, kTimeout, kRefused };
  Kind kind;
  QString message;
};

// One statement's rows, read as texts, numbers or dates.
class DbRows {
 public:
  explicit DbRows(pg_result* result);
  ~DbRows();
  DbRows(DbRows&& other) noexcept;
  DbRows(const DbRows&) = delete;
  DbRows& operator=(const DbRows&) = delete;
  DbRows& operator=(DbRows&&) = delete;

  int rows() const;
  bool null(int row, int column) const;
  QString text(int row, int column) const;
  const char* raw(int row, int column) const;
  std::optional<double> number(int row, int column) const;
  qint64 integer(int row, int column) const;  // 0 for NULL
  bool flag(int row, int column) const;       // PostgreSQL's "t"

 private:
  pg_result* result_;
};

using DbParameters = std::vector<std::optional<QByteArray>>;

// The line's central records, read through a few connections shared by the service's
// threads. Every session is read-only and its statements end at a time limit: the service
// can neither change a record nor hold the server up.
class LineDb {
 public:
  // `conninfo`: a libpq connection string (key=value or URI) without a password;
  // `passfile`: the password file (empty: libpq's default).
  LineDb(QString conninfo, QString passfile, int statement_ms, int connections);
  ~LineDb();
  LineDb(const LineDb&) = delete;
  LineDb& operator=(const LineDb&) = delete;

  // The libpq keywords that follow the configured connection string and win over it: the
  // session's read-only setting and time limit, the service's name, the password file.
  std::vector<std::pair<QByteArray, QByteArray>> SessionKeywords() const;
  const QString& conninfo() const { return conninfo_; }

  // One statement, its values bound; a lost connection is made again once.
  struct Answer {
    std::optional<DbRows> rows;
    std::optional<DbFailure> failure;
  };
  Answer Query(const char* sql, const DbParameters& parameters = {});

  // A statement's rows `batch` at a time through a cursor in one read-only transaction;
  // `each` gets every batch and returns false to stop. A failure is returned.
  std::optional<DbFailure> Stream(const char* sql, const DbParameters& parameters, int batch,
                                  const std::function<bool(const DbRows&)>& each);

 private:
  class Lease;
  pg_conn* Acquire(std::optional<DbFailure>& failure);
  void Release(pg_conn* conn, bool broken);
  pg_conn* Connect(std::optional<DbFailure>& failure);
  static DbFailure FailureOf(pg_conn* conn, pg_result* result);
  static bool Broken(pg_conn* conn);

  QString conninfo_;
  QString passfile_;
  int statement_ms_;
  int connections_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::vector<pg_conn*> idle_;
  int open_ = 0;
};

}  // namespace cal::lineview
