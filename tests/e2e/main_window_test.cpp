// The real program in a real window under the test display: the main window as the X server sees it,
// the start page's hand-over to the target, start without a display, and two starts side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "tests/support/http_server.hpp"
#include "tests/support/program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/x11.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::HttpServer;
using test_support::TempDir;
namespace x11 = test_support::x11;

// Start-up under a loaded machine (parallel tests, software rendering) can take a while.
constexpr auto start_timeout = 60s;
// The request each start page is expected to make on the loopback server; the two-start test
// counts requests whose target equals it.
constexpr std::string_view target_request = "/app?platform=linux";

// Each test gets its own temporary home and loopback HTTP server, and SetUp skips every test in
// the fixture when DISPLAY is unset.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
    // Serves the default target before any program starts, so a start with an empty suffix finds
    // /app at once; tests may serve more paths afterwards.
    server_.serve("/app", "<!doctype html><title>target</title><p>target");
  }

  // The program with its target on the loopback server; `suffix` goes after the server's origin.
  std::unique_ptr<ChildProcess> start(std::string_view suffix = "") {
    // Each call spawns a new child sharing the fixture's home, so two starts in one test share one
    // data home.
    return std::make_unique<ChildProcess>(test_support::program_options(
        home_.path(), {{"OMBRELTA_TARGET_URL", server_.origin() + std::string(suffix)}}));
  }

  // Waits up to start_timeout for a window titled "Ombrelta" owned by the program's pid; on
  // timeout it records a non-fatal failure with the program's stderr and returns 0, which callers
  // check with ASSERT_NE before using the id.
  x11::WindowId window_of(ChildProcess& program) {
    auto window = x11::wait_for_window("Ombrelta", program.pid(), start_timeout);
    if (!window) {
      ADD_FAILURE() << "no window \"Ombrelta\" of process " << program.pid() << "; stderr:\n"
                    << program.standard_error();
      return 0;
    }
    return *window;
  }

  TempDir home_;
  HttpServer server_;
};

// Reorders each 4-byte RGBA pixel from the source tree into one ARGB word, e.g. bytes
// 0x11,0x22,0x33,0x44 become 0x44112233; the i + 3 bound drops a trailing partial pixel.
std::vector<std::uint32_t> embedded_icon_as_argb() {
  std::ifstream in(SOURCE_DIR "/assets/window-icon.rgba", std::ios::binary);
  std::vector<unsigned char> rgba{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::uint32_t> argb;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
    argb.push_back(std::uint32_t{rgba[i + 3]} << 24 | std::uint32_t{rgba[i]} << 16 | std::uint32_t{rgba[i + 1]} << 8 |
                   rgba[i + 2]);
  return argb;
}

TEST_F(MainWindowTest, WindowHasItsTitleSizeMinimumPlaceAndIcon) {
  auto program = start();
  auto window = window_of(*program);
  ASSERT_NE(window, 0u);

  std::optional<x11::Geometry> geometry;
  // The window may be placed or resized after it first maps, so geometry is polled for up to 10s
  // until it reads 1280x820; the assertions below then report the last value seen.
  test_support::eventually([&] {
    geometry = x11::geometry(window);
    return geometry && geometry->width == 1280 && geometry->height == 820;
  }, 10s);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 1280);
  EXPECT_EQ(geometry->height, 820);
  auto screen = x11::screen_size();
  ASSERT_TRUE(screen);
  // One pixel of slack covers odd differences: a 1365-wide screen gives 85/2 = 42 by integer
  // division, while the window may sit at 42 or 43.
  EXPECT_NEAR(geometry->x, (screen->width - 1280) / 2, 1) << "not centred horizontally";
  EXPECT_NEAR(geometry->y, (screen->height - 820) / 2, 1) << "not centred vertically";

  EXPECT_EQ(x11::minimum_size(window), (x11::Size{820, 600}));
  EXPECT_EQ(x11::maximum_size(window), std::nullopt) << "the window has no upper size limit";

  auto icons = x11::icons(window);
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].width, 32);
  EXPECT_EQ(icons[0].height, 32);
  // Channel order matters: the X property is ARGB, the compiled-in pixels are RGBA.
  EXPECT_EQ(icons[0].argb, embedded_icon_as_argb());
  std::map<std::uint32_t, int> counts;
  for (auto pixel : icons[0].argb) ++counts[pixel];
  // The most frequent pixel value is taken as the fill; on a tie max_element keeps the first,
  // which is the smallest value since the map is ordered.
  auto most_common = std::ranges::max_element(counts, {}, &std::pair<const std::uint32_t, int>::second);
  EXPECT_EQ(most_common->first, 0xFF1E5C46u) << "the fill is the start page's foreground colour, opaque";
  // The first ARGB word is the top-left pixel; an alpha below 0xFF there means that corner is at
  // least partly transparent.
  EXPECT_LT(icons[0].argb.front() >> 24, 0xFFu) << "the corners are rounded off";
}

// Each parameter pairs the suffix appended to the server origin with the request path the start
// page must then fetch.
class StartPageTargetTest : public MainWindowTest,
                            public ::testing::WithParamInterface<std::pair<std::string_view, std::string_view>> {};

// The base from OMBRELTA_TARGET_URL loses its trailing slashes and nothing else.
INSTANTIATE_TEST_SUITE_P(Bases, StartPageTargetTest,
                         ::testing::Values(std::pair{"", "/app?platform=linux"},
                                           std::pair{"/", "/app?platform=linux"},
                                           std::pair{"///", "/app?platform=linux"},
                                           std::pair{"/base", "/base/app?platform=linux"},
                                           std::pair{"/base/", "/base/app?platform=linux"}));

TEST_P(StartPageTargetTest, StartPageMovesOnToTheTarget) {
  auto [suffix, expected] = GetParam();
  // /base/app is served as well so the suffixed cases find a page; the unsuffixed cases use /app
  // from SetUp.
  server_.serve("/base/app", "<!doctype html><title>target</title>");
  auto program = start(suffix);
  auto request = server_.wait_for("GET", expected, start_timeout);
  ASSERT_TRUE(request) << "no GET " << expected << "; stderr:\n" << program->standard_error();
  // The Host header must name the loopback address and port, showing the request went to the
  // origin from OMBRELTA_TARGET_URL.
  EXPECT_EQ(request->header("host"), "127.0.0.1:" + std::to_string(server_.port()));
  EXPECT_TRUE(program->running());
}

TEST_F(MainWindowTest, WebviewDataIsKeptUnderTheIdentifierInTheDataHome) {
  server_.serve("/app",
                "<!doctype html><title>target</title><script>"
                "localStorage.setItem('kept', 'yes');"
                "document.cookie = 'kept=yes; max-age=3600';"
                "fetch('/stored', {method: 'POST', body: 'done'});"
                "</script>");
  auto program = start();
  // The target page's script sends this POST after its storage writes, so waiting for it means
  // those writes have run.
  ASSERT_TRUE(server_.wait_for("POST", "/stored", start_timeout)) << program->standard_error();
  // The directory may appear only after the POST arrives, hence the poll rather than a single
  // check.
  auto data = home_.path() / ".local/share/com.ombrelta.desktop";
  EXPECT_TRUE(test_support::eventually([&] { return std::filesystem::is_directory(data); }, 10s))
      << data << " does not exist";
}

TEST_F(MainWindowTest, WithoutADisplayTheProgramEndsAtOnceWithTheToolkitError) {
  // Both DISPLAY and WAYLAND_DISPLAY are removed so no backend can connect.
  auto program = std::make_unique<ChildProcess>(test_support::program_options(
      home_.path(), {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                     {"OMBRELTA_TARGET_URL", server_.origin()}}));
  auto status = program->wait_exit(30s);
  ASSERT_TRUE(status) << "still running without a display";
  EXPECT_FALSE(status->success()) << describe(*status);
  // Stderr is read only after the child's output has closed, so a read racing the exit cannot miss
  // the toolkit's message.
  ASSERT_TRUE(program->wait_for_end_of_output(10s));
  EXPECT_NE(program->standard_error().find("Failed to initialize gtk backend!"), std::string::npos)
      << program->standard_error();
  // An empty request list shows the program ended before loading any page.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(MainWindowTest, TwoStartsGiveTwoIndependentProcessesWithTheirOwnWindows) {
  auto first = start();
  auto second = start();
  auto first_window = window_of(*first);
  auto second_window = window_of(*second);
  ASSERT_NE(first_window, 0u);
  ASSERT_NE(second_window, 0u);
  EXPECT_NE(first_window, second_window);
  // At least two requests for the target show both programs got past their start pages.
  EXPECT_TRUE(test_support::eventually([&] {
    auto requests = server_.requests();
    return std::ranges::count_if(requests, [](auto& r) { return r.target == target_request; }) >= 2;
  }, start_timeout)) << "both windows move on to the target";

  // kill_group ends the first program's whole process group; the second must keep running and keep
  // exactly its own window.
  first->kill_group();
  EXPECT_TRUE(second->running());
  // A search while the killed program's windows are being destroyed can fail; ask until it settles.
  EXPECT_TRUE(test_support::eventually(
      [&] { return x11::find_windows("Ombrelta", second->pid()) == std::vector{second_window}; }, 10s))
      << "the second window stays";
}

}  // namespace
