#include "pane/core/facilities.hpp"

#include "pane/core/app_core.hpp"
#include "pane/core/event_facility.hpp"
#include "pane/core/menu.hpp"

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

// The application's identity for pages.
class AppFacility final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  bool handle_command(CommandCall& call) override {
    const auto& config = call.app.core().context.config;
    const auto& package = call.app.core().context.package;
    if (call.command == "name") return answer(call, package.name);
    if (call.command == "version") return answer(call, package.version.to_string());
    if (call.command == "identifier") return answer(call, config.identifier);
    if (call.command == "pane_version") return answer(call, "0.1.0");
    if (call.command == "bundle_type") return answer(call, nullptr);
    if (call.command == "supports_multiple_windows") return answer(call, true);
    return false;
  }

 private:
  static bool answer(CommandCall& call, nlohmann::json value) {
    call.responder.resolve(std::move(value));
    return true;
  }
};

// The channel facility: the page's bridge script fetches a large answer piece by piece.
class ChannelFacility final : public Plugin {
 public:
  std::string_view name() const override { return "__pane__"; }
  bool handle_command(CommandCall& call) override {
    if (call.command != "fetch") return false;
    const auto* body = std::get_if<nlohmann::json>(&call.body);
    std::optional<std::string> piece;
    if (body && body->is_object() && body->value("id", nlohmann::json()).is_number_unsigned())
      piece = call.app.core().channels.take_piece(call.webview_label, (*body)["id"].get<std::uint64_t>());
    if (piece)
      call.responder.resolve_text(std::move(*piece));
    else
      call.responder.reject("channel data not found");
    return true;
  }
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> make_facilities() {
  std::vector<std::unique_ptr<Plugin>> facilities;
  facilities.push_back(std::make_unique<NamedFacility>("path"));
  facilities.push_back(make_event_facility());
  facilities.push_back(std::make_unique<NamedFacility>("window"));
  facilities.push_back(std::make_unique<NamedFacility>("webview"));
  facilities.push_back(std::make_unique<AppFacility>());
  facilities.push_back(std::make_unique<NamedFacility>("resources"));
  facilities.push_back(std::make_unique<NamedFacility>("image"));
  facilities.push_back(make_menu_facility());
  facilities.push_back(std::make_unique<ChannelFacility>());
  return facilities;
}

}  // namespace pane
