#pragma once
// One page call as handlers see it, and its one-shot answer channel.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "pane/core/acl.hpp"
#include "pane/core/app.hpp"
#include "pane/core/main_thread.hpp"
#include "pane/core/resources.hpp"

namespace pane {

class Sequence;

// The text that rejects the page's promise.
struct CommandError {
  std::string message;
};

// The body of a call: JSON (normally an object of arguments) or raw bytes.
using RawBytes = std::vector<std::uint8_t>;
using InvokeBody = std::variant<nlohmann::json, RawBytes>;

// A successful answer. A text answer is kept as a string so that large texts reach the page without
// passing through a JSON writer; any other value is JSON.
struct TextAnswer {
  std::string text;
};

// A long text made piece by piece as the page fetches it (the Base64 of a large file), so that the
// whole text is never held at once. The page still receives one string.
class PieceSource {
 public:
  virtual ~PieceSource() = default;
  // How many pieces there are, fixed when the answer is made.
  virtual std::size_t pieces() const = 0;
  // Piece `index` (0, 1, ... in turn, one at a time), valid UTF-8 of at most ChannelStore::PIECE_SIZE
  // bytes; or the text that rejects the page's call, which then gets none of the text. Worker thread.
  virtual std::expected<std::string, CommandError> piece(std::size_t index) = 0;
};
struct PiecedAnswer {
  std::shared_ptr<PieceSource> source;
};

// Bytes or text for the page to fetch, or a sink for bytes the page posts, through a one-time ticket
// (transfer.hpp).
class TransferSource;
class TransferSink;
struct TransferAnswer {
  std::shared_ptr<ResourceTable> document;  // the calling document's (call.resources())
  std::shared_ptr<TransferSource> source;
  std::shared_ptr<TransferSink> sink;
};

using Answer = std::variant<nlohmann::json, TextAnswer, PiecedAnswer, TransferAnswer>;
// What a command's work comes to: an answer, or the text that rejects the call.
using CommandResult = std::expected<Answer, CommandError>;

// Answers a call exactly once; later answers are ignored. Must be used on the main thread.
class Responder {
 public:
  using Sink = std::function<void(std::variant<Answer, CommandError>)>;
  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::make_shared<Sink>(std::move(sink))) {}

  void resolve(nlohmann::json value) { send(Answer{std::move(value)}); }
  void resolve_text(std::string text) { send(Answer{TextAnswer{std::move(text)}}); }
  void reject(std::string message) { send(CommandError{std::move(message)}); }
  void answer(CommandResult result) {
    if (result)
      send(std::move(*result));
    else
      send(std::move(result.error()));
  }
  bool answered() const { return !sink_ || !*sink_; }

 private:
  void send(std::variant<Answer, CommandError> outcome) {
    assert_main_thread("Responder");
    if (!sink_ || !*sink_) return;
    auto sink = std::move(*sink_);
    *sink_ = nullptr;
    sink(std::move(outcome));
  }
  std::shared_ptr<Sink> sink_;
};

struct CommandCall {
  std::string command;  // the command name, as the page wrote it (for a plug-in: the part after '|')
  InvokeBody body;
  ApplicationHandle app;  // of the calling webview's application
  std::string window_label;
  std::string webview_label;
  std::vector<GrantEntry> grants;  // the entries that admitted the call
  Responder responder;

  // The calling webview's page-owned handles (resources.hpp). Any thread.
  std::shared_ptr<ResourceTable> resources() const;

  // For a command that reads files, starts programs or waits on D-Bus: runs `work` on a runtime worker
  // and answers the call on the main loop with what it returns. The command returns at once; `work`
  // must own what it uses (copy the arguments in; the call itself is gone by then).
  //
  //   call.answer_blocking([path = *path]() -> pane::CommandResult {
  //     auto text = read_as_base64(path);
  //     if (!text) return std::unexpected(pane::CommandError{fmt::format("read {}: {}", path, text.error().message)});
  //     return pane::TextAnswer{std::move(*text)};
  //   });
  // With a sequence, the work keeps its place in it: calls on one shared record run in call order, one
  // at a time.
  void answer_blocking(std::move_only_function<CommandResult()> work, Sequence* sequence = nullptr) const;
};

// Argument readers for a JSON body whose members are the arguments (keys in camelCase). Their errors are
// the texts the page receives: "invalid args `{key}` for command `{command}`: {detail}", the detail worded
// as the classic JSON deserialiser words it ("command {} missing required key {}", "invalid type: integer
// `5`, expected a string", "invalid value: integer `-1`, expected u64", and for a raw-bytes body "command {}
// expected a value for key {} but the IPC call used a bytes payload"). A body that is JSON but not an
// object has none of the keys. Optional: an absent key or JSON null gives nothing.
//
// T is one of: std::string, bool, std::int64_t, std::uint64_t, std::uint32_t, std::int32_t, double,
// std::vector<std::string>, std::vector<std::uint8_t> (bytes as an array of numbers 0-255), nlohmann::json
// (any value; null counts as a value for the required form).
template <class T>
std::expected<T, CommandError> read_required_arg(const CommandCall& call, std::string_view key);
template <class T>
std::expected<std::optional<T>, CommandError> read_optional_arg(const CommandCall& call, std::string_view key);

// The readers' detail for a value of another type, e.g. "invalid type: integer `5`, expected a string".
std::string invalid_type_detail(const nlohmann::json& value, std::string_view expected);

// The invalid-args text for `key` with a detail of the caller's own (a value of the right type that is
// still not acceptable, e.g. an unknown base folder name).
CommandError invalid_args(const CommandCall& call, std::string_view key, std::string_view detail);

inline std::expected<std::optional<std::string>, CommandError> read_optional_string_arg(const CommandCall& call,
                                                                                        std::string_view key) {
  return read_optional_arg<std::string>(call, key);
}
inline std::expected<std::string, CommandError> read_required_string_arg(const CommandCall& call,
                                                                         std::string_view key) {
  return read_required_arg<std::string>(call, key);
}

}  // namespace pane
