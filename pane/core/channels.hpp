#pragma once
// Large text answers travel to the page in pieces: the answer is parked in a channel and the page's
// bridge script fetches it piece by piece with the channel-fetch command. That keeps the engine from
// copying the whole text several times at once and lets the main loop run between pieces. A pieced
// answer (command.hpp) is never held whole: each piece is made from its source as the page fetches it.
// Main thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pane/core/command.hpp"
#include "pane/core/runtime.hpp"

namespace pane {

class ChannelStore {
 public:
  // WebKit's reply costs grow faster than its size, and a reply now and then costs many times its usual
  // (measured on the main loop: a 1 MiB piece about 1.5 ms and up to 25 ms, a 256 KiB one 0.4 ms and up
  // to 11 ms, an 8 MiB one 100 ms and more), so pieces are small; the page keeps a few fetches on their
  // way, which keeps the whole transfer as fast as with larger pieces.
  static constexpr std::size_t PIECE_SIZE = 256 * 1024;

  struct Opened {
    std::uint64_t id;
    std::size_t pieces;
  };
  // Parks the text for the webview, cut into pieces that never split a UTF-8 sequence.
  Opened open(std::string webview, std::string text);
  // Parks the source for the webview; its pieces are made as they are taken.
  Opened open(std::string webview, std::shared_ptr<PieceSource> source);

  // What the page receives in place of a text answer over PIECE_SIZE or of a pieced answer: the
  // channel's marker, {"__PANE_CHANNEL__": id, "pieces": n}, by which its bridge script fetches the
  // pieces. Any other answer comes back as it is.
  Answer park(std::string webview, Answer answer);

  // A piece as it is taken: its text, or its source, which makes it (on a worker, in the channel's
  // sequence: one piece at a time, in order).
  struct Piece {
    std::string text;
    std::shared_ptr<PieceSource> source;
    std::size_t index = 0;
    Sequence sequence;
  };
  // The channel's next piece, for that webview only, or nothing; the channel closes with its last piece.
  std::optional<Piece> take_piece(std::string_view webview, std::uint64_t id);
  // Drops one channel (a piece of it failed), or the webview's channels (its document went).
  void close(std::uint64_t id);
  void close_all(std::string_view webview);

 private:
  struct Channel {
    std::string webview;
    std::string text;
    std::vector<std::size_t> ends;  // end offset of each piece of the text
    std::shared_ptr<PieceSource> source;
    std::size_t pieces = 0;
    std::size_t next = 0;
    Sequence sequence;
  };
  Opened add(Channel channel);

  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Channel> channels_;
};

}  // namespace pane
