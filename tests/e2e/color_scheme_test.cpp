// The window follows the desktop's colour scheme: a settings portal of the test's own, on a private
// session bus, says "prefer dark", and the start page shows its dark colours.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gio/gio.h>

#include "tests/support/private_display.hpp"
#include "tests/support/program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/x11.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
namespace x11 = test_support::x11;

// Introspection data for the one method the fake portal serves: Read takes two strings and answers
// a variant.
constexpr const char* PORTAL_XML = R"(<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
</interface></node>)";

// Answers the colour-scheme question with `scheme` (1 dark, 2 light) on the bus at `address`.
class FakeSettingsPortal {
 public:
  // Blocks for at most 10 s until the serving thread has tried to connect and claim the name, so
  // owns_name() reflects that attempt.
  FakeSettingsPortal(const std::string& address, std::uint32_t scheme) : scheme_(scheme) {
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, 10s, [this] { return started_; });
  }
  // Quitting the loop makes serve() return from g_main_loop_run and clean up, and the join waits
  // for that.
  ~FakeSettingsPortal() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owns_name() const { return owned_; }

 private:
  void serve(const std::string& address) {
    // A context of its own, made the thread default, so calls to the registered object are
    // dispatched by this thread's loop rather than the test thread's.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(PORTAL_XML, nullptr);
      static const GDBusInterfaceVTable vtable{
          [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
             GDBusMethodInvocation* invocation, gpointer data) {
            // Every Read call gets the same answer whatever namespace and key it asks for: the
            // scheme nested in two variants to match the (v) reply type.
            auto scheme = *static_cast<std::uint32_t*>(data);
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(v)", g_variant_new("v", g_variant_new_uint32(scheme))));
          },
          nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, &scheme_,
                                        nullptr, nullptr);
      // Flag 4 asks the bus not to queue the request; reply 1 means this connection became the
      // name's primary owner, which owned_ records.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      // A failed call leaves owned_ false, and the test's assertion then reports it.
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owned_ = result == 1;
        g_variant_unref(reply);
      }
      g_dbus_node_info_unref(node);
    }
    {
      // started_ is set even when the connection failed, so the constructor returns at once
      // instead of waiting out its limit.
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    ready_.notify_all();
    g_main_loop_run(loop_);
    if (bus) g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // The vtable receives this field's address, so it must outlive the loop; the destructor's join
  // ensures that.
  std::uint32_t scheme_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  bool owned_ = false;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
};

// A loopback port that takes connections and never answers, so the start page stays on screen.
class SilentPort {
 public:
  // Address and port are zero, so bind gets a free port from the kernel and getsockname reads it
  // back. Nothing ever accepts, so connections wait in the backlog and the page request never gets
  // an answer.
  SilentPort() {
    socket_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(socket_, 16);
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() { close(socket_); }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

// The colour a quarter down the middle of the window, as "#RRGGBB"; empty while the window cannot be
// read whole.
std::string centre_colour(x11::WindowId window) {
  auto picture = x11::capture(window);
  if (!picture || picture->width == 0 || picture->height == 0) return {};
  // For an 800 by 600 window this samples the pixel at (400, 150).
  auto [r, g, b] = picture->at(picture->width / 2, picture->height / 4);
  return fmt::format("#{:02X}{:02X}{:02X}", r, g, b);
}

TEST(ColorScheme, TheStartPageFollowsTheDesktopsDarkPreference) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
  test_support::TempDir home;
  // With --print-address=1 the bus daemon writes its address as the first line of standard output.
  ChildProcess bus({.executable = "/usr/bin/dbus-daemon",
                    .arguments = {"--session", "--nofork", "--print-address=1"}});
  ASSERT_TRUE(bus.wait_for_output("\n", 10s)) << bus.standard_error();
  std::string address = bus.standard_output().substr(0, bus.standard_output().find('\n'));
  // Scheme 1 asks for the dark colours.
  FakeSettingsPortal portal(address, 1);
  ASSERT_TRUE(portal.owns_name());

  // A display of its own: on the shared one other tests' windows can cover the program's for long.
  test_support::PrivateDisplay display(1600, 1000, false);
  test_support::ScopedEnv env;
  env.set("DISPLAY", display.name());
  SilentPort target;
  // The program gets the silent target, the private bus and the private display, so it reads the
  // fake portal and its start page stays up.
  ChildProcess program(test_support::program_options(home.path(), {{"OMBRELTA_TARGET_URL", target.origin()},
                                                                    {"DBUS_SESSION_BUS_ADDRESS", address},
                                                                    {"DISPLAY", display.name()}}));
  auto window = x11::wait_for_window("Ombrelta", program.pid(), 60s);
  ASSERT_TRUE(window) << program.standard_error();
  // The dark start page's background, once it has painted.
  EXPECT_TRUE(test_support::eventually([&] { return centre_colour(*window) == "#0E0E10"; }, 30s,
                                       200ms))
      << "centre colour " << centre_colour(*window);
}

}  // namespace
