/*
 * Exercises the updater's HTTP GET client against local servers. It covers redirect limits and
 * protocols, stopping a transfer from its handlers, broken or missing answers, a server that never
 * answers, certificate checks through an HTTPS harness, and proxy choice from the environment. A
 * helper runs one GET to completion, collecting the final head and the body through handlers that
 * share ownership of the result. Beside the fixture's scripted server, a raw socket server sends
 * fixed bytes, so tests can shape truncated, empty or never-ending answers.
 */
#include "pane/plugins/updater/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/unique_fd.hpp"
#include "tests/support/await.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/https_harness.hpp"
#include "tests/support/program.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using namespace std::chrono_literals;
using pane::updater::BodyHandlers;
using pane::updater::HttpOutcome;
using pane::updater::ResponseHead;
using pane::updater::UpdaterSettings;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;

// What one GET left behind: the outcome, every body chunk joined in order, and the head last
// handed to the head handler.
struct Answer {
  HttpOutcome outcome;
  std::string body;
  ResponseHead head;
};

// The whole of one GET; the callbacks own what they fill, since they run on the network thread.
Answer get(const std::string& url, const UpdaterSettings& settings, std::chrono::milliseconds timeout = 30s) {
  auto answer = std::make_shared<Answer>();
  auto outcome = test_support::await_outcome<HttpOutcome>(
      [&](auto done) {
        // Both handlers return true, so the transfer reads to the end; the outcome is stored after
        // the wait and the whole answer copied out.
        pane::updater::http_get(*base::Url::parse(url), {}, settings,
                                {.head =
                                     [answer](const ResponseHead& head) {
                                       answer->head = head;
                                       return true;
                                     },
                                 .chunk =
                                     [answer](std::string_view chunk) {
                                       answer->body.append(chunk);
                                       return true;
                                     }},
                                std::move(done));
      },
      timeout);
  answer->outcome = std::move(outcome);
  return *answer;
}

// The only change from default settings is allowing plain HTTP, which every local server here
// needs.
UpdaterSettings plain_http_allowed() {
  UpdaterSettings settings;
  settings.dangerous_insecure_transport_protocol = true;
  return settings;
}

HttpResponse redirect(int status, std::string location) {
  return {status, "text/plain", {{"Location", std::move(location)}}, "moved"};
}

class UpdateHttpClient : public ::testing::Test {
 protected:
  std::vector<std::string> paths() const {
    std::vector<std::string> seen;
    for (const auto& request : server_.requests()) seen.push_back(request.path);
    return seen;
  }

  HttpServer server_{[this](const HttpRequest& request) -> std::optional<HttpResponse> {
    const std::string& path = request.path;
    // /hops/N answers with a redirect to /hops/N-1, the last one absolute; /hops/0 is the end.
    if (path.starts_with("/hops/")) {
      const int left = std::stoi(path.substr(6));
      if (left == 0) return HttpResponse{200, "text/plain", {{"X-Final", "yes"}}, "end"};
      const std::string next = "/hops/" + std::to_string(left - 1);
      // Odd counts answer 302 and even ones 307. /hops/3 goes by 302 to /hops/2, by 307 to
      // /hops/1, then by 302 to the full address of /hops/0, four requests in all.
      return redirect(left % 2 ? 302 : 307, left == 1 ? server_.origin() + next : next);
    }
    // With no leading slash the target resolves against /see-other to /hops/0, the second of the
    // two requests expected.
    if (path == "/see-other") return redirect(303, "hops/0");
    if (path == "/to-ftp") return redirect(301, "ftp://127.0.0.1/file");
    // An absolute redirect to this plain-HTTP server, used to see whether an HTTPS request follows
    // it.
    if (path == "/to-plain") return redirect(302, server_.origin() + "/hops/0");
    if (path == "/no-location") return HttpResponse{302, "text/plain", {}, "nowhere"};
    if (path == "/tls") return HttpResponse::text(200, "over tls");
    return std::nullopt;
  }};
};

TEST_F(UpdateHttpClient, FollowsUpToTenRedirectsToAllowedProtocols) {
  struct Row {
    std::string path;
    long status;
    std::string body_or_error;  // the body, or the start of the error text
    std::size_t requests;
  };
  // Status 0 marks a row that must fail. Ten redirects are followed, eleven requests in all, while
  // /hops/11 fails after its eleven requests because the eleventh redirect exceeds the limit. A
  // redirect to ftp is refused without following it, and a 302 without Location is returned as the
  // answer with its body.
  const Row rows[] = {
      {"/hops/10", 200, "end", 11},
      {"/hops/11", 0, "Number of redirects hit maximum amount", 11},
      {"/see-other", 200, "end", 2},
      {"/to-ftp", 0, "Unsupported protocol", 1},
      {"/no-location", 302, "nowhere", 1},
  };
  std::size_t seen = 0;
  for (const auto& row : rows) {
    const auto answer = get(server_.origin() + row.path, plain_http_allowed());
    if (row.status == 0) {
      ASSERT_TRUE(answer.outcome.error) << row.path;
      EXPECT_TRUE(answer.outcome.error->starts_with(row.body_or_error)) << row.path << ": " << *answer.outcome.error;
    } else {
      EXPECT_FALSE(answer.outcome.error) << row.path << ": " << answer.outcome.error.value_or("");
      EXPECT_EQ(answer.outcome.status, row.status) << row.path;
      EXPECT_EQ(answer.head.status, row.status) << row.path;
      EXPECT_EQ(answer.body, row.body_or_error) << row.path;
    }
    EXPECT_EQ(paths().size() - seen, row.requests) << row.path;
    seen = paths().size();
  }
  // The head handed over is the final response's.
  const auto answer = get(server_.origin() + "/hops/3", plain_http_allowed());
  // The lookup ignores case, since X-Final is found under lowercase, and no Location from the
  // earlier redirects is kept.
  EXPECT_EQ(answer.head.header("x-final"), "yes");
  EXPECT_FALSE(answer.head.header("Location"));
}

// A server on loopback that answers every request with the same bytes, then closes the connection or
// holds it open until the end; it counts the requests it has read.
class RawServer {
 public:
  RawServer(std::string reply, bool hold_open) : reply_(std::move(reply)), hold_open_(hold_open) {
    // Binding port 0 on loopback lets the kernel pick a free port, which getsockname reads back;
    // any failed step throws before the serving thread starts.
    listener_ = base::UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t length = sizeof address;
    if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_.get(), 64) != 0 ||
        getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no loopback listener");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Setting ending_ stops serve's loop within one 20 ms poll timeout, and joining waits for that;
  // the connections close when serve's vector goes out of scope.
  ~RawServer() {
    ending_ = true;
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }

 private:
  struct Connection {
    base::UniqueFd fd;
    std::string request;
  };
  // The poll list is rebuilt each round, with the listener at index 0 and connection i at index
  // i+1. A closed connection stays in the vector with no events asked for, so indexes never shift,
  // and one accepted this round is polled only from the next.
  void serve() {
    std::vector<Connection> connections;
    while (!ending_) {
      std::vector<pollfd> entries{{listener_.get(), POLLIN, 0}};
      for (const auto& c : connections) entries.push_back({c.fd.get(), static_cast<short>(c.fd ? POLLIN : 0), 0});
      if (poll(entries.data(), entries.size(), 20) <= 0) continue;
      if (entries[0].revents & POLLIN)
        if (int fd = accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC); fd >= 0)
          connections.push_back({base::UniqueFd(fd), {}});
      for (std::size_t i = 1; i < entries.size(); ++i) {
        if (!(entries[i].revents & (POLLIN | POLLHUP))) continue;
        auto& c = connections[i - 1];
        char buffer[4096];
        const ssize_t got = ::read(c.fd.get(), buffer, sizeof buffer);
        if (got > 0) c.request.append(buffer, static_cast<std::size_t>(got));
        // A request ends at the blank line after its headers, and no body is waited for. End of
        // stream or a read error closes the connection without a reply.
        if (got <= 0 || c.request.find("\r\n\r\n") != std::string::npos) {
          if (got > 0) ++requests_;
          // An empty reply writes nothing, so the client meets only silence or a close; a failed
          // write closes the connection.
          if (got > 0 && !reply_.empty() && ::write(c.fd.get(), reply_.data(), reply_.size()) < 0) c.fd = {};
          // Holding open keeps the socket connected after the reply, so a client told to expect
          // more bytes keeps waiting; the buffer is cleared for a next request on it.
          if (got <= 0 || !hold_open_) c.fd = {};
          c.request.clear();
        }
      }
    }
  }

  std::string reply_;
  bool hold_open_;
  base::UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::atomic<int> requests_ = 0;
  std::atomic<bool> ending_ = false;
  std::thread thread_;
};

TEST(UpdateHttpClientBody, EndsAtOnceWhenAHandlerStopsAndTellsABrokenAnswer) {
  // Far more is announced than ever comes: a client that read on after a stop would wait for good.
  const std::string endless_head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n";
  struct Row {
    std::string name, reply;
    bool hold_open, stop_at_head, stop_at_chunk;
    std::string error;  // the start of the error text; empty: stopped without one
  };
  // In the first two rows a handler returns false, and the client must end at once with stopped
  // set, status 200, no error and one head. In the others, ten of a hundred announced bytes
  // followed by a close must report a partial transfer, and a close with no bytes must report that
  // nothing came.
  const Row rows[] = {
      {"stop at the head", endless_head + std::string(70000, 'x'), true, true, false, ""},
      {"stop at a chunk", endless_head + std::string(70000, 'x'), true, false, true, ""},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", false, false, false,
       "Transferred a partial file"},
      {"no answer at all", "", false, false, false, "Server returned nothing (no headers, no data)"},
  };
  for (const auto& row : rows) {
    RawServer server(row.reply, row.hold_open);
    // The handler holds its own copy of the pointer, so the count lives as long as the handler
    // does.
    auto heads = std::make_shared<std::atomic<int>>(0);
    const auto outcome = test_support::await_outcome<HttpOutcome>(
        [&](auto done) {
          pane::updater::http_get(*base::Url::parse(server.origin() + "/package"), {}, plain_http_allowed(),
                                  {.head = [heads, stop = row.stop_at_head](const ResponseHead&) {
                                     ++*heads;
                                     return !stop;
                                   },
                                   .chunk = [stop = row.stop_at_chunk](std::string_view) { return !stop; }},
                                  std::move(done));
        },
        20s);
    if (row.error.empty()) {
      EXPECT_TRUE(outcome.stopped) << row.name;
      EXPECT_FALSE(outcome.error) << row.name << ": " << outcome.error.value_or("");
      EXPECT_EQ(outcome.status, 200) << row.name;
      EXPECT_EQ(*heads, 1) << row.name;
    } else {
      EXPECT_FALSE(outcome.stopped) << row.name;
      ASSERT_TRUE(outcome.error) << row.name;
      EXPECT_TRUE(outcome.error->starts_with(row.error)) << row.name << ": " << *outcome.error;
    }
  }
}

TEST_F(UpdateHttpClient, ASilentServerHoldsUpNoOtherRequest) {
  // Reads every request and never answers.
  RawServer silent("", true);
  // Counts completions; none is expected, since the silent server never answers while the test
  // runs.
  auto waiting = std::make_shared<std::atomic<int>>(0);
  constexpr int asked = 12;
  for (int i = 0; i < asked; ++i)
    pane::updater::http_get(*base::Url::parse(silent.origin() + "/update.json"), {}, plain_http_allowed(), {},
                            [waiting](HttpOutcome) { ++*waiting; });
  // Every one goes out at once, however many wait already, and the next server still answers.
  EXPECT_TRUE(test_support::eventually([&] { return silent.requests() == asked; }, 20s, 10ms));
  const auto answer = get(server_.origin() + "/hops/0", plain_http_allowed());
  EXPECT_EQ(answer.body, "end");
  EXPECT_EQ(*waiting, 0);
}

TEST_F(UpdateHttpClient, ChecksCertificatesUnlessTheSettingsSayOtherwise) {
  if (auto reason = test_support::HttpsHarness::unavailable_reason()) GTEST_SKIP() << "no HTTPS harness: " << *reason;
  // The harness's certificate is for its own name, from a CA only its own program trusts; this test asks
  // by address, so both the authority and the name are wrong here.
  test_support::HttpsHarness harness({"updates.ombrelta.test"}, server_.port());
  const std::string origin = "https://127.0.0.1:" + std::to_string(test_support::HttpsHarness::other_https_port);
  struct Row {
    std::string name;
    bool invalid_certs, invalid_hostnames;
    std::string path, outcome;  // the body, or the start of the error text
  };
  // Accepting any hostname alone is not enough, since the authority is untrusted as well, while
  // accepting any certificate gets the body. With settings that do not turn on plain HTTP, the
  // redirect from HTTPS to HTTP is refused after the first request.
  const Row rows[] = {
      {"checks on", false, false, "/tls", "SSL peer certificate or SSH remote key was not OK"},
      {"any name", false, true, "/tls", "SSL peer certificate or SSH remote key was not OK"},
      {"any certificate", true, false, "/tls", "over tls"},
      {"no plain http after https", true, false, "/to-plain", "Unsupported protocol"},
  };
  for (const auto& row : rows) {
    UpdaterSettings settings;
    settings.dangerous_accept_invalid_certs = row.invalid_certs;
    settings.dangerous_accept_invalid_hostnames = row.invalid_hostnames;
    const std::size_t before = paths().size();
    const auto answer = get(origin + row.path, settings);
    if (answer.outcome.error) {
      EXPECT_TRUE(answer.outcome.error->starts_with(row.outcome)) << row.name << ": " << *answer.outcome.error;
    } else {
      EXPECT_EQ(answer.body, row.outcome) << row.name;
    }
    // A refused certificate means no request at all; a refused redirect, none after it.
    const std::size_t expected = row.invalid_certs ? 1 : 0;
    EXPECT_EQ(paths().size() - before, expected) << row.name;
  }
}

TEST(UpdateHttpClientProxy, GoesThroughTheProxiesTheEnvironmentNames) {
  struct Row {
    std::string name;
    std::vector<std::pair<std::string, std::string>> environment;  // "{proxy}" is the proxy's address
    bool https;
    std::string proxy_saw;  // the proxy's first request line; empty: the request went straight to the server
  };
  const Row rows[] = {
      {"http_proxy", {{"http_proxy", "http://{proxy}"}}, false, "GET http://{server}/update.json"},
      {"no scheme", {{"http_proxy", "{proxy}"}}, false, "GET http://{server}/update.json"},
      {"all_proxy", {{"ALL_PROXY", "http://{proxy}"}}, false, "GET http://{server}/update.json"},
      {"no_proxy", {{"http_proxy", "http://{proxy}"}, {"no_proxy", "updates.example, 127.0.0.1"}}, false, ""},
      {"no_proxy for all", {{"http_proxy", "http://{proxy}"}, {"NO_PROXY", "*"}}, false, ""},
      {"never HTTP_PROXY", {{"HTTP_PROXY", "http://{proxy}"}}, false, ""},
      {"https_proxy", {{"HTTPS_PROXY", "http://{proxy}"}}, true, "CONNECT {server}"},
      {"none", {}, false, ""},
  };
  for (const auto& row : rows) {
    // Servers of their own for each row, so that no kept connection carries over.
    HttpServer proxy, server;
    const auto address = [&](const std::string& text) {
      std::string out = text;
      for (const auto& [mark, origin] : {std::pair{"{proxy}", proxy.origin()}, std::pair{"{server}", server.origin()}})
        if (const auto at = out.find(mark); at != std::string::npos) out.replace(at, std::strlen(mark), origin.substr(7));
      return out;
    };
    test_support::ScopedEnv env;
    // Every proxy variable is cleared first, so nothing from the surrounding environment steers
    // the request.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
      env.unset(name);
    for (const auto& [name, value] : row.environment) env.set(name, address(value));
    UpdaterSettings settings = plain_http_allowed();
    settings.dangerous_accept_invalid_certs = true;
    // The outcome is discarded; the rows judge only which server saw the request.
    const std::string scheme = row.https ? "https://" : "http://";
    (void)get(scheme + address("{server}") + "/update.json", settings);
    const auto through_proxy = proxy.requests();
    if (row.proxy_saw.empty()) {
      EXPECT_TRUE(through_proxy.empty()) << row.name;
      EXPECT_EQ(server.requests().size(), 1u) << row.name;
    } else {
      ASSERT_EQ(through_proxy.size(), 1u) << row.name;
      EXPECT_EQ(through_proxy[0].method + " " + through_proxy[0].target, address(row.proxy_saw)) << row.name;
    }
  }
}

}  // namespace
