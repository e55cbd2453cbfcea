#pragma once
// Large answers and large page data through the framework's own URL scheme instead of script messages.
// A command that has checked its call answers a transfer: bytes (or text) for the page to fetch, or a
// sink for bytes the page posts. The bridge turns it into a marker holding a one-time ticket, an
// unguessable URL under pane://transfer/ bound to the calling webview, its document and that
// document's origin; the page's bridge script fetches it and resolves the call's promise with a
// Uint8Array or a string, or posts its bytes to it. The bytes stream between the descriptor and the engine
// on the runtime's workers; the main loop only hands pieces on.
//
// An upload comes in pieces of at most the marker's `piece` bytes, one request each, because the
// engine hands a request's whole body to the main loop at once (100 MiB held it for about half a
// second). Each piece's answer is the next piece's marker under a new ticket; the last piece is posted to
// the address with "?last" and answered with the sink's answer.
//
// A ticket is used at most once and goes with its document (a load commit, the web process ending, the
// webview closing), after LIFETIME unused, and at exit. A request with no, an unknown, a used or an
// expired ticket, from another webview, another origin or with the wrong method is refused and
// changes nothing: the ticket stays as it was.
//
//   // worker, in the command's work (the table captured from call.resources() when the call came)
//   return pane::TransferAnswer{.document = table, .source = std::make_shared<MyFileSource>(std::move(fd), size)};
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "pane/core/command.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace pane {

class AppCore;

// The text before the ticket in a transfer URL.
inline constexpr std::string_view TRANSFER_URL_PREFIX = "pane://transfer/";

// Bytes for the page. The page receives exactly size() bytes or an error, never fewer bytes as if they
// were the whole answer.
class TransferSource {
 public:
  virtual ~TransferSource() = default;
  // Fixed when the answer is made.
  virtual std::uint64_t size() const = 0;
  // The page receives a string (the bytes must then be UTF-8) instead of a Uint8Array.
  virtual bool is_text() const { return false; }
  // Worker, one call at a time, in order: fills the front of `buffer`, giving how many bytes it wrote (0
  // at the end), or the text of what went wrong.
  virtual std::expected<std::size_t, std::string> read(std::span<char> buffer) = 0;
};

// Text held in memory, given to each reader from its start: one text can serve many webviews.
class SharedTextSource final : public TransferSource {
 public:
  explicit SharedTextSource(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
  std::uint64_t size() const override { return text_->size(); }
  bool is_text() const override { return true; }
  std::expected<std::size_t, std::string> read(std::span<char> buffer) override;

 private:
  std::shared_ptr<const std::string> text_;
  std::size_t at_ = 0;
};

// Bytes from the page, for a command that has already checked its call and opened what it writes to.
class TransferSink {
 public:
  virtual ~TransferSink() = default;
  // Worker, in order: the next bytes (every call at least one byte).
  virtual std::expected<void, CommandError> write(std::string_view bytes) = 0;
  // Worker, after the last bytes (also when there were none): the answer the page's promise gets.
  virtual CommandResult finish() = 0;
};

// Exactly one of source and sink.
struct Transfer {
  std::shared_ptr<TransferSource> source;
  std::shared_ptr<TransferSink> sink;
};

// A command answers TransferAnswer (command.hpp); `document` is the calling document's handle table
// (call.resources(), taken on the main thread when the call came): no ticket is issued once it is gone.

// The tickets waiting for their request. Toolkit-free; main thread.
class TransferTickets {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds LIFETIME{30};

  struct Refusal {
    unsigned status;
    std::string text;
  };

  // A new ticket (32 hex digits, 128 bits from the system's random source) for the webview's document
  // at `origin` (the serialised origin its requests carry).
  std::string issue(std::string webview, std::string origin, std::shared_ptr<ResourceTable> document,
                    Transfer transfer, Clock::time_point now);
  // The transfer of a request for `ticket` from that webview and origin with that method ("GET" for a
  // source, "POST" for a sink), which uses the ticket up; or why the request is refused, which leaves
  // the ticket as it was (an expired one goes).
  std::expected<Transfer, Refusal> take(std::string_view ticket, std::string_view webview, std::string_view origin,
                                        std::string_view method, Clock::time_point now);
  void document_gone(std::string_view webview);
  // Drops the tickets that were not used in time; true while some wait.
  bool expire(Clock::time_point now);
  void clear() { tickets_.clear(); }
  std::size_t size() const { return tickets_.size(); }

 private:
  struct Entry {
    std::string webview;
    std::string origin;
    std::shared_ptr<ResourceTable> document;
    Transfer transfer;
    Clock::time_point expires;
  };
  std::map<std::string, Entry, std::less<>> tickets_;
};

// The origin a document's requests carry in their Origin header: the URL Standard's serialisation, or
// scheme://host[:port] for the framework's own scheme (whose origin the URL Standard leaves opaque).
std::string request_origin_of(std::string_view document_url);

// What the page receives for a transfer answer: {"__PANE_TRANSFER__": url, "size": n, "text": bool} for a
// source, {"__PANE_TRANSFER__": url, "upload": true, "piece": n} for a sink. Null when the webview or the calling
// document has gone: nobody is left to receive it. Any other answer comes back as it is. Main thread.
Answer park_transfer(AppCore& core, std::string_view webview, Answer answer);

// A ticket for the webview's current document to fetch `source` with no call behind it (a large event
// payload): the marker as park_transfer gives it, or null when the webview has gone. Main thread.
nlohmann::json offer_transfer(AppCore& core, std::string_view webview, std::shared_ptr<TransferSource> source);

// Answers a request under pane://transfer/. Main thread.
void serve_transfer_request(AppCore& core, WebKitURISchemeRequest* request);

}  // namespace pane
