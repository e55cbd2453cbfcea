#include "pane/core/event_facility.hpp"

#include "pane/core/app_core.hpp"

namespace pane {

namespace {

const nlohmann::json* member(const CommandCall& call, const char* key) {
  const auto* body = std::get_if<nlohmann::json>(&call.body);
  if (!body || !body->is_object()) return nullptr;
  auto found = body->find(key);
  return found == body->end() ? nullptr : &*found;
}

std::optional<std::string> event_name(CommandCall& call) {
  const auto* name = member(call, "event");
  if (!name || !name->is_string()) {
    call.responder.reject("invalid args `event` for command `" + call.command + "`: missing or not a string");
    return std::nullopt;
  }
  if (auto valid = check_event_name(name->get<std::string>()); !valid) {
    call.responder.reject(valid.error().message);
    return std::nullopt;
  }
  return name->get<std::string>();
}

void listen_or_unlisten(CommandCall& call) {
  auto name = event_name(call);
  if (!name) return;
  const char* id_key = call.command == "listen" ? "handler" : "eventId";
  const auto* id = member(call, id_key);
  if (!id || !id->is_number_unsigned()) {
    call.responder.reject("invalid args `" + std::string(id_key) + "` for command `" + call.command +
                          "`: expected an id");
    return;
  }
  auto& events = call.app.core().events;
  if (call.command == "listen")
    events.add_page(call.webview_label, *name, id->get<std::uint64_t>());
  else
    events.remove_page(call.webview_label, *name, id->get<std::uint64_t>());
  call.responder.resolve(id->get<std::uint64_t>());
}

void emit(CommandCall& call) {
  auto name = event_name(call);
  if (!name) return;
  // The payload leaves the arguments as its JSON text: the parsed value goes before the text is handed
  // on, so that a large payload is not held twice.
  std::string text = "null";
  if (auto* body = std::get_if<nlohmann::json>(&call.body); body && body->is_object()) {
    if (auto found = body->find("payload"); found != body->end()) {
      const nlohmann::json payload = std::move(*found);
      body->erase(found);
      text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  auto emitted = call.app.emit_event_text(*name, std::move(text));
  if (!emitted)
    call.responder.reject(emitted.error().message);
  else
    call.responder.resolve(nullptr);
}

class EventFacility final : public Plugin {
 public:
  EventFacility() {
    add_command("listen", listen_or_unlisten);
    add_command("unlisten", listen_or_unlisten);
    add_command("emit", emit);
    add_command("emit_to", emit);
  }
  std::string_view name() const override { return "event"; }
};

}  // namespace

std::unique_ptr<Plugin> make_event_facility() { return std::make_unique<EventFacility>(); }

}  // namespace pane
