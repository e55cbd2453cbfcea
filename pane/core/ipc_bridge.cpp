#include "pane/core/ipc_bridge.hpp"

#include <cstring>

#include <webkit2/webkit2.h>

#include "pane/core/app_core.hpp"
#include "pane/core/ipc_router.hpp"
#include "pane/core/webkit_ref.hpp"
#include "pane/core/webview.hpp"

namespace pane {

namespace {

constexpr std::size_t KEY_LENGTH = 20;

std::string to_string(JSCValue* value) {
  const base::GCharsPtr text(jsc_value_to_string(value));
  return text ? text.get() : "";
}

// Code points 0-255 back to the bytes they stand for; nothing when another code point occurs.
std::optional<RawBytes> bytes_from_binary_string(std::string_view utf8) {
  RawBytes bytes;
  bytes.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      bytes.push_back(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      bytes.push_back(static_cast<std::uint8_t>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
    } else {
      return std::nullopt;
    }
  }
  return bytes;
}

// The page posts either one string, key + command + '\n' + JSON text of the arguments, or an array
// [key, command, binary string] for a raw-bytes body.
std::optional<IpcRequest> read_message(JSCValue* value) {
  IpcRequest request;
  if (jsc_value_is_string(value)) {
    std::string text = to_string(value);
    if (text.size() < KEY_LENGTH) return std::nullopt;
    auto newline = text.find('\n', KEY_LENGTH);
    if (newline == std::string::npos) return std::nullopt;
    request.key = text.substr(0, KEY_LENGTH);
    request.command = text.substr(KEY_LENGTH, newline - KEY_LENGTH);
    std::string_view json_text = std::string_view(text).substr(newline + 1);
    if (json_text == "{}") {
      request.body = nlohmann::json::object();  // the common call without arguments
    } else {
      auto body = nlohmann::json::parse(json_text, nullptr, false);
      request.body = body.is_discarded() ? nlohmann::json() : std::move(body);
    }
    return request;
  }
  if (jsc_value_is_array(value)) {
    const auto element = [value](unsigned index) {
      return base::GRef<JSCValue>::adopt(jsc_value_object_get_property_at_index(value, index));
    };
    const auto key = element(0), command = element(1), bytes = element(2);
    bool shaped = jsc_value_is_string(key.get()) && jsc_value_is_string(command.get()) && jsc_value_is_string(bytes.get());
    if (shaped) {
      request.key = to_string(key.get());
      request.command = to_string(command.get());
      auto raw = bytes_from_binary_string(to_string(bytes.get()));
      shaped = raw.has_value();
      if (raw) request.body = std::move(*raw);
    }
    if (shaped) return request;
  }
  return std::nullopt;
}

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
  if (json.is_string()) return string_value(context, json.get<std::string>());
  if (json.is_null()) return JsValue::adopt(jsc_value_new_null(context));
  std::string dumped = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return JsValue::adopt(jsc_value_new_from_json(context, dumped.c_str()));
}

// Holds the reply until it is used; a responder dropped unanswered releases it.
struct PendingReply {
  base::GRef<JSCContext> context;
  base::GRef<WebKitScriptMessageReply> reply;
};

struct BridgeData {
  AppCore* core;
  Webview* webview;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<BridgeData*>(data);
  auto request = read_message(value);
  if (!request) {
    bridge->webview->hold_unanswered(reply);  // not a bridge message: no answer
    return TRUE;
  }

  request->window_label = bridge->webview->label();
  request->webview_label = bridge->webview->label();
  request->origin = bridge->webview->caller();

  auto pending = std::make_shared<PendingReply>(base::GRef<JSCContext>::retain(jsc_value_get_context(value)),
                                                base::GRef<WebKitScriptMessageReply>::retain(reply));
  Responder responder([pending, core = bridge->core, label = bridge->webview->label()](
                           std::variant<Answer, CommandError> outcome) {
    if (auto* error = std::get_if<CommandError>(&outcome)) {
      webkit_script_message_reply_return_error_message(pending->reply.get(), error->message.c_str());
      return;
    }
    if (auto* text = std::get_if<TextAnswer>(&std::get<Answer>(outcome));
        text && text->text.size() > ChannelStore::PIECE_SIZE) {
      // The page's bridge script sees the marker and fetches the text in pieces.
      auto channel = core->channels.open(label, std::move(text->text));
      outcome = Answer{nlohmann::json{{"__PANE_CHANNEL__", channel.id}, {"pieces", channel.pieces}}};
    }
    const auto result = answer_value(pending->context.get(), std::move(std::get<Answer>(outcome)));
    webkit_script_message_reply_return_value(pending->reply.get(), result.get());
  });
  if (route_ipc_request(*bridge->core, std::move(*request), std::move(responder)) == IpcOutcome::dropped)
    bridge->webview->hold_unanswered(reply);
  return TRUE;
}

}  // namespace

void install_ipc_bridge(AppCore& core, Webview& webview, WebKitUserContentManager* content) {
  std::string signal = "script-message-with-reply-received::" + std::string(IPC_HANDLER_NAME);
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_message),
                        base::UserData<BridgeData>::make({&core, &webview}), base::UserData<BridgeData>::destroy_closure,
                        GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(content, IPC_HANDLER_NAME.data(), nullptr);
}

}  // namespace pane
