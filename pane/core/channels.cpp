/*
 * Keeps large answers for the page in numbered channels and hands them out one piece per fetch.
 * Ids come from a counter that starts at 1. park decides whether an answer needs a channel. open
 * either cuts a text into piece boundaries up front or records a source's piece count, and add
 * stores the result. take_piece then walks the channel's next index until the last piece erases
 * the channel, while close and close_all drop channels early.
 */
#include "pane/core/channels.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace pane {

ChannelStore::Opened ChannelStore::open(std::string webview, std::string text) {
  Channel channel{.webview = std::move(webview), .text = std::move(text)};
  std::size_t at = 0;
  while (at < channel.text.size()) {
    // A 600 KiB text gives ends at 256 KiB, 512 KiB and 600 KiB, which is three pieces, when no
    // UTF-8 sequence straddles those offsets.
    std::size_t end = std::min(at + PIECE_SIZE, channel.text.size());
    // Back off to the start of a UTF-8 sequence, so each piece is text of its own.
    while (end < channel.text.size() && end > at + 1 && base::is_utf8_continuation(static_cast<unsigned char>(channel.text[end])))
      --end;
    // The back-off stops one byte past `at`, so each piece keeps at least one byte and the loop
    // always moves on.
    channel.ends.push_back(end);
    at = end;
  }
  channel.pieces = channel.ends.size();
  return add(std::move(channel));
}

ChannelStore::Opened ChannelStore::open(std::string webview, std::shared_ptr<PieceSource> source) {
  const std::size_t pieces = source->pieces();
  return add(Channel{.webview = std::move(webview), .source = std::move(source), .pieces = pieces});
}

ChannelStore::Opened ChannelStore::add(Channel channel) {
  const std::uint64_t id = next_id_++;
  const std::size_t pieces = channel.pieces;
  // A channel without pieces has nothing to fetch: the page joins none into the empty text.
  if (pieces > 0) channels_.emplace(id, std::move(channel));
  return {id, pieces};
}

Answer ChannelStore::park(std::string webview, Answer answer) {
  std::optional<Opened> opened;
  if (auto* text = std::get_if<TextAnswer>(&answer); text && text->text.size() > PIECE_SIZE)
    opened = open(std::move(webview), std::move(text->text));
  else if (auto* pieced = std::get_if<PiecedAnswer>(&answer))
    opened = open(std::move(webview), std::move(pieced->source));
  if (!opened) return answer;
  return nlohmann::json{{"__PANE_CHANNEL__", opened->id}, {"pieces", opened->pieces}};
}

std::optional<ChannelStore::Piece> ChannelStore::take_piece(std::string_view webview, std::uint64_t id) {
  auto found = channels_.find(id);
  if (found == channels_.end() || found->second.webview != webview) return std::nullopt;
  Channel& channel = found->second;
  Piece piece{.source = channel.source, .index = channel.next, .sequence = channel.sequence};
  if (!channel.source) {
    // Piece n spans from the end of piece n-1 (0 for the first) to its own end; for a source the
    // text stays empty and a worker makes it.
    const std::size_t begin = channel.next == 0 ? 0 : channel.ends[channel.next - 1];
    piece.text = channel.text.substr(begin, channel.ends[channel.next] - begin);
  }
  // Taking the last piece erases the channel, so a later fetch of that id gets nothing.
  if (++channel.next == channel.pieces) channels_.erase(found);
  return piece;
}

void ChannelStore::close(std::uint64_t id) { channels_.erase(id); }

void ChannelStore::close_all(std::string_view webview) {
  std::erase_if(channels_, [webview](const auto& entry) { return entry.second.webview == webview; });
}

}  // namespace pane
