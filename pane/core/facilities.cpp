#include "pane/core/facilities.hpp"

#include "pane/core/app_core.hpp"
#include "pane/core/event_facility.hpp"
#include "pane/core/framework.hpp"
#include "pane/core/image.hpp"
#include "pane/core/menu.hpp"
#include "pane/core/path_facility.hpp"
#include "pane/core/window_facility.hpp"

namespace pane {

namespace {

// A part whose page commands are not offered yet: every command answers "Command {} not found".
class NamedFacility final : public Plugin {
 public:
  explicit NamedFacility(std::string_view name) : name_(name) {}
  std::string_view name() const override { return name_; }

 private:
  std::string_view name_;
};

// Application-level events (a back button, say) belong to other platforms: on Linux none ever fires, so
// a listener is only acknowledged, registering by its id and removing with null.
void acknowledge_listener(CommandCall& call, const char* id_key, bool answer_id) {
  auto event = read_required_arg<std::string>(call, "event");
  if (!event) return call.responder.reject(std::move(event.error().message));
  if (auto valid = check_event_name(*event); !valid) return call.responder.reject(std::move(valid.error().message));
  auto id = read_required_arg<std::uint64_t>(call, id_key);
  if (!id) return call.responder.reject(std::move(id.error().message));
  call.responder.resolve(answer_id ? nlohmann::json(*id) : nlohmann::json());
}

// The application's identity for pages.
class AppFacility final : public Plugin {
 public:
  AppFacility() {
    answers("name", [](const AppCore& core) { return nlohmann::json(core.context.package.name); });
    answers("version", [](const AppCore& core) { return nlohmann::json(core.context.package.version.to_string()); });
    answers("identifier", [](const AppCore& core) { return nlohmann::json(core.context.config.identifier); });
    answers("pane_version", [](const AppCore&) { return nlohmann::json(FRAMEWORK_VERSION); });
    answers("bundle_type", [](const AppCore&) { return nlohmann::json(); });
    answers("supports_multiple_windows", [](const AppCore&) { return nlohmann::json(true); });
    add_command("register_listener", [](CommandCall& call) { acknowledge_listener(call, "handler", true); });
    add_command("remove_listener", [](CommandCall& call) { acknowledge_listener(call, "channelId", false); });
  }
  std::string_view name() const override { return "app"; }

 private:
  void answers(std::string command, nlohmann::json (*value)(const AppCore&)) {
    add_command(std::move(command), [value](CommandCall& call) { call.responder.resolve(value(call.app.core())); });
  }
};

// Page-owned handles: the page closes one it no longer needs.
class ResourcesFacility final : public Plugin {
 public:
  ResourcesFacility() {
    add_command("close", [](CommandCall& call) {
      auto rid = read_required_arg<std::uint64_t>(call, "rid");
      if (!rid) return call.responder.reject(std::move(rid.error().message));
      if (auto closed = call.resources()->close(*rid); !closed) return call.responder.reject(std::move(closed.error().message));
      call.responder.resolve(nullptr);
    });
  }
  std::string_view name() const override { return "resources"; }
};

// The channel facility: the page's bridge script fetches a large answer piece by piece.
class ChannelFacility final : public Plugin {
 public:
  ChannelFacility() {
    add_command("fetch", [](CommandCall& call) {
      const auto* body = std::get_if<nlohmann::json>(&call.body);
      std::optional<ChannelStore::Piece> piece;
      std::uint64_t id = 0;
      if (body && body->is_object() && body->value("id", nlohmann::json()).is_number_unsigned()) {
        id = (*body)["id"].get<std::uint64_t>();
        piece = call.app.core().channels.take_piece(call.webview_label, id);
      }
      if (!piece) return call.responder.reject("channel data not found");
      if (!piece->source) return call.responder.resolve_text(std::move(piece->text));
      run_blocking(
          piece->sequence, call.app.runtime(),
          [source = std::move(piece->source), index = piece->index]() mutable -> CommandResult {
            auto text = source->piece(index);
            source.reset();  // before the answer: a channel dropped on the main loop lets go of it there
            if (!text) return std::unexpected(std::move(text.error()));
            return TextAnswer{std::move(*text)};
          },
          [responder = call.responder, app = call.app, id](CommandResult result) mutable {
            // After a failed piece the rest is worth nothing: the source goes now, not with the document.
            if (!result) app.core().channels.close(id);
            responder.answer(std::move(result));
          });
    });
  }
  std::string_view name() const override { return "__pane__"; }
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> make_facilities() {
  std::vector<std::unique_ptr<Plugin>> facilities;
  facilities.push_back(make_path_facility());
  facilities.push_back(make_event_facility());
  facilities.push_back(make_window_facility());
  facilities.push_back(make_webview_facility());
  facilities.push_back(std::make_unique<AppFacility>());
  facilities.push_back(std::make_unique<ResourcesFacility>());
  facilities.push_back(make_image_facility());
  facilities.push_back(make_menu_facility());
  facilities.push_back(std::make_unique<ChannelFacility>());
  return facilities;
}

}  // namespace pane
