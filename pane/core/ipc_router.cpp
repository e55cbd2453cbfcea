#include "pane/core/ipc_router.hpp"

#include <fmt/format.h>

#include "pane/core/app_core.hpp"

namespace pane {

bool ipc_key_matches(std::string_view expected, std::string_view given) {
  if (expected.size() != given.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
  return difference == 0;
}

std::shared_ptr<const RequestOrigin> caller_origin(const AppCore& core, const std::string& document_url) {
  if (auto url = base::Url::parse(document_url))
    return std::make_shared<const RequestOrigin>(classify_request_origin(*url, core.local_origin_rules));
  return std::make_shared<const RequestOrigin>(RemoteCaller{base::Url{}});
}

IpcOutcome route_ipc_request(AppCore& core, IpcRequest request, Responder responder) {
  if (!ipc_key_matches(core.ipc_key, request.key)) return IpcOutcome::dropped;

  static const RequestOrigin unknown_caller = RemoteCaller{base::Url{}};
  auto grants = decide_call(core.context.access, core.authority_lock, request.command, request.window_label,
                            request.webview_label, request.origin ? *request.origin : unknown_caller);
  if (!grants) {
    responder.reject(std::move(grants.error().message));
    return IpcOutcome::answered_or_pending;
  }

  CommandCall call{.command = {},
                   .body = std::move(request.body),
                   .app = ApplicationHandle(core.shared_from_this()),
                   .window_label = std::move(request.window_label),
                   .webview_label = std::move(request.webview_label),
                   .grants = std::move(*grants),
                   .responder = responder};

  constexpr std::string_view plugin_prefix = "plugin:";
  std::string_view key = request.command;
  if (key.starts_with(plugin_prefix)) {
    std::string_view rest = key.substr(plugin_prefix.size());
    auto bar = rest.find('|');
    std::string_view plugin_name = rest.substr(0, bar);
    std::string_view command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
    Plugin* plugin = core.find_plugin(plugin_name);
    if (!plugin) {
      responder.reject(fmt::format("plugin {} not found", plugin_name));
      return IpcOutcome::answered_or_pending;
    }
    call.command = std::string(command);
    if (!plugin->handle_command(call)) responder.reject(fmt::format("Command {} not found", command));
    return IpcOutcome::answered_or_pending;
  }

  call.command = request.command;
  if (!core.dispatcher || !core.dispatcher(call)) responder.reject(fmt::format("Command {} not found", key));
  return IpcOutcome::answered_or_pending;
}

}  // namespace pane
