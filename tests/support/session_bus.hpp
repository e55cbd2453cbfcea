#pragma once
// A D-Bus session bus of the test's own (a real dbus-daemon with a session configuration that
// activates nothing), and small stand-in services on it written with GDBus, each on a thread of its
// own with its own main context, so they answer while the test's main loop is busy or blocked.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "base/gref.hpp"
#include "tests/support/collector.hpp"
#include "tests/support/program.hpp"
#include "tests/support/temp_dir.hpp"

namespace test_support {

class PrivateSessionBus {
 public:
  // Throws std::runtime_error when the daemon cannot be started.
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  const std::string& address() const { return address_; }

  // Makes it this process's session bus: DBUS_SESSION_BUS_ADDRESS, before anything has connected, and
  // the shared connection set not to end the process when the bus goes away with the test.
  void become_session_bus() const;

 private:
  TempDir folder_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

// One method call that a stand-in service received.
struct ReceivedCall {
  std::string method;
  base::GRef<GVariant> parameters;
};

class StandInService {
 public:
  // The reply to a call (a tuple), or nothing to leave the call unanswered.
  using Handler = std::function<std::optional<base::GRef<GVariant>>(const ReceivedCall&)>;

  // Owns `name` on the bus and serves the interface of `introspection_xml` (one interface) at `path`.
  // Throws std::runtime_error when the name cannot be had.
  StandInService(const std::string& bus_address, std::string name, std::string path, const std::string& introspection_xml,
                 Handler handler);
  ~StandInService();
  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;

  // Waits until `count` calls have arrived; false at the deadline.
  bool wait_for_calls(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<ReceivedCall> calls() const { return calls_->items(); }

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
  std::shared_ptr<Collector<ReceivedCall>> calls_ = std::make_shared<Collector<ReceivedCall>>();
  std::thread thread_;
};

// org.freedesktop.Notifications with Notify (answering ids 1, 2, ...) and GetServerInformation.
inline constexpr const char* NOTIFICATIONS_XML = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
</interface></node>)";

// org.freedesktop.FileManager1 with ShowItems.
inline constexpr const char* FILE_MANAGER_XML = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";

// A notification service that answers every Notify with the next id, or (a hung one) never.
std::unique_ptr<StandInService> notification_service(const std::string& bus_address, bool answers = true);

}  // namespace test_support
