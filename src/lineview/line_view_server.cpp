/*
 * Runs the view's web service on cpp-httplib. The constructor builds the database link, the pages
 * over it and a plain or TLS server, and Routes sets timeouts, headers and handlers. Bind must
 * then succeed before Run, which blocks while serving until Stop is called. Each page route passes
 * its query parameters to a LinePages method and hands the Reply to Send, which writes it whole or
 * in chunks. Bodies, writing methods, unknown paths and exceptions each get an HTML error page.
 */
#include "lineview/line_view_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <QDate>
#include <QLoggingCategory>
#include <exception>

#include "lineview/html.h"
#include "lineview/line_db.h"
#include "lineview/line_pages.h"

namespace cal::lineview {

namespace {

Q_LOGGING_CATEGORY(lcServer, "cal.lineview.http")

// The pages carry no inline script or style and load nothing from elsewhere.
constexpr const char* kSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// cpp-httplib listens with a queue of 5 connections: a burst of browsers (their refreshes
// after a network blip) had those beyond it wait the kernel's second to try again. Listening
// again on the bound socket deepens the queue.
struct ListeningSocket : httplib::Server {
  static bool Deepen(httplib::Server& server) {
    // Deriving from httplib::Server lets this class name svr_sock_, and the member pointer taken
    // through it reads the listening socket of any server; calling listen() again on that socket
    // sets the new backlog.
    return ::listen(server.*(&ListeningSocket::svr_sock_), SOMAXCONN) == 0;
  }
};

void Send(httplib::Response& res, Reply reply) {
  res.status = reply.status;
  res.set_header("Cache-Control", "no-store");
  if (!reply.filename.isEmpty()) {
    res.set_header("Content-Disposition", QStringLiteral("attachment; filename=\"%1\"").arg(reply.filename).toStdString());
  }
  if (reply.stream) {
    // Moved into the provider, which httplib calls after the headers; the offset is ignored
    // because the whole stream is written in that one call and then closed with done().
    auto stream = std::move(reply.stream);
    res.set_chunked_content_provider(reply.content_type, [stream](size_t, httplib::DataSink& sink) {
      // An empty chunk counts as written without reaching the sink, since a zero-length chunk
      // would end a chunked body; a failed write returns false so the page can stop once the
      // client has gone.
      stream([&sink](std::string_view chunk) { return chunk.empty() || sink.write(chunk.data(), chunk.size()); });
      sink.done();
      return true;
    });
    return;
  }
  res.set_content(std::move(reply.body), reply.content_type.c_str());
}

}  // namespace

// pages_ keeps references to config_ and *db_; declared after them, it is built after and
// destroyed before them, and server_, whose handlers call pages_, is destroyed first of all.
LineViewServer::LineViewServer(LineViewConfig config) : config_(std::move(config)) {
  // Statement time goes in milliseconds: StatementSeconds = 10 becomes 10000.
  db_ = std::make_unique<LineDb>(config_.central_db, config_.pass_file, config_.statement_seconds * 1000,
                                 config_.connections);
  pages_ = std::make_unique<LinePages>(*db_, config_, [] { return QDate::currentDate(); });
  if (config_.tls()) {
    // A certificate or key that fails to load still yields an object here; Bind reports it through
    // is_valid().
    server_ = std::make_unique<httplib::SSLServer>(config_.certificate.toLocal8Bit().constData(),
                                                   config_.key.toLocal8Bit().constData());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  Routes();
}

LineViewServer::~LineViewServer() = default;

void LineViewServer::Routes() {
  httplib::Server& s = *server_;
  const int threads = config_.threads;
  // Threads caps how many requests are served at once, streamed CSV downloads included.
  s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  // An idle keep-alive connection holds a pool thread: let it go soon.
  s.set_keep_alive_timeout(2);
  s.set_read_timeout(10);
  s.set_write_timeout(30);
  // A body over this limit is answered 413 by httplib; the error handler below gives that status
  // its own wording.
  s.set_payload_max_length(0);  // the view takes no request bodies
  s.set_default_headers({{"Content-Security-Policy", kSecurityPolicy},
                         {"X-Content-Type-Options", "nosniff"},
                         {"Referrer-Policy", "no-referrer"},
                         {"X-Frame-Options", "DENY"}});

  // A GET's body would not even be read: a request that brings one is refused, whatever
  // its method, and its connection closed.
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    // Any Transfer-Encoding counts as a body, whatever it carries; a Content-Length of exactly "0"
    // does not.
    const bool body = !req.body.empty() || req.has_header("Transfer-Encoding") ||
                      (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
    if (!body) return httplib::Server::HandlerResponse::Unhandled;
    Send(res, {413, "text/html; charset=utf-8",
               ErrorPage(413, QStringLiteral("Request body refused"),
                         QStringLiteral("This view only reads: a request with a body is refused.")),
               {}, {}});
    // Closing keeps any body bytes still unread from being parsed as the next request on a
    // kept-alive connection.
    res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });
  // Wraps a LinePages method that takes only the parameters into a handler; Yield and Recall also
  // take a CSV flag, so their routes are written out in full.
  auto page = [this](auto handler) {
    return [this, handler](const httplib::Request& req, httplib::Response& res) {
      Send(res, (pages_.get()->*handler)(req.params));
    };
  };
  s.Get("/", page(&LinePages::LineNow));
  s.Get("/line-now/cards", page(&LinePages::LineNowCards));
  s.Get("/yield", [this](const httplib::Request& req, httplib::Response& res) { Send(res, pages_->Yield(req.params, false)); });
  s.Get("/yield.csv", [this](const httplib::Request& req, httplib::Response& res) { Send(res, pages_->Yield(req.params, true)); });
  s.Get("/points", page(&LinePages::Points));
  s.Get("/recall", [this](const httplib::Request& req, httplib::Response& res) { Send(res, pages_->Recall(req.params, false)); });
  s.Get("/recall.csv", [this](const httplib::Request& req, httplib::Response& res) { Send(res, pages_->Recall(req.params, true)); });
  s.Get("/unit", page(&LinePages::Unit));
  s.Get("/static/line-view.css", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "max-age=3600");
    res.set_content(StyleSheet(), "text/css; charset=utf-8");
  });
  s.Get("/static/line-view.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "max-age=3600");
    res.set_content(Script(), "text/javascript; charset=utf-8");
  });
  auto refuse = [](const httplib::Request& req, httplib::Response& res) {
    Send(res, {405, "text/html; charset=utf-8",
               ErrorPage(405, QStringLiteral("Method refused"),
                         QStringLiteral("This view only reads: %1 is refused.").arg(QString::fromStdString(req.method))),
               {}, {}});
    res.set_header("Allow", "GET, HEAD");
  };
  // Every path matches, so a writing method gets 405 with an Allow header rather than a not-found
  // page.
  s.Post(".*", refuse);
  s.Put(".*", refuse);
  s.Patch(".*", refuse);
  s.Delete(".*", refuse);
  s.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return;  // a page of ours already
    const QString path = QString::fromStdString(req.path);
    const int status = res.status;
    const QString why = status == 404   ? QStringLiteral("There is no page %1 here.").arg(path)
                        : status == 413 ? QStringLiteral("This view only reads: a request with a body is refused.")
                                        : QStringLiteral("The request could not be served (HTTP %1).").arg(status);
    res.set_content(ErrorPage(status, QStringLiteral("Not served"), why), "text/html; charset=utf-8");
  });
  s.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
    QString what = QStringLiteral("unknown");
    // Rethrowing is the only way to reach the exception's message; one not derived from
    // std::exception is logged as unknown.
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = QString::fromUtf8(e.what());
    } catch (...) {
    }
    qCWarning(lcServer).noquote() << "request" << QString::fromStdString(req.path) << "failed:" << what;
    res.status = 500;
    res.set_content(ErrorPage(500, QStringLiteral("The view failed"),
                              QStringLiteral("The page could not be made; the failure is in the view's log.")),
                    "text/html; charset=utf-8");
  });
  s.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    // Only server-side failures are logged; successes and 4xx answers leave no line.
    if (res.status >= 500) {
      qCWarning(lcServer).noquote() << res.status << QString::fromStdString(req.method) << QString::fromStdString(req.target);
    }
  });
}

bool LineViewServer::Bind(QString& error) {
  if (!server_->is_valid()) {
    error = QStringLiteral("the TLS certificate %1 or key %2 could not be loaded").arg(config_.certificate, config_.key);
    return false;
  }
  const std::string host = config_.listen.toStdString();
  // bind_to_any_port returns the port the system chose, or -1 on failure, so port_ is positive
  // only after a bind that worked.
  if (config_.port == 0) {
    port_ = server_->bind_to_any_port(host);
  } else if (server_->bind_to_port(host, config_.port)) {
    port_ = config_.port;
  } else {
    port_ = -1;
  }
  // The backlog is raised only after a successful bind; a failure here is reported with the errno
  // from listen().
  if (port_ > 0 && !ListeningSocket::Deepen(*server_)) {
    error = QStringLiteral("%1 port %2: its connection queue could not be set: %3")
                .arg(config_.listen, QString::number(port_), QString::fromLocal8Bit(strerror(errno)));
    return false;
  }
  if (port_ <= 0) {
    error = QStringLiteral("%1 port %2 cannot be listened on (in use by another program, or not this host's address)")
                .arg(config_.listen)
                .arg(config_.port);
    return false;
  }
  return true;
}

bool LineViewServer::Run() { return server_->listen_after_bind(); }

void LineViewServer::Stop() { server_->stop(); }

}  // namespace cal::lineview
