#pragma once
// Method calls on the desktop's session bus that never hold up the main loop: connecting and the call
// itself happen inside GDBus, and the outcome comes back on the main loop, within a bounded time.
//
//   pane::call_on_session_bus({.destination = "org.freedesktop.Notifications", ..., .method = "Notify",
//                              .parameters = base::GRef<GVariant>::sink(g_variant_new("(...)", ...)),
//                              .reply_type = G_VARIANT_TYPE("(u)")},
//                             [responder](pane::BusReply reply) { /* main thread */ });
#include <chrono>
#include <functional>
#include <string>

#include <glib.h>

#include "base/error.hpp"
#include "base/gref.hpp"

namespace pane {

struct BusMethodCall {
  std::string destination;
  std::string object_path;
  std::string interface_name;
  std::string method;
  base::GRef<GVariant> parameters;  // a tuple, or nothing for a call without arguments
  const GVariantType* reply_type = nullptr;  // checked when given
  // For the whole call, connecting included; a service that is not there fails sooner.
  std::chrono::milliseconds timeout{5000};
};

// The reply tuple, or the error text: "no session bus: {reason}", "no answer within {} ms", or the
// service's own message (without GDBus's remote-error prefix).
using BusReply = base::Result<base::GRef<GVariant>>;

// Main thread. `done` runs once, on the main loop, never before this returns.
void call_on_session_bus(BusMethodCall call, std::move_only_function<void(BusReply)> done);

}  // namespace pane
