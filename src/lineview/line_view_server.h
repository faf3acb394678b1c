#pragma once

#include <QString>
#include <memory>

#include "lineview/line_view_config.h"

namespace httplib {
class Server;
}

namespace cal::lineview {

class LineDb;
class LinePages;

// The view's HTTP(S) service: the pages on a pool of threads, each reading through the
// shared read-only connections. Only GET and HEAD are served; a request with a body is
// refused.
class LineViewServer {
 public:
  explicit LineViewServer(LineViewConfig config);
  ~LineViewServer();
  LineViewServer(const LineViewServer&) = delete;
  LineViewServer& operator=(const LineViewServer&) = delete;

  // Binds the configured address and port (0: any free one); false and `error` when it
  // cannot (in use, refused, a certificate that does not load).
  bool Bind(QString& error);
  int port() const { return port_; }
  // Serves until Stop(); false when the listening failed.
  bool Run();
  // From any thread, a signal's thread too.
  void Stop();

 private:
  void Routes();

  LineViewConfig config_;
  std::unique_ptr<LineDb> db_;
  std::unique_ptr<LinePages> pages_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
};

}  // namespace cal::lineview
