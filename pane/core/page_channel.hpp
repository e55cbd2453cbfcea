#pragma once
// A channel of a call: the page hands a command a callback, turned into a number by
// window.__PANE__.core.transformCallback(fn), and the shell sends that callback JSON messages until
// the channel is dropped or the page's document goes (a reload or a navigation), whichever comes first.
// Messages arrive in the order they were sent.
//
//   auto channel = pane::PageChannel::from_argument(call, "onEvent");   // main thread, in the command
//   if (!channel) return call.responder.reject(channel.error().message);
//   ... later, any thread:
//   channel->send({{"kind", "create"}});
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pane/core/command.hpp"

namespace pane {

class PageChannel {
 public:
  // The channel to the callback whose id the call's argument `key` holds (a u32, as transformCallback
  // gives it); the invalid-args text when the argument is missing or not such a number. Main thread.
  static std::expected<PageChannel, CommandError> from_argument(const CommandCall& call, std::string_view key);

  // Any thread. Queues the message for the page; false when the document that made the channel has
  // gone, and then nothing is sent. The page's callback receives the message as a value.
  bool send(const nlohmann::json& message) const;
  // Any thread. False once the document that made the channel has gone.
  bool is_open() const;
  std::uint32_t id() const { return id_; }

 private:
  PageChannel(ApplicationHandle app, std::string webview, std::uint32_t id, std::shared_ptr<ResourceTable> document)
      : app_(std::move(app)), webview_(std::move(webview)), id_(id), document_(std::move(document)) {}

  ApplicationHandle app_;
  std::string webview_;
  std::uint32_t id_;
  // The calling document's handle table stands for the document: it is retired when the document goes.
  std::shared_ptr<ResourceTable> document_;
};

// The script that hands one message to the page's callback `id`; the message travels as JSON text and
// is parsed in the page.
std::string page_channel_script(std::uint32_t id, const nlohmann::json& message);

}  // namespace pane
