#include "pane/core/session_bus.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>
#include <gio/gio.h>

#include "pane/core/main_thread.hpp"

namespace pane {

namespace {

// One call on its way. Whoever finishes first (the reply, a failure, the timer) answers; the rest find
// `done` empty. Shared by the GDBus callbacks and the timer.
struct PendingCall {
  BusMethodCall call;
  std::move_only_function<void(BusReply)> done;
  base::GRef<GCancellable> cancellable = base::GRef<GCancellable>::adopt(g_cancellable_new());
  guint timer = 0;

  void finish(BusReply reply) {
    if (!done) return;
    auto answer = std::exchange(done, nullptr);
    if (timer) g_source_remove(std::exchange(timer, 0));
    g_cancellable_cancel(cancellable.get());
    answer(std::move(reply));
  }
  std::string timed_out() const { return fmt::format("no answer within {} ms", call.timeout.count()); }
};

using Shared = std::shared_ptr<PendingCall>;

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  Shared pending = std::move(base::UserData<Shared>::of(data));
  base::UserData<Shared>::destroy(data);
  base::GErrorPtr error;
  auto reply = base::GRef<GVariant>::adopt(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (reply) return pending->finish(std::move(reply));
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return pending->finish(base::error(pending->timed_out()));
  if (g_dbus_error_is_remote_error(error.get())) g_dbus_error_strip_remote_error(error.get());
  pending->finish(base::error(base::error_message(error, "the call failed")));
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  Shared pending = std::move(base::UserData<Shared>::of(data));
  base::UserData<Shared>::destroy(data);
  base::GErrorPtr error;
  auto bus = base::GRef<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
  if (!pending->done) return;
  if (!bus) return pending->finish(base::error(fmt::format("no session bus: {}", base::error_message(error, "unknown error"))));
  const BusMethodCall& call = pending->call;
  // Cancelling the call drops GDBus's hold on it as soon as the timer has answered.
  g_dbus_connection_call(bus.get(), call.destination.c_str(), call.object_path.c_str(), call.interface_name.c_str(),
                         call.method.c_str(), call.parameters.get(), call.reply_type, G_DBUS_CALL_FLAGS_NONE,
                         static_cast<int>(call.timeout.count()), pending->cancellable.get(), on_reply,
                         base::UserData<Shared>::make(pending));
}

gboolean on_timer(gpointer data) {
  const Shared& pending = base::UserData<Shared>::of(data);
  pending->timer = 0;
  pending->finish(base::error(pending->timed_out()));
  return G_SOURCE_REMOVE;
}

}  // namespace

void call_on_session_bus(BusMethodCall call, std::move_only_function<void(BusReply)> done) {
  assert_main_thread("call_on_session_bus");
  auto pending = std::make_shared<PendingCall>();
  pending->call = std::move(call);
  pending->done = std::move(done);
  // Connecting has no time-out of its own; the timer bounds both steps (GDBus bounds the call itself too).
  pending->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(pending->call.timeout.count()) + 250,
                                      on_timer, base::UserData<Shared>::make(pending), base::UserData<Shared>::destroy);
  g_bus_get(G_BUS_TYPE_SESSION, pending->cancellable.get(), on_bus, base::UserData<Shared>::make(pending));
}

}  // namespace pane
