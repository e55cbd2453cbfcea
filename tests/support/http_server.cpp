/*
 * Runs a small HTTP/1.1 server on the loopback interface for tests, with one background thread
 * that polls a wake eventfd, the listening socket and every open connection. Bytes read from a
 * connection are parsed into whole requests. Each request is recorded under the mutex and
 * announced on arrived_, so wait_for can block until a matching one appears. It is then answered
 * by the handler or by a page set with serve. Replies are queued per connection and sent as the
 * socket takes them.
 */
#include "tests/support/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <list>
#include <stdexcept>

namespace test_support {
namespace {

// With 64 connections open, the listening socket is no longer polled. A head still lacking its
// blank line past 64 KiB, or a declared body above 4 MiB, gets a 413 reply.
constexpr std::size_t max_connections = 64;
constexpr std::size_t max_head_bytes = 64 * 1024;
constexpr std::size_t max_body_bytes = 4 * 1024 * 1024;

// The cast to unsigned char keeps bytes above 127 valid input for tolower.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Any status not listed gets the generic phrase "Status".
std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Status";
  }
}

// in holds received bytes not yet parsed and out holds serialised bytes not yet sent;
// close_after_write stops further parsing and closes the socket once out is empty.
struct Connection {
  int fd;
  std::string in;
  std::string out;
  bool close_after_write = false;
};

enum class Parse { incomplete, done, bad, too_large, unsupported };

// Takes one whole request off the front of `buffer`.
Parse parse_request(std::string& buffer, HttpRequest& request, bool& keep_alive) {
  // The buffer is changed only once the head and body have both fully arrived, so an incomplete
  // result can be retried after more bytes come in.
  auto head_end = buffer.find("\r\n\r\n");
  if (head_end == std::string::npos) return buffer.size() > max_head_bytes ? Parse::too_large : Parse::incomplete;
  std::string_view head(buffer.data(), head_end);
  auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  auto first_space = request_line.find(' ');
  auto last_space = request_line.rfind(' ');
  // "GET /a HTTP/1.1" gives target "/a" and version "HTTP/1.1"; a line with a single space has the
  // same first and last space and is bad.
  if (first_space == std::string_view::npos || last_space == first_space) return Parse::bad;
  request = {};
  request.method = request_line.substr(0, first_space);
  request.target = request_line.substr(first_space + 1, last_space - first_space - 1);
  std::string_view version = request_line.substr(last_space + 1);
  // "/p?a=1" gives path "/p" and query "a=1"; without a question mark, substr with npos keeps the
  // whole target as the path.
  auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);

  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return Parse::bad;
    request.headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  // Transfer codings are not decoded, so any Transfer-Encoding header is refused with 501.
  if (request.header("transfer-encoding")) return Parse::unsupported;
  std::size_t length = 0;
  if (auto value = request.header("content-length")) {
    try {
      length = std::stoul(*value);
    } catch (...) {
      return Parse::bad;
    }
  }
  if (length > max_body_bytes) return Parse::too_large;
  // A head ending at offset 40 with Content-Length 5 needs 40 + 4 + 5 = 49 bytes buffered; later
  // bytes stay for the next request on the connection.
  std::size_t total = head_end + 4 + length;
  if (buffer.size() < total) return Parse::incomplete;
  request.body = buffer.substr(head_end + 4, length);
  buffer.erase(0, total);

  auto connection = lower(request.header("connection").value_or(""));
  // HTTP/1.1 stays open unless the client sends Connection: close; other versions stay open only
  // when it asks for keep-alive.
  keep_alive = version == "HTTP/1.1" ? connection != "close" : connection == "keep-alive";
  return Parse::done;
}

std::string serialise(const HttpResponse& response, bool head_only, bool keep_alive) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason(response.status)) +
                    "\r\n";
  out += "Content-Type: " + response.content_type + "\r\n";
  // For HEAD the length is still the body's size, even though the body itself is left out.
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  // Every answer is fresh: a test's later page at the same path must not come from a cache.
  out += "Cache-Control: no-store\r\n";
  out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  if (!head_only) out += response.body;
  return out;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  auto wanted = lower(name);
  for (const auto& [key, value] : headers)
    if (key == wanted) return value;
  return std::nullopt;
}

std::string HttpRequest::host() const {
  auto value = header("host").value_or("");
  // "[::1]:8080" gives "[::1]" and "localhost:8080" gives "localhost"; a missing header gives an
  // empty string.
  if (!value.empty() && value.front() == '[') return value.substr(0, value.find(']') + 1);
  return value.substr(0, value.find(':'));
}

// Port 0 lets the kernel choose, and getsockname reads back the port actually bound. The thread
// starts last, once every descriptor it polls exists.
HttpServer::HttpServer(Handler handler, std::uint16_t port) : handler_(std::move(handler)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int on = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listen_fd_, 64) != 0) {
    std::string error = std::strerror(errno);
    close(listen_fd_);
    throw std::runtime_error("listen on 127.0.0.1:" + std::to_string(port) + ": " + error);
  }
  socklen_t length = sizeof address;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { loop(); });
}

HttpServer::~HttpServer() {
  std::uint64_t one = 1;
  // Any event on the eventfd ends the loop, so join returns and the descriptors are closed only
  // after the thread stops polling them.
  [[maybe_unused]] auto written = write(wake_fd_, &one, sizeof one);
  thread_.join();
  close(wake_fd_);
  close(listen_fd_);
}

std::string HttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpServer::serve(std::string path, std::string html) {
  std::lock_guard lock(mutex_);
  pages_[std::move(path)] = std::move(html);
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::optional<HttpRequest> HttpServer::wait_for(const std::function<bool(const HttpRequest&)>& match,
                                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::optional<HttpRequest> found;
  // The predicate runs before the first wait, so a request recorded earlier matches at once; the
  // result is a copy of the first match.
  arrived_.wait_for(lock, timeout, [&] {
    auto it = std::ranges::find_if(requests_, match);
    if (it == requests_.end()) return false;
    found = *it;
    return true;
  });
  return found;
}

std::optional<HttpRequest> HttpServer::wait_for(std::string_view method, std::string_view target,
                                                std::chrono::milliseconds timeout) const {
  return wait_for([&](const HttpRequest& r) { return r.method == method && r.target == target; }, timeout);
}

HttpResponse HttpServer::respond(const HttpRequest& request) {
  // The handler runs without the mutex held; if it returns nothing, only GET and HEAD are matched
  // by path (ignoring the query) against served pages, and everything else is a 404.
  if (handler_)
    if (auto answer = handler_(request)) return *answer;
  std::lock_guard lock(mutex_);
  if (request.method == "GET" || request.method == "HEAD")
    if (auto page = pages_.find(request.path); page != pages_.end()) return HttpResponse::html(page->second);
  return HttpResponse::text(404, "not found: " + request.target);
}

void HttpServer::loop() {
  std::list<Connection> connections;
  while (true) {
    std::vector<pollfd> fds;
    fds.push_back({wake_fd_, POLLIN, 0});
    fds.push_back({listen_fd_, static_cast<short>(connections.size() < max_connections ? POLLIN : 0), 0});
    for (const auto& c : connections)
      fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
    // A timeout of -1 blocks until a descriptor is ready; after EINTR the loop polls again, and
    // any other error ends it.
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      while (connections.size() < max_connections) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        connections.push_back({fd, {}, {}, false});
      }
    }
    // Connection entries start at index 2, in list order, the same order in which they were added
    // above.
    std::size_t index = 2;
    for (auto it = connections.begin(); it != connections.end(); ++index) {
      Connection& c = *it;
      // Connections accepted in this round have no poll entry yet.
      short events = index < fds.size() ? fds[index].revents : 0;
      bool drop = false;
      if (events & POLLIN) {
        char chunk[16384];
        ssize_t n = recv(c.fd, chunk, sizeof chunk, 0);
        if (n > 0) {
          c.in.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          drop = true;
        }
        // Every complete request already buffered is answered in order, which handles pipelined
        // requests in a single round.
        while (!drop && !c.close_after_write) {
          HttpRequest request;
          bool keep_alive = true;
          auto result = parse_request(c.in, request, keep_alive);
          if (result == Parse::incomplete) break;
          if (result != Parse::done) {
            int status = result == Parse::too_large ? 413 : result == Parse::unsupported ? 501 : 400;
            c.out += serialise(HttpResponse::text(status, "refused"), false, false);
            c.close_after_write = true;
            break;
          }
          // The request is recorded before respond runs, so wait_for sees it even when the handler
          // resets the connection.
          request.received = std::chrono::steady_clock::now();
          {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
          }
          arrived_.notify_all();
          HttpResponse answer = respond(request);
          if (answer.reset) {
            // A zero linger timeout makes close abort the connection instead of finishing it
            // normally.
            linger abort{1, 0};  // closing now sends a reset
            setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            drop = true;
            break;
          }
          c.out += serialise(answer, request.method == "HEAD", keep_alive);
          c.close_after_write = !keep_alive;
        }
      } else if (events & (POLLERR | POLLHUP | POLLNVAL)) {
        drop = true;
      }
      if (!drop && !c.out.empty()) {
        // What is not sent now waits for POLLOUT in a later round; with MSG_NOSIGNAL, a closed
        // peer gives an error instead of SIGPIPE.
        ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0) c.out.erase(0, static_cast<std::size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR) drop = true;
      }
      if (drop || (c.close_after_write && c.out.empty())) {
        close(c.fd);
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : connections) close(c.fd);
}

}  // namespace test_support
