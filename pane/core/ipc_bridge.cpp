#include "pane/core/ipc_bridge.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "base/gref.hpp"
#include "pane/core/app_core.hpp"
#include "pane/core/ipc_router.hpp"
#include "pane/core/transfer.hpp"
#include "pane/core/webkit_ref.hpp"
#include "pane/core/webview.hpp"

namespace pane {

namespace {

// A string value's UTF-8 text, embedded NULs included, held where the engine put it.
class Utf8Text {
 public:
  explicit Utf8Text(JSCValue* value) {
    if (jsc_value_is_string(value)) bytes_ = base::GRef<GBytes>::adopt(jsc_value_to_string_as_bytes(value));
  }
  explicit operator bool() const { return static_cast<bool>(bytes_); }
  void release() { bytes_.reset(); }
  std::string_view view() const {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes_.get(), &size));
    return data ? std::string_view(data, size) : std::string_view();
  }

 private:
  base::GRef<GBytes> bytes_;
};

using JsValue = base::GRef<JSCValue>;

JsValue string_value(JSCContext* context, std::string text) {
  // Short texts are copied; long ones are handed over without a copy.
  if (text.size() < 4096 && text.find('\0') == std::string::npos)
    return JsValue::adopt(jsc_value_new_string(context, text.c_str()));
  gpointer owned = base::UserData<std::string>::make(std::move(text));
  const auto& held = base::UserData<std::string>::of(owned);
  auto bytes = base::GRef<GBytes>::adopt(
      g_bytes_new_with_free_func(held.data(), held.size(), base::UserData<std::string>::destroy, owned));
  return JsValue::adopt(jsc_value_new_string_from_bytes(context, bytes.get()));
}

JsValue answer_value(JSCContext* context, Answer answer) {
  if (auto* text = std::get_if<TextAnswer>(&answer)) return string_value(context, std::move(text->text));
  auto& json = std::get<nlohmann::json>(answer);
  if (json.is_string()) return string_value(context, std::move(json.get_ref<std::string&>()));
  if (json.is_null()) return JsValue::adopt(jsc_value_new_null(context));
  std::string dumped = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return JsValue::adopt(jsc_value_new_from_json(context, dumped.c_str()));
}

void reject_now(WebKitScriptMessageReply* reply, const std::string& message) {
  webkit_script_message_reply_return_error_message(reply, message.c_str());
}

struct BridgeData {
  AppCore* core;
  Webview* webview;
  // WebKit makes a new script context for each message unless the last one is still held, and making
  // and dropping it costs more than the rest of a call's checks and dispatch.
  base::GRef<JSCContext> context;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<BridgeData*>(data);
  if (JSCContext* context = jsc_value_get_context(value); context != bridge->context.get())
    bridge->context = base::GRef<JSCContext>::retain(context);
  // Not a bridge message, or not the key: no answer at all, and nothing but the key is read before.
  Utf8Text text(value);
  const std::string& key = bridge->core->ipc_key;
  if (!text || !ipc_key_matches(key, text.view().substr(0, key.size()))) {
    bridge->webview->hold_unanswered(reply);
    return TRUE;
  }

  IpcRequest request;
  {
    std::string_view rest = text.view().substr(key.size());
    const auto newline = rest.find('\n');
    auto head = newline == std::string_view::npos ? std::expected<IpcHead, std::string>(std::unexpect, MALFORMED_CALL)
                                                  : read_ipc_head(rest.substr(0, newline));
    if (!head) {
      reject_now(reply, head.error());
      return TRUE;
    }
    auto body = read_ipc_body(*head, rest.substr(newline + 1));
    if (!body) {
      reject_now(reply, body.error());
      return TRUE;
    }
    request.key = key;
    request.command = std::move(head->command);
    request.body = std::move(*body);
  }
  text.release();  // read: a large call's text is not held beside its arguments while the command runs
  request.window_label = bridge->webview->label();
  request.webview_label = bridge->webview->label();
  request.origin = bridge->webview->caller();

  // The responder holds the reply until it is used; one dropped unanswered releases it.
  Responder responder([context = base::GRef<JSCContext>::retain(jsc_value_get_context(value)),
                       held = base::GRef<WebKitScriptMessageReply>::retain(reply), core = bridge->core,
                       label = bridge->webview->label()](std::variant<Answer, CommandError> outcome) {
    if (auto* error = std::get_if<CommandError>(&outcome)) {
      reject_now(held.get(), error->message);
      return;
    }
    // A large or pieced text becomes a marker: the page's bridge script fetches the text in pieces.
    // A transfer becomes a ticket's marker: the page's bridge script fetches the bytes or posts its own.
    Answer answer = park_transfer(*core, label, core->channels.park(label, std::move(std::get<Answer>(outcome))));
    const auto result = answer_value(context.get(), std::move(answer));
    webkit_script_message_reply_return_value(held.get(), result.get());
  });
  if (route_ipc_request(*bridge->core, std::move(request), std::move(responder)) == IpcOutcome::dropped)
    bridge->webview->hold_unanswered(reply);
  return TRUE;
}

}  // namespace

void install_ipc_bridge(AppCore& core, Webview& webview, WebKitUserContentManager* content) {
  const std::string& name = core.ipc_handler_name;
  std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_message),
                        base::UserData<BridgeData>::make({&core, &webview, nullptr}),
                        base::UserData<BridgeData>::destroy_closure, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(), nullptr);
}

}  // namespace pane
