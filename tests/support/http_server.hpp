#pragma once
// A small HTTP/1.1 server on loopback for tests that start the real program: it serves the pages a test
// gives, answers through an optional handler, and records every request so a test can wait for one.
// One thread polls all connections; requests, connections and waits are bounded.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // target up to '?'
  std::string query;   // after '?', without it; empty when there is none
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;
  std::chrono::steady_clock::time_point received;  // when the whole request had arrived

  // The first header of this name (compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
  // The Host header without a port ("ombrelta.example" for "ombrelta.example:8443").
  std::string host() const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool reset = false;  // no answer: the connection is reset instead

  static HttpResponse connection_reset() { return {.reset = true}; }
  static HttpResponse html(std::string body) { return {200, "text/html; charset=utf-8", {}, std::move(body)}; }
  static HttpResponse text(int status, std::string body) { return {status, "text/plain", {}, std::move(body)}; }
};

class HttpServer {
 public:
  // Runs on the server thread; nothing means "not mine": the pages given to serve() are tried next, then 404.
  using Handler = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

  // Listens on 127.0.0.1 at `port` (0: any free port). Throws std::runtime_error when it cannot listen.
  explicit HttpServer(Handler handler = {}, std::uint16_t port = 0);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string origin() const;

  // Serves `html` for GET requests to `path` (the query is ignored), on any Host.
  void serve(std::string path, std::string html);

  // Every request received so far, in order of arrival.
  std::vector<HttpRequest> requests() const;
  // The first request (seen so far or arriving before the deadline) for which `match` is true.
  std::optional<HttpRequest> wait_for(const std::function<bool(const HttpRequest&)>& match,
                                      std::chrono::milliseconds timeout) const;
  // The first request with this method and target (path and query, exactly as sent).
  std::optional<HttpRequest> wait_for(std::string_view method, std::string_view target,
                                      std::chrono::milliseconds timeout) const;

 private:
  void loop();
  HttpResponse respond(const HttpRequest& request);

  Handler handler_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<HttpRequest> requests_;
  std::map<std::string, std::string, std::less<>> pages_;
  std::thread thread_;
};

}  // namespace test_support
