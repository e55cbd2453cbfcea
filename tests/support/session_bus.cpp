#include "tests/support/session_bus.hpp"

#include <cstdlib>
#include <future>
#include <stdexcept>

namespace test_support {

namespace {

// A session bus that activates no service: a name nobody owns is simply not there.
constexpr const char* BUS_CONFIG = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
  auto config = folder_.write("session.conf", BUS_CONFIG);
  // A child of the test's own kind: it dies with the test, however the test ends.
  daemon_ = std::make_unique<ChildProcess>(ChildOptions{
      .executable = "dbus-daemon", .arguments = {"--config-file=" + config.string(), "--nofork", "--print-address=1"}});
  // --print-address=1 writes the address to standard output; a newline means the whole address has
  // arrived.
  if (!daemon_->wait_for_output("\n", std::chrono::seconds(20)))
    throw std::runtime_error("dbus-daemon gave no address: " + daemon_->standard_error());
  address_ = daemon_->standard_output();
  address_.erase(address_.find('\n'));
}

PrivateSessionBus::~PrivateSessionBus() = default;

void PrivateSessionBus::become_session_bus() const {
  // The variable is set first, so this lookup and later session-bus lookups in this process go to
  // the private bus. Exit-on-close is turned off so that the test process is not ended when this
  // connection closes.
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  base::GErrorPtr error;
  auto bus = base::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) throw std::runtime_error(std::string("session bus: ") + base::error_message(error, "?"));
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
}

// The context and loop exist before the thread starts, so the destructor can queue a quit on them
// from another thread.
struct StandInService::Loop {
  base::GRef<GMainContext> context = base::GRef<GMainContext>::adopt(g_main_context_new());
  base::GRef<GMainLoop> loop = base::GRef<GMainLoop>::adopt(g_main_loop_new(context.get(), FALSE));
};

namespace {

// Lives on the service thread's stack, and its address is the registration's user data; it is
// unregistered before the thread's function returns.
struct Serving {
  StandInService::Handler handler;
  std::shared_ptr<Collector<ReceivedCall>> calls;
  std::vector<base::GRef<GDBusMethodInvocation>> unanswered;
};

void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer data) {
  auto& serving = *static_cast<Serving*>(data);
  ReceivedCall call{method, base::GRef<GVariant>::retain(parameters)};
  auto reply = serving.handler(call);
  // The call is recorded before the reply goes out, so a test woken by wait_for_calls may run
  // before the caller has its answer.
  serving.calls->push(std::move(call));
  if (reply)
    g_dbus_method_invocation_return_value(invocation, reply->get());  // takes the invocation's reference
  else
    serving.unanswered.push_back(base::GRef<GDBusMethodInvocation>::adopt(invocation));  // dropped unanswered at the end
}

}  // namespace

StandInService::StandInService(const std::string& bus_address, std::string name, std::string path,
                               const std::string& introspection_xml, Handler handler)
    : loop_(std::make_unique<Loop>()) {
  std::promise<std::string> ready;  // empty: serving; otherwise why not
  auto started = ready.get_future();
  thread_ = std::thread([this, bus_address, name, path, introspection_xml, handler = std::move(handler),
                         ready = std::move(ready)]() mutable {
    // Made the thread default before connecting, so the connection's callbacks, on_method_call
    // included, are dispatched on this thread's loop.
    g_main_context_push_thread_default(loop_->context.get());
    Serving serving{std::move(handler), calls_, {}};
    base::GErrorPtr error;
    // As a message-bus client the connection registers with the daemon, which it must do before it
    // can request a name.
    auto connection = base::GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    // Each step runs only if the one before succeeded, so `error` holds the first failure. Only
    // the first interface in the XML is registered.
    GDBusNodeInfo* node = connection ? g_dbus_node_info_new_for_xml(introspection_xml.c_str(), error.out()) : nullptr;
    guint registration = 0;
    if (node) {
      // Static, because the registration keeps the vtable's address.
      static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
      registration = g_dbus_connection_register_object(connection.get(), path.c_str(), node->interfaces[0], &vtable,
                                                       &serving, nullptr, error.out());
    }
    bool owned = false;
    if (registration) {
      auto reply = base::GRef<GVariant>::adopt(g_dbus_connection_call_sync(
          connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          10000, nullptr, error.out()));
      guint32 result = 0;
      if (reply) g_variant_get(reply.get(), "(u)", &result);
      owned = result == 1;  // the primary owner
    }
    if (!owned) {
      // Without a GError, the request went through but did not make this connection the primary
      // owner.
      ready.set_value(error ? error->message : "the name " + name + " is taken");
    } else {
      ready.set_value("");
      // A quit queued before the loop starts is dispatched once it runs, so the destructor can
      // still end it.
      g_main_loop_run(loop_->loop.get());
    }
    // Teardown runs on both paths; dropping the kept invocations ends their calls unanswered.
    if (registration) g_dbus_connection_unregister_object(connection.get(), registration);
    if (node) g_dbus_node_info_unref(node);
    serving.unanswered.clear();
    if (connection) g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    g_main_context_pop_thread_default(loop_->context.get());
  });
  // Blocks until the thread reports. On failure, that thread has already torn down, so it is
  // joined before the throw.
  std::string failure = started.get();
  if (!failure.empty()) {
    thread_.join();
    throw std::runtime_error("stand-in service " + name + ": " + failure);
  }
}

StandInService::~StandInService() {
  // g_main_context_invoke queues the quit onto the service's context, so the loop stops on its own
  // thread.
  g_main_context_invoke(
      loop_->context.get(), [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
      loop_->loop.get());
  thread_.join();
}

bool StandInService::wait_for_calls(std::size_t count, std::chrono::milliseconds timeout) {
  return calls_->wait_until([count](const auto& calls) { return calls.size() >= count; }, timeout);
}

std::unique_ptr<StandInService> notification_service(const std::string& bus_address, bool answers) {
  // Handler calls run only on the service thread, so the counter needs no lock. The ids run 1, 2,
  // 3 across answered calls. GetServerInformation is answered even when `answers` is false; every
  // other method then gets no reply.
  auto next_id = std::make_shared<guint32>(0);
  return std::make_unique<StandInService>(
      bus_address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", NOTIFICATIONS_XML,
      [next_id, answers](const ReceivedCall& call) -> std::optional<base::GRef<GVariant>> {
        if (call.method == "GetServerInformation")
          return base::GRef<GVariant>::sink(g_variant_new("(ssss)", "stand-in", "tests", "1", "1.2"));
        if (!answers) return std::nullopt;
        return base::GRef<GVariant>::sink(g_variant_new("(u)", ++*next_id));
      });
}

}  // namespace test_support
