// Start-up of the shell: from exec to the first GET of the target at a loopback server, for the real
// program against bench_bare_webview (the least a GTK + WebKitGTK program does for the same hand-over),
// interleaved in one run; then a series of screenshots in the first second after start, for a look at
// what the window shows before the start page (no white frame is wanted): the shots are saved, and a
// table gives for each the colours at the window's corner and centre and its share of pure white.
//
//   bench_startup [runs [screenshot folder [series ms [interval ms]]]]     defaults 10, a new folder, 1000, 50
//
// Needs DISPLAY (e.g. xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bench_startup).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "tests/support/http_server.hpp"
#include "tests/support/program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/x11.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::ChildOptions;
using test_support::ChildProcess;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;
using test_support::TempDir;
namespace x11 = test_support::x11;

using Clock = std::chrono::steady_clock;

std::filesystem::path bare_webview() {
  // Built beside this program by bench/CMakeLists.txt.
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return self.parent_path() / "bench_bare_webview";
}

ChildOptions options_for(bool real, const std::filesystem::path& home, const std::string& target) {
  auto options = test_support::program_options(home, {{"OMBRELTA_TARGET_URL", target}});
  if (!real) options.executable = bare_webview();
  return options;
}

// Milliseconds from just before the fork to the arrival of the target's GET; nothing on a timeout.
std::optional<double> one_start(bool real, HttpServer& server, int run) {
  TempDir home;
  std::string base = fmt::format("/run-{}-{}", real ? "real" : "bare", run);
  auto start = Clock::now();
  ChildProcess program(options_for(real, home.path(), server.origin() + base));
  auto request = server.wait_for("GET", base + "/app?platform=linux", 60s);
  if (!request) {
    std::fprintf(stderr, "%s run %d: no GET of the target; stderr:\n%s\n", real ? "real" : "bare", run,
                 program.standard_error().c_str());
    return std::nullopt;
  }
  return std::chrono::duration<double, std::milli>(request->received - start).count();
}

struct Figures {
  double median = 0, min = 0, max = 0;
};

Figures figures(std::vector<double> samples) {
  std::ranges::sort(samples);
  auto n = samples.size();
  double median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  return {median, samples.front(), samples.back()};
}

struct Shot {
  GdkPixbuf* picture;
  double at_ms;
};

std::string colour_at(GdkPixbuf* picture, int x, int y) {
  if (x < 0 || y < 0 || x >= gdk_pixbuf_get_width(picture) || y >= gdk_pixbuf_get_height(picture)) return "-";
  const guchar* p = gdk_pixbuf_read_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture) +
                    x * gdk_pixbuf_get_n_channels(picture);
  return fmt::format("#{:02X}{:02X}{:02X}", p[0], p[1], p[2]);
}

// The share of pure white pixels inside the window's rectangle.
double white_share(GdkPixbuf* picture, const x11::Geometry& g) {
  long white = 0, all = 0;
  int channels = gdk_pixbuf_get_n_channels(picture), stride = gdk_pixbuf_get_rowstride(picture);
  const guchar* pixels = gdk_pixbuf_read_pixels(picture);
  for (int y = std::max(0, g.y); y < std::min(g.y + g.height, gdk_pixbuf_get_height(picture)); ++y)
    for (int x = std::max(0, g.x); x < std::min(g.x + g.width, gdk_pixbuf_get_width(picture)); ++x, ++all) {
      const guchar* p = pixels + y * stride + x * channels;
      white += p[0] == 255 && p[1] == 255 && p[2] == 255;
    }
  return all ? 100.0 * static_cast<double>(white) / static_cast<double>(all) : 0;
}

// Grabs the root window straight from the X server: an ImageMagick `import` takes about 300 ms a shot
// here, far more than the 50 ms between shots.
void screenshot_series(const std::filesystem::path& folder, HttpServer& server, std::chrono::milliseconds length,
                       std::chrono::milliseconds interval) {
  std::filesystem::create_directories(folder);
  GdkWindow* root = gdk_get_default_root_window();
  int width = gdk_window_get_width(root), height = gdk_window_get_height(root);
  TempDir home;
  std::vector<Shot> shots;
  auto start = Clock::now();
  ChildProcess program(options_for(true, home.path(), server.origin() + "/shots"));
  for (int index = 0; Clock::now() - start < length; ++index) {
    std::this_thread::sleep_until(start + index * interval);
    double at = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, 0, 0, width, height)) shots.push_back({picture, at});
  }
  auto window = x11::wait_for_window("Ombrelta", program.pid(), 30s);
  x11::Geometry g{};
  bool placed = false;
  if (window)
    if (auto geometry = x11::geometry(*window)) g = *geometry, placed = true;
  std::printf("\nscreenshots of the first %lld ms after start, every ~%lld ms: %s\n",
              static_cast<long long>(length.count()), static_cast<long long>(interval.count()), folder.c_str());
  if (placed)
    std::printf("  window at %d,%d, %d x %d; the start page's background is #FBFAF8 (light) or #0E0E10 (dark),\n"
                "  the target's is #3366CC, the screen's own is black\n",
                g.x, g.y, g.width, g.height);
  else
    std::printf("  the window did not appear\n");
  std::printf("  %8s  %-8s  %-8s  %s\n", "after", "corner", "centre", "pure white in the window");
  for (std::size_t i = 0; i < shots.size(); ++i) {
    auto file = folder / fmt::format("shot-{:02}-{:04.0f}ms.png", i, shots[i].at_ms);
    gdk_pixbuf_save(shots[i].picture, file.c_str(), "png", nullptr, nullptr);
    if (placed)
      std::printf("  %6.0f ms  %-8s  %-8s  %.1f %%\n", shots[i].at_ms,
                  colour_at(shots[i].picture, g.x + 8, g.y + 8).c_str(),
                  colour_at(shots[i].picture, g.x + g.width / 2, g.y + g.height / 2).c_str(),
                  white_share(shots[i].picture, g));
    g_object_unref(shots[i].picture);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") || !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "needs DISPLAY: run under xvfb-run -a -s \"-screen 0 1920x1080x24\"\n");
    return 2;
  }
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  std::filesystem::path shots_folder =
      argc > 2 ? std::filesystem::path(argv[2])
               : std::filesystem::temp_directory_path() / fmt::format("ombrelta-startup-shots-{}", getpid());

  HttpServer server([](const HttpRequest& request) -> std::optional<HttpResponse> {
    // A colour of its own, so that white in a screenshot can only be a frame before the start page.
    if (request.path.ends_with("/app"))
      return HttpResponse::html("<!doctype html><title>target</title><style>html{background:#3366CC}</style>");
    return std::nullopt;
  });

  // One start of each first, so neither side pays for cold caches.
  one_start(false, server, -1);
  one_start(true, server, -1);
  std::vector<double> bare, real;
  for (int run = 0; run < runs; ++run) {
    // Interleaved, so a drift of the machine's load touches both sides alike.
    if (auto ms = one_start(false, server, run)) bare.push_back(*ms);
    if (auto ms = one_start(true, server, run)) real.push_back(*ms);
  }
  if (bare.empty() || real.empty()) {
    std::fprintf(stderr, "no figures: a side never reached its target\n");
    return 1;
  }
  auto b = figures(bare), r = figures(real);
  std::printf("start-up, exec to the target's first GET, %d runs each (median [min .. max] ms)\n", runs);
  std::printf("  bare GTK + WebKitGTK   %7.1f  [%7.1f .. %7.1f]\n", b.median, b.min, b.max);
  std::printf("  ombrelta-desktop       %7.1f  [%7.1f .. %7.1f]\n", r.median, r.min, r.max);
  std::printf("  ratio of the medians   %7.2f  (goal <= 1.05)\n", r.median / b.median);
  std::fflush(stdout);

  auto length = std::chrono::milliseconds(argc > 3 ? std::atoi(argv[3]) : 1000);
  auto interval = std::chrono::milliseconds(argc > 4 ? std::max(1, std::atoi(argv[4])) : 50);
  screenshot_series(shots_folder, server, length, interval);
  return 0;
}
