#include "pane/core/channels.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace pane {

ChannelStore::Opened ChannelStore::open(std::string webview, std::string text) {
  Channel channel{std::move(webview), std::move(text), {}, 0};
  std::size_t at = 0;
  while (at < channel.text.size()) {
    std::size_t end = std::min(at + PIECE_SIZE, channel.text.size());
    // Back off to the start of a UTF-8 sequence, so each piece is text of its own.
    while (end < channel.text.size() && end > at + 1 && base::is_utf8_continuation(static_cast<unsigned char>(channel.text[end])))
      --end;
    channel.ends.push_back(end);
    at = end;
  }
  std::uint64_t id = next_id_++;
  std::size_t pieces = channel.ends.size();
  channels_.emplace(id, std::move(channel));
  return {id, pieces};
}

std::optional<std::string> ChannelStore::take_piece(std::string_view webview, std::uint64_t id) {
  auto found = channels_.find(id);
  if (found == channels_.end() || found->second.webview != webview) return std::nullopt;
  Channel& channel = found->second;
  std::size_t begin = channel.next == 0 ? 0 : channel.ends[channel.next - 1];
  std::string piece = channel.text.substr(begin, channel.ends[channel.next] - begin);
  if (++channel.next == channel.ends.size()) channels_.erase(found);
  return piece;
}

void ChannelStore::close_all(std::string_view webview) {
  std::erase_if(channels_, [webview](const auto& entry) { return entry.second.webview == webview; });
}

}  // namespace pane
