// The real program when its target cannot be reached, through the HTTPS harness: a name that does not
// resolve brings the start page's waiting screen, never the webview's error page, and the window moves on
// once the name resolves; a certificate that is not valid for the name keeps the webview's own answer,
// with no second attempt and nothing let through.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/http_server.hpp"
#include "tests/support/https_harness.hpp"
#include "tests/support/private_display.hpp"
#include "tests/support/program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/service_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/x11.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;
using test_support::HttpsHarness;
namespace x11 = test_support::x11;

constexpr auto start_timeout = 60s;
using Colour = std::array<std::uint8_t, 3>;
constexpr Colour start_page_background{0xFB, 0xFA, 0xF8};
constexpr Colour white{0xFF, 0xFF, 0xFF};

bool near(const Colour& a, const Colour& b) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > 24) return false;
  return true;
}

// What the window shows, told apart by the page's background and the lines of ink in its middle: the
// start page has its name and its bar, the waiting screen a status line below them as well, and the
// webview's error page is white with its text at the top left.
enum class Screen { unknown, start_page, waiting_screen, error_page };

Screen screen_of(x11::WindowId window) {
  auto picture = x11::capture(window);
  if (!picture || picture->width < 400 || picture->height < 400) return Screen::unknown;
  const int middle = picture->width / 2;
  const Colour background = picture->at(middle, picture->height * 7 / 8);
  if (background == white) return Screen::error_page;
  if (background != start_page_background) return Screen::unknown;
  int lines = 0;
  bool in_line = false;
  // Below the menu bar, across the width of the bar and the status line.
  for (int y = 100; y < picture->height - 100; ++y) {
    bool ink = false;
    for (int x = middle - 110; x < middle + 110 && !ink; ++x) ink = !near(picture->at(x, y), background);
    if (ink && !in_line) ++lines;
    in_line = ink;
  }
  return lines == 3 ? Screen::waiting_screen : lines == 2 ? Screen::start_page : Screen::unknown;
}

const char* name_of(Screen screen) {
  switch (screen) {
    case Screen::start_page: return "start page";
    case Screen::waiting_screen: return "waiting screen";
    case Screen::error_page: return "error page";
    default: return "unknown";
  }
}

class UnreachableTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
    if (auto reason = HttpsHarness::unavailable_reason()) GTEST_SKIP() << "no HTTPS harness: " << *reason;
    // A display of its own: on the shared one other tests' windows can cover the program's for long.
    display_ = std::make_unique<test_support::PrivateDisplay>(1600, 1000, false);
    env_.set("DISPLAY", display_->name());
    server_ = std::make_unique<HttpServer>([](const HttpRequest& request) -> std::optional<HttpResponse> {
      if (request.path == "/app") return HttpResponse::html("<!doctype html><title>target</title><p>target");
      return HttpResponse::text(404, "");
    });
  }

  std::unique_ptr<ChildProcess> start(const std::string& target) {
    auto options =
        test_support::program_options(home_.path(), {{"OMBRELTA_TARGET_URL", target}, {"DISPLAY", display_->name()}});
    options.bind_mounts = harness_->bind_mounts();
    return std::make_unique<ChildProcess>(options);
  }

  // Waits until the window shows `wanted`; the webview's error page, unless wanted, ends the wait at once.
  bool wait_for_screen(x11::WindowId window, Screen wanted, ChildProcess& program) {
    Screen last = Screen::unknown;
    test_support::eventually([&] {
      last = screen_of(window);
      return last == wanted || last == Screen::error_page;
    }, start_timeout, 200ms);
    if (last != wanted)
      ADD_FAILURE() << "no " << name_of(wanted) << "; the window shows the " << name_of(last) << "; stderr:\n"
                    << program.standard_error();
    return last == wanted;
  }

  test_support::ScopedEnv env_;
  std::unique_ptr<test_support::PrivateDisplay> display_;
  test_support::TempDir home_;
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<HttpsHarness> harness_;
};

TEST_F(UnreachableTargetTest, NameThatDoesNotResolveShowsTheWaitingScreenUntilItDoes) {
  const std::string host = test_support::service_host();
  const std::string late = "late." + host;
  harness_ = std::make_unique<HttpsHarness>(std::vector<std::string>{host, late}, server_->port());
  harness_->resolve_only({host});
  auto program = start("https://" + late);
  auto window = x11::wait_for_window("Ombrelta", program->pid(), start_timeout);
  ASSERT_TRUE(window) << program->standard_error();

  ASSERT_TRUE(wait_for_screen(*window, Screen::waiting_screen, *program));
  EXPECT_TRUE(server_->requests().empty());

  harness_->resolve_only({host, late});
  auto request = server_->wait_for("GET", "/app?platform=linux", start_timeout);
  ASSERT_TRUE(request) << program->standard_error();
  EXPECT_EQ(request->host(), late);
  EXPECT_TRUE(program->running());
}

TEST_F(UnreachableTargetTest, CertificateNotValidForTheNameKeepsTheWebviewsAnswerWithoutRetrying) {
  const std::string host = test_support::service_host();
  const std::string wrong = "wrong." + host;
  harness_ = std::make_unique<HttpsHarness>(std::vector<std::string>{host}, server_->port(),
                                            std::vector<std::string>{wrong});
  auto program = start("https://" + wrong);
  auto window = x11::wait_for_window("Ombrelta", program->pid(), start_timeout);
  ASSERT_TRUE(window) << program->standard_error();

  ASSERT_TRUE(wait_for_screen(*window, Screen::error_page, *program));
  const std::size_t connections = harness_->tls_connections();
  EXPECT_GE(connections, 1u) << "the front saw no connection";
  // Longer than the first two pauses of a retry would take.
  EXPECT_FALSE(test_support::eventually([&] { return harness_->tls_connections() > connections; }, 5s, 100ms))
      << "the untrusted target was tried again: " << harness_->tls_connections() << " connections after "
      << connections;
  Screen now = Screen::unknown;
  test_support::eventually([&] { return (now = screen_of(*window)) != Screen::unknown; }, start_timeout, 200ms);
  EXPECT_EQ(now, Screen::error_page) << name_of(now);
  EXPECT_TRUE(server_->requests().empty()) << "a request went past the certificate check";
}

}  // namespace
