#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <string>

namespace cal::lineview {

// A page's filters read from its address. The first parameter that is malformed or out of
// range is kept with its reason: the page then answers 400 naming it, and nothing else.
class RequestParams {
 public:
  using Map = std::multimap<std::string, std::string>;
  explicit RequestParams(const Map& params) : params_(params) {}

  // A text of at most `longest` characters without control characters; `fallback` when
  // absent or empty.
  QString Text(const char* name, int longest = 64, const QString& fallback = {});
  // One of `choices`, exactly; `fallback` when absent.
  QString Choice(const char* name, const QStringList& choices, const QString& fallback);
  // A whole number in [lowest, highest].
  int Integer(const char* name, int lowest, int highest, int fallback);
  // A date as YYYY-MM-DD between 2000-01-01 and 2099-12-31.
  QDate Date(const char* name, const QDate& fallback);
  // Both ends of a period, `from` not after `to`, at most `longest_days` days inclusive.
  struct Period {
    QDate from, to;
  };
  Period Dates(const QDate& from, const QDate& to, int longest_days);

  bool ok() const { return error_.isEmpty(); }
  // "The parameter “from” ..."; empty when every parameter read was good.
  const QString& error() const { return error_; }

 private:
  std::optional<QString> Raw(const char* name);
  void Fail(const char* name, const QString& why);

  const Map& params_;
  QString error_;
};

}  // namespace cal::lineview
