/*
 * Implements the page's event commands: listen and unlisten record or drop a page handler id in
 * the application's event bus under the calling webview, while emit and emit_to hand a payload's
 * JSON text to the application's emitter. Each of these commands first validates the `event`
 * argument and rejects the call on a missing or bad name. A payload too large for a message
 * arrives instead through a transfer, whose sink checks the bytes as JSON as they come and emits
 * them once all have arrived.
 */
#include "pane/core/event_facility.hpp"

#include <fmt/format.h>

#include "base/bounded_json.hpp"
#include "pane/core/app_core.hpp"
#include "pane/core/ipc_router.hpp"
#include "pane/core/transfer.hpp"

namespace pane {

namespace {

// Null when the body is not a JSON object (raw bytes, say) or lacks the key.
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
  // listen names the id `handler`, unlisten names it `eventId`; either must be an unsigned JSON
  // number, and the same id is echoed back as the answer.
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

// A large payload that the page posts through a transfer: checked as JSON as it comes, held once, and
// emitted as the text it is when the last piece is in.
class PostedPayload final : public TransferSink {
 public:
  PostedPayload(ApplicationHandle app, std::string command, std::string name, std::size_t size)
      : app_(std::move(app)), command_(std::move(command)), name_(std::move(name)), size_(size) {}
  std::expected<void, CommandError> write(std::string_view bytes) override {
    // Compared against the remaining room rather than as a sum: text_ never grows past size_, so
    // the subtraction cannot wrap.
    if (bytes.size() > size_ - text_.size()) return std::unexpected(invalid("more bytes than its `size`"));
    if (text_.empty()) text_.reserve(size_);  // once the bytes come: the text is never copied as it grows
    if (auto checked = checker_.feed(bytes); !checked) return std::unexpected(invalid(checked.error().message));
    text_.append(bytes);
    return {};
  }
  CommandResult finish() override {
    // A transfer that ends short is refused even when the JSON received so far is complete.
    if (text_.size() != size_) return std::unexpected(invalid("fewer bytes than its `size`"));
    if (auto checked = checker_.finish(); !checked) return std::unexpected(invalid(checked.error().message));
    if (auto emitted = app_.emit_event_text(name_, std::move(text_)); !emitted)
      return std::unexpected(CommandError{std::move(emitted.error().message)});
    return nlohmann::json();
  }

 private:
  CommandError invalid(std::string_view detail) const {
    return CommandError{fmt::format("invalid args `payload` for command `{}`: {}", command_, detail)};
  }
  ApplicationHandle app_;
  std::string command_, name_;
  std::size_t size_;
  std::string text_;
  base::BoundedJsonChecker checker_;
};

void emit(CommandCall& call) {
  auto name = event_name(call);
  if (!name) return;
  // A large payload comes next, as the bytes of its JSON text, `size` of them.
  auto transfer = read_optional_arg<bool>(call, "__transfer");
  if (!transfer) return call.responder.reject(std::move(transfer.error().message));
  // With `__transfer` true the call answers with a transfer bound to the calling document's
  // resources, and the emit itself happens later in PostedPayload::finish; a `size` above
  // CALL_SIZE_LIMIT is refused before any sink exists.
  if (transfer->value_or(false)) {
    auto size = read_required_arg<std::uint64_t>(call, "size");
    if (!size) return call.responder.reject(std::move(size.error().message));
    if (*size > CALL_SIZE_LIMIT) return call.responder.reject(call_too_large_text(call.command));
    return call.responder.answer(Answer(TransferAnswer{
        .document = call.resources(),
        .sink = std::make_shared<PostedPayload>(call.app, call.command, std::move(*name), *size)}));
  }
  // The payload leaves the arguments as its JSON text: the parsed value goes before the text is handed
  // on, so that a large payload is not held twice.
  std::string text = "null";
  if (auto* body = std::get_if<nlohmann::json>(&call.body); body && body->is_object()) {
    if (auto found = body->find("payload"); found != body->end()) {
      const nlohmann::json payload = std::move(*found);
      body->erase(found);
      // Compact text, with invalid UTF-8 in strings replaced instead of throwing; without a
      // `payload` key the emitted text stays null.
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
