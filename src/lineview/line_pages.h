#pragma once

#include <QDate>
#include <QString>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "lineview/line_db.h"
#include "lineview/line_view_config.h"
#include "lineview/request_params.h"

namespace cal::lineview {

// What a page answers: a whole body, or a CSV written a batch at a time after the headers.
struct Reply {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  // Writes the body through `write` (false: the client has gone); set for a streamed CSV.
  std::function<void(const std::function<bool(std::string_view)>& write)> stream;
  QString filename;  // a download's name
};

// The view's pages over the line's central records. Each reads its filters from the
// address, answers 400 naming a parameter it cannot use and 503 while the server cannot be
// reached; every stored text is escaped.
class LinePages {
 public:
  LinePages(LineDb& db, const LineViewConfig& config, std::function<QDate()> today);

  Reply LineNow(const RequestParams::Map& params);
  Reply LineNowCards(const RequestParams::Map& params);
  Reply Yield(const RequestParams::Map& params, bool csv);
  Reply Points(const RequestParams::Map& params);
  Reply Recall(const RequestParams::Map& params, bool csv);
  Reply Unit(const RequestParams::Map& params);

  // The page for a failed query (503 while the server is away or too slow, 500 refused).
  static Reply FailurePage(const DbFailure& failure);
  static Reply BadRequest(const QString& why);

  static constexpr int kYieldDays = 366;        // a page by day
  static constexpr int kYieldWeeksDays = 3660;  // by week: ten years
  static constexpr int kPointsDays = 366;
  static constexpr int kRecallDays = 3660;
  static constexpr int kRecallPage = 100;

 private:
  static QString Cards(const DbRows& rows);
  Reply Csv(const QString& filename, const char* sql, DbParameters parameters, const QString& header,
            std::function<QString(const DbRows&, int)> line);

  LineDb& db_;
  const LineViewConfig& config_;
  std::function<QDate()> today_;
  std::mutex report_mutex_;  // the report's fonts are measured one request at a time
};

}  // namespace cal::lineview
