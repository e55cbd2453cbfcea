#pragma once
// Large text answers travel to the page in pieces: the answer is parked in a channel and the page's
// bridge script fetches it piece by piece with the channel-fetch command. That keeps the engine from
// copying the whole text several times at once and lets the main loop run between pieces. Main thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pane {

class ChannelStore {
 public:
  static constexpr std::size_t PIECE_SIZE = 8 * 1024 * 1024;

  struct Opened {
    std::uint64_t id;
    std::size_t pieces;
  };
  // Parks the text for the webview, cut into pieces that never split a UTF-8 sequence.
  Opened open(std::string webview, std::string text);
  // The channel's next piece, for that webview only, or nothing; the channel closes with its last piece.
  std::optional<std::string> take_piece(std::string_view webview, std::uint64_t id);
  // Drops the webview's channels (its document went away).
  void close_all(std::string_view webview);

 private:
  struct Channel {
    std::string webview;
    std::string text;
    std::vector<std::size_t> ends;  // end offset of each piece
    std::size_t next = 0;
  };
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Channel> channels_;
};

}  // namespace pane
