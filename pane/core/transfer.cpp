/*
 * Moves large command payloads between pages and commands outside the message path. A command's
 * TransferAnswer, or offer_transfer, parks a source or sink under a one-time ticket in
 * core.transfers and hands the page a marker naming a URL under TRANSFER_URL_PREFIX;
 * serve_transfer_request later takes the ticket back after checking webview, origin and method.
 * Downloads stream through a ReadPump that reads pieces on workers behind a custom GInputStream;
 * uploads arrive as one POST per piece, each non-last piece answered by a marker with a fresh
 * ticket. A timer sweep drops expired tickets while any remain.
 */
#include "pane/core/transfer.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/gref.hpp"
#include "base/url.hpp"
#include "pane/core/app_core.hpp"
#include "pane/core/builder.hpp"
#include "pane/core/ipc_router.hpp"
#include "pane/core/webkit_ref.hpp"
#include "pane/core/webview.hpp"

namespace pane {

// ---- the tickets ----

std::string TransferTickets::issue(std::string webview, std::string origin, std::shared_ptr<ResourceTable> document,
                                   Transfer transfer, Clock::time_point now) {
  // Each random byte becomes two lowercase hex digits, high nibble first, so byte 0xa3 gives "a3";
  // the loop draws again when the ticket already exists, so live tickets never collide.
  static constexpr char hex[] = "0123456789abcdef";
  std::string ticket;
  do {
    ticket.clear();
    for (auto byte : random_bytes()) ticket.append({hex[byte >> 4], hex[byte & 15]});
  } while (tickets_.contains(ticket));
  // The entry keeps the document's resource table so that a ticket whose page has been retired can
  // be refused in take.
  tickets_.emplace(ticket, Entry{std::move(webview), std::move(origin), std::move(document), std::move(transfer),
                                 now + LIFETIME});
  return ticket;
}

// Checks run in order: unknown or another webview's ticket, then expiry or retired document, then
// origin, then method. Only expiry, retirement and success erase the entry, so a request from the
// wrong origin or with the wrong method leaves the ticket usable by the right one. On success the
// transfer is moved out and the ticket erased, so each ticket serves one request.
std::expected<Transfer, TransferTickets::Refusal> TransferTickets::take(std::string_view ticket,
                                                                        std::string_view webview,
                                                                        std::string_view origin,
                                                                        std::string_view method,
                                                                        Clock::time_point now) {
  auto found = tickets_.find(ticket);
  // Another webview's ticket is as unknown to this one as a guessed one.
  if (found == tickets_.end() || found->second.webview != webview)
    return std::unexpected(Refusal{404, "no such transfer: the ticket is unknown, used or expired"});
  Entry& entry = found->second;
  if (entry.expires <= now || entry.document->retired()) {
    tickets_.erase(found);
    return std::unexpected(Refusal{404, "no such transfer: the ticket is unknown, used or expired"});
  }
  if (entry.origin != origin)
    return std::unexpected(Refusal{403, "the transfer belongs to another origin"});
  // A download (source set) is fetched with GET, an upload (sink) is sent with POST.
  const std::string_view wanted = entry.transfer.source ? "GET" : "POST";
  if (method != wanted)
    return std::unexpected(Refusal{405, fmt::format("the transfer takes {} requests only", wanted)});
  Transfer transfer = std::move(entry.transfer);
  tickets_.erase(found);
  return transfer;
}

// Drops every ticket of the webview, whatever its expiry.
void TransferTickets::document_gone(std::string_view webview) {
  std::erase_if(tickets_, [webview](const auto& entry) { return entry.second.webview == webview; });
}

// The return value tells sweep_later's timer whether to keep running.
bool TransferTickets::expire(Clock::time_point now) {
  std::erase_if(tickets_, [now](const auto& entry) { return entry.second.expires <= now; });
  return !tickets_.empty();
}

std::string request_origin_of(std::string_view document_url) {
  auto url = base::Url::parse(document_url);
  if (!url) return {};
  std::string origin = url->origin();
  if (origin != "null") return origin;
  if (url->hostname().empty()) return origin;
  origin = fmt::format("{}://{}", url->scheme(), url->hostname());
  if (!url->port().empty()) origin += ":" + std::string(url->port());
  return origin;
}

namespace {

// Bytes move between the engine and the workers in pieces of this size, and a download reads at most
// this far ahead of what the engine has taken.
constexpr std::size_t PIECE = 1024 * 1024;
// At most four pieces (4 MiB) wait in a pump before it stops reading; since fill checks before it
// reads, the buffer can pass this by less than one piece.
constexpr std::size_t READ_AHEAD = 4 * PIECE;

const Webview* webview_by_label(const AppCore& core, std::string_view label) {
  auto found = core.webviews.find(label);
  return found == core.webviews.end() ? nullptr : found->second.get();
}

// At most one sweep timer runs per core, guarded by transfer_sweep_scheduled. Every five seconds
// it expires tickets and keeps running while any remain; once none remain it clears the flag, so
// the next issue starts a new timer. The timer holds only a weak pointer, freed by the destroy
// notify, so it does not keep the core alive and stops once the core is gone.
void sweep_later(AppCore& core) {
  if (std::exchange(core.transfer_sweep_scheduled, true)) return;
  auto weak = new std::weak_ptr<AppCore>(core.weak_from_this());
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, 5,
      [](gpointer data) -> gboolean {
        auto core = static_cast<std::weak_ptr<AppCore>*>(data)->lock();
        if (!core) return G_SOURCE_REMOVE;
        if (core->transfers.expire(TransferTickets::Clock::now())) return G_SOURCE_CONTINUE;
        core->transfer_sweep_scheduled = false;
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<AppCore>*>(data); });
}

// ---- a download: the source's bytes as a GInputStream that the engine reads on the main loop ----

class ReadPump : public std::enable_shared_from_this<ReadPump> {
 public:
  // Bridges a blocking TransferSource to the engine's asynchronous reads: pieces are read on
  // workers through run_blocking, one at a time, into a queue of chunks, and each engine read
  // waits in waiting_ until serve can answer it with bytes, an error or the end. size_ is taken
  // once; the pump delivers exactly that many bytes or fails.
  ReadPump(std::weak_ptr<AppCore> core, std::shared_ptr<TransferSource> source, std::shared_ptr<ResourceTable> document)
      : core_(std::move(core)), source_(std::move(source)), document_(std::move(document)), size_(source_->size()) {}

  // Main thread: answers the engine's read at once when bytes are there, otherwise when they come.
  void read(base::GRef<GTask> task, char* buffer, std::size_t count) {
    const auto keep = shared_from_this();  // the engine may let the stream go in the task's callback
    // Only one read may wait at a time; a second concurrent read fails with G_IO_ERROR_PENDING and
    // leaves the first waiting.
    if (waiting_) {
      g_task_return_new_error(task.get(), G_IO_ERROR, G_IO_ERROR_PENDING, "a read is already pending");
      return;
    }
    waiting_ = std::move(task);
    waiting_buffer_ = buffer;
    waiting_count_ = count;
    // serve answers at once if bytes, an error or the end are ready; fill then tops up the
    // read-ahead, which may have room again after serve drained chunks.
    serve();
    fill();
  }

  // Drops buffered bytes and fails any waiting read; a worker read under way still completes, but
  // filled returns early on closed_, and fill starts no new one.
  void close() {
    closed_ = true;
    chunks_.clear();
    buffered_ = 0;
    if (auto task = std::exchange(waiting_, nullptr))
      g_task_return_new_error(task.get(), G_IO_ERROR, G_IO_ERROR_CLOSED, "the transfer was closed");
  }

 private:
  // A worker's result: the bytes of one piece, or the error that ends the transfer.
  struct Filled {
    std::string bytes;
    std::optional<std::string> error;
  };

  // The task is let go before it returns: its callback may ask for the next read at once.
  void serve() {
    if (!waiting_) return;
    // Cancellation is checked first, so a cancelled read fails even while bytes are buffered.
    if (g_cancellable_is_cancelled(g_task_get_cancellable(waiting_.get()))) {
      const auto task = std::exchange(waiting_, nullptr);
      g_task_return_error_if_cancelled(task.get());
    } else if (buffered_ > 0) {
      // Copies across chunks until the engine's buffer is full or the queue is empty;
      // front_offset_ marks how much of the front chunk is consumed, e.g. a 1 MiB chunk read with
      // count 65536 leaves front_offset_ at 65536 and the chunk in place.
      std::size_t given = 0;
      while (given < waiting_count_ && !chunks_.empty()) {
        std::string& front = chunks_.front();
        const std::size_t n = std::min(waiting_count_ - given, front.size() - front_offset_);
        std::copy_n(front.data() + front_offset_, n, waiting_buffer_ + given);
        given += n;
        front_offset_ += n;
        if (front_offset_ == front.size()) {
          chunks_.pop_front();
          front_offset_ = 0;
        }
      }
      buffered_ -= given;
      const auto task = std::exchange(waiting_, nullptr);
      g_task_return_int(task.get(), static_cast<gssize>(given));
    } else if (error_) {
      const auto task = std::exchange(waiting_, nullptr);
      g_task_return_new_error(task.get(), G_IO_ERROR, G_IO_ERROR_FAILED, "%s", error_->c_str());
    } else if (ended_) {
      const auto task = std::exchange(waiting_, nullptr);
      g_task_return_int(task.get(), 0);
    }
  }

  // Main thread: one piece at a time is read on a worker, while fewer than READ_AHEAD bytes wait.
  void fill() {
    // Returns while a worker read runs, after the end, an error or close, or when the read-ahead
    // is full; filled calls fill again, so reading resumes as the engine drains the queue.
    if (filling_ || ended_ || error_ || closed_ || buffered_ >= READ_AHEAD) return;
    auto core = core_.lock();
    if (!core) return;
    filling_ = true;
    // want is the smaller of a piece and what the source still owes: a 2.5 MiB source reads 1 MiB,
    // 1 MiB, then 0.5 MiB with last true. A zero-size source does one worker step that only probes
    // for extra bytes, then ends.
    const std::uint64_t left = size_ - produced_;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, PIECE));
    run_blocking(
        core->runtime,
        [source = source_, document = document_, want, last = left == want, produced = produced_,
         size = size_]() -> Filled {
          Filled filled;
          // A retired document ends the transfer before any read.
          if (document->retired()) {
            filled.error = "the page went away";
            return filled;
          }
          filled.bytes.resize(want);
          std::size_t at = 0;
          while (at < want) {
            auto got = source->read(std::span<char>(filled.bytes.data() + at, want - at));
            if (!got) {
              filled.error = std::move(got.error());
              return filled;
            }
            // A zero read means the source ran out early; the check after the loop turns that into
            // an error naming the total bytes delivered.
            if (*got == 0) break;
            at += *got;
          }
          if (at < want) {
            filled.error = fmt::format("the answer ended after {} of its {} bytes", produced + at, size);
          } else if (last) {
            // The source must end where it said: more bytes would make what was sent a part only.
            char probe;
            auto more = source->read(std::span<char>(&probe, 1));
            if (!more)
              filled.error = std::move(more.error());
            else if (*more != 0)
              filled.error = fmt::format("the answer came to more than its {} bytes", size);
          }
          return filled;
        },
        [self = shared_from_this()](Filled filled) { self->filled(std::move(filled)); });
  }

  // Runs on the main thread with the worker's result. filling_ is cleared first so the fill at the
  // end may start the next piece; after close nothing is kept. ended_ is set only when the
  // produced count reaches the declared size, and bytes of a failed piece are discarded.
  void filled(Filled filled) {
    filling_ = false;
    if (closed_) return;
    if (filled.error) {
      error_ = std::move(filled.error);
    } else {
      produced_ += filled.bytes.size();
      buffered_ += filled.bytes.size();
      if (!filled.bytes.empty()) chunks_.push_back(std::move(filled.bytes));
      if (produced_ == size_) ended_ = true;
    }
    serve();
    fill();
  }

  std::weak_ptr<AppCore> core_;
  std::shared_ptr<TransferSource> source_;
  std::shared_ptr<ResourceTable> document_;
  const std::uint64_t size_;
  // produced_ counts bytes moved from the source into chunks_; buffered_ counts those not yet
  // handed to the engine.
  std::uint64_t produced_ = 0;
  std::deque<std::string> chunks_;
  std::size_t front_offset_ = 0;
  std::size_t buffered_ = 0;
  bool filling_ = false, ended_ = false, closed_ = false;
  std::optional<std::string> error_;
  // The engine's outstanding read with its target buffer and size; non-null means a read is
  // waiting.
  base::GRef<GTask> waiting_;
  char* waiting_buffer_ = nullptr;
  std::size_t waiting_count_ = 0;
};

}  // namespace
}  // namespace pane

// The stream the engine reads: every call arrives on the main loop and goes to the pump.
struct PaneTransferStream {
  // The GObject parent instance comes first so the pointer casts between GInputStream and this
  // struct hold.
  GInputStream parent;
  // Held through a heap pointer because a GObject instance struct is zero-filled rather than
  // constructed; it is created in serve_transfer_request and deleted in finalize.
  std::shared_ptr<pane::ReadPump>* pump;
};
struct PaneTransferStreamClass {
  GInputStreamClass parent;
};
G_DEFINE_TYPE(PaneTransferStream, pane_transfer_stream, G_TYPE_INPUT_STREAM)

namespace {

PaneTransferStream* as_transfer_stream(GInputStream* stream) { return reinterpret_cast<PaneTransferStream*>(stream); }

// The synchronous read always fails, so a consumer must take the asynchronous path that reaches
// the pump.
gssize transfer_stream_read(GInputStream*, void*, gsize, GCancellable*, GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "a transfer is read asynchronously only");
  return -1;
}

// Wraps the engine's callback in a GTask held by the pump until answered, either within this call
// or later from filled.
void transfer_stream_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                                GAsyncReadyCallback callback, gpointer data) {
  pane::assert_main_thread("transfer stream read");
  auto task = base::GRef<GTask>::adopt(g_task_new(stream, cancellable, callback, data));
  (*as_transfer_stream(stream)->pump)->read(std::move(task), static_cast<char*>(buffer), count);
}

gssize transfer_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

// A stream whose pump is unset or already freed closes without effect.
gboolean transfer_stream_close(GInputStream* stream, GCancellable*, GError**) {
  if (auto* pump = as_transfer_stream(stream)->pump) (*pump)->close();
  return TRUE;
}

// Closes at once and reports success through a task, as the asynchronous interface expects.
void transfer_stream_close_async(GInputStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback callback,
                                 gpointer data) {
  const auto task = base::GRef<GTask>::adopt(g_task_new(stream, cancellable, callback, data));
  transfer_stream_close(stream, nullptr, nullptr);
  g_task_return_boolean(task.get(), TRUE);
}

gboolean transfer_stream_close_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

// Closing first fails any waiting read and drops buffered bytes; the pump itself may live on while
// a worker callback still holds it.
void transfer_stream_finalize(GObject* object) {
  auto* stream = reinterpret_cast<PaneTransferStream*>(object);
  if (stream->pump) {
    (*stream->pump)->close();
    delete std::exchange(stream->pump, nullptr);
  }
  G_OBJECT_CLASS(pane_transfer_stream_parent_class)->finalize(object);
}

}  // namespace

static void pane_transfer_stream_class_init(PaneTransferStreamClass* type) {
  G_OBJECT_CLASS(type)->finalize = transfer_stream_finalize;
  auto* input = G_INPUT_STREAM_CLASS(type);
  input->read_fn = transfer_stream_read;
  input->read_async = transfer_stream_read_async;
  input->read_finish = transfer_stream_read_finish;
  input->close_fn = transfer_stream_close;
  input->close_async = transfer_stream_close_async;
  input->close_finish = transfer_stream_close_finish;
}

// The pump is attached after g_object_new.
static void pane_transfer_stream_init(PaneTransferStream* stream) { stream->pump = nullptr; }

namespace pane {
namespace {

// ---- answers to the engine ----

struct Reply {
  // A 200 text reply by default; allow_origin, when set, becomes the Access-Control-Allow-Origin
  // header so the page's script can read the response.
  unsigned status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::optional<std::string> allow_origin;
};

// Every answer carries Cache-Control: no-store; length is given to the engine together with the
// body stream.
void finish(WebKitURISchemeRequest* request, const Reply& reply, base::GRef<GInputStream> body, gint64 length) {
  auto response = base::GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(body.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), reply.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), reply.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", reply.content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (reply.allow_origin) soup_message_headers_append(headers, "Access-Control-Allow-Origin", reply.allow_origin->c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// length is taken before the move; the text then lives on the heap, owned by the GBytes and freed
// by its destroy function when the memory stream lets it go, so the body does not depend on this
// frame.
void finish_text(WebKitURISchemeRequest* request, Reply reply, std::string text) {
  const auto length = static_cast<gint64>(text.size());
  gpointer owned = base::UserData<std::string>::make(std::move(text));
  const auto& held = base::UserData<std::string>::of(owned);
  auto bytes = base::GRef<GBytes>::adopt(
      g_bytes_new_with_free_func(held.data(), held.size(), base::UserData<std::string>::destroy, owned));
  finish(request, reply, base::GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get())), length);
}

// The answer a sink's page receives as the POST's body: JSON text.
std::expected<std::string, CommandError> answer_json(Answer answer) {
  // JSON is serialized compactly, with invalid UTF-8 replaced rather than throwing; a TextAnswer
  // is sent as a JSON string, so text hi becomes "hi" in quotes. Any other answer kind is refused.
  if (auto* json = std::get_if<nlohmann::json>(&answer))
    return json->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (auto* text = std::get_if<TextAnswer>(&answer))
    return nlohmann::json(std::move(text->text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return std::unexpected(CommandError{"the command's answer cannot follow a transfer"});
}

// The command's sink behind an upload's pieces, with the bytes it has taken so far.
class CountingSink final : public TransferSink {
 public:
  // total_ accumulates over all pieces of one upload, since the same CountingSink moves from
  // ticket to ticket; the check runs before forwarding, so the piece that crosses CALL_SIZE_LIMIT
  // is never written.
  explicit CountingSink(std::shared_ptr<TransferSink> sink) : sink_(std::move(sink)) {}
  std::expected<void, CommandError> write(std::string_view bytes) override {
    total_ += bytes.size();
    if (total_ > CALL_SIZE_LIMIT)
      return std::unexpected(CommandError{fmt::format("more than {} bytes ({} MiB), the most one call may carry",
                                                      CALL_SIZE_LIMIT, CALL_SIZE_LIMIT >> 20)});
    return sink_->write(bytes);
  }
  CommandResult finish() override { return sink_->finish(); }

 private:
  std::shared_ptr<TransferSink> sink_;
  std::size_t total_ = 0;
};

// Tells the page where to send the next piece and how many bytes one piece may hold.
nlohmann::json upload_marker(std::string_view ticket) {
  return {{"__PANE_TRANSFER__", std::string(TRANSFER_URL_PREFIX) + std::string(ticket)},
          {"upload", true},
          {"piece", PIECE}};
}

struct Uploaded {
  CommandResult result;
  // Used only when result fails: 500, or 413 for an oversized piece.
  unsigned status = 500;  // when it failed
  base::GRef<GInputStream> body;  // released on the main thread
};

// One piece of an upload: its body is read and handed to the sink on a worker. The last piece's reply is
// the sink's answer; any other's is the marker of the next piece, under a new ticket. A failed piece
// ends the upload.
void receive_upload(AppCore& core, WebKitURISchemeRequest* request, std::shared_ptr<TransferSink> sink,
                    std::string webview, std::string origin, std::shared_ptr<ResourceTable> document, bool last,
                    Reply reply) {
  // The body stream may be null; the worker then reads nothing and treats the piece as empty.
  auto body = base::GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  // Both steps hold the sink and the document: copies made before either step is made.
  auto work_sink = sink;
  auto work_document = document;
  run_blocking(
      core.runtime,
      [sink = std::move(work_sink), document = std::move(work_document), body = std::move(body), last]() mutable -> Uploaded {
        Uploaded uploaded{.result = CommandResult(), .body = std::move(body)};
        // One byte over the piece tells a piece that is too large.
        std::string buffer(PIECE + 1, '\0');
        std::size_t filled = 0;
        // Reads until the stream ends or PIECE + 1 bytes are in: a body of exactly PIECE bytes
        // passes, one of PIECE + 1 or more is refused without reading further.
        while (uploaded.body && filled < buffer.size()) {
          GError* error = nullptr;
          const gssize got =
              g_input_stream_read(uploaded.body.get(), buffer.data() + filled, buffer.size() - filled, nullptr, &error);
          if (got < 0) {
            uploaded.result = std::unexpected(
                CommandError{fmt::format("the page's bytes could not be read: {}", error ? error->message : "")});
            g_clear_error(&error);
            return uploaded;
          }
          if (got == 0) break;
          filled += static_cast<std::size_t>(got);
        }
        if (filled > PIECE) {
          uploaded.status = 413;
          uploaded.result =
              std::unexpected(CommandError{fmt::format("a piece of an upload holds at most {} bytes", PIECE)});
          return uploaded;
        }
        // Retirement is checked after reading, so a page that went away during the read gets no
        // write to the sink.
        if (document->retired()) {
          uploaded.result = std::unexpected(CommandError{"the page went away during the transfer"});
          return uploaded;
        }
        if (filled > 0) {
          if (auto wrote = sink->write(std::string_view(buffer.data(), filled)); !wrote) {
            uploaded.result = std::unexpected(std::move(wrote.error()));
            return uploaded;
          }
        }
        // A non-last piece yields null here; the main-thread step replaces it with the next
        // marker.
        uploaded.result = last ? sink->finish() : CommandResult(nlohmann::json());
        return uploaded;
      },
      [core = core.weak_from_this(), request = base::GRef<WebKitURISchemeRequest>::retain(request), reply,
       sink = std::move(sink), webview = std::move(webview), origin = std::move(origin),
       document = std::move(document), last](Uploaded uploaded) mutable {
        // Runs on the main thread; the request was retained so it outlives the worker step.
        if (!uploaded.result) {
          reply.status = uploaded.status;
          return finish_text(request.get(), reply, std::move(uploaded.result.error().message));
        }
        std::expected<std::string, CommandError> json;
        if (last) {
          json = answer_json(std::move(*uploaded.result));
        } else if (auto app = core.lock(); app && !document->retired()) {
          const std::string ticket = app->transfers.issue(std::move(webview), std::move(origin), std::move(document),
                                                          Transfer{nullptr, std::move(sink)}, TransferTickets::Clock::now());
          sweep_later(*app);
          json = upload_marker(ticket).dump();
        } else {
          json = std::unexpected(CommandError{"the page went away during the transfer"});
        }
        if (!json) {
          reply.status = 500;
          return finish_text(request.get(), reply, std::move(json.error().message));
        }
        reply.content_type = "application/json";
        finish_text(request.get(), reply, std::move(*json));
      });
}

}  // namespace

// Copies from the current position; once at_ reaches the end it returns 0, which ReadPump takes as
// the source's end.
std::expected<std::size_t, std::string> SharedTextSource::read(std::span<char> buffer) {
  const std::size_t n = std::min(buffer.size(), text_->size() - at_);
  std::copy_n(text_->data() + at_, n, buffer.data());
  at_ += n;
  return n;
}

namespace {

// The marker of a new ticket for the webview's document.
nlohmann::json issue_marker(AppCore& core, const Webview& view, std::shared_ptr<ResourceTable> document,
                            Transfer transfer) {
  // A transfer is an upload when it has a sink. Downloads get a marker with the size and text
  // flag; uploads have their sink wrapped in CountingSink so the size limit covers all pieces, and
  // get the upload marker. The ticket is bound to the view's label and the origin of its committed
  // URL.
  const bool upload = static_cast<bool>(transfer.sink);
  nlohmann::json details =
      upload ? nlohmann::json() : nlohmann::json{{"size", transfer.source->size()}, {"text", transfer.source->is_text()}};
  if (upload) transfer.sink = std::make_shared<CountingSink>(std::move(transfer.sink));
  const std::string ticket = core.transfers.issue(view.label(), request_origin_of(view.committed_url()),
                                                  std::move(document), std::move(transfer), TransferTickets::Clock::now());
  sweep_later(core);
  if (upload) return upload_marker(ticket);
  details["__PANE_TRANSFER__"] = std::string(TRANSFER_URL_PREFIX) + ticket;
  return details;
}

}  // namespace

// Non-transfer answers pass unchanged. A transfer for an unknown view, without a live document, or
// with both or neither of source and sink becomes JSON null instead of a marker.
Answer park_transfer(AppCore& core, std::string_view webview, Answer answer) {
  auto* transfer = std::get_if<TransferAnswer>(&answer);
  if (!transfer) return answer;
  const Webview* view = webview_by_label(core, webview);
  if (!view || !transfer->document || transfer->document->retired() || !transfer->source == !transfer->sink)
    return nlohmann::json();
  return issue_marker(core, *view, std::move(transfer->document),
                      Transfer{std::move(transfer->source), std::move(transfer->sink)});
}

// JSON null for an unknown view or a missing source; otherwise the ticket is bound to the view's
// current resource table.
nlohmann::json offer_transfer(AppCore& core, std::string_view webview, std::shared_ptr<TransferSource> source) {
  const Webview* view = webview_by_label(core, webview);
  if (!view || !source) return nullptr;
  return issue_marker(core, *view, core.resources.table(view->label()), Transfer{std::move(source), nullptr});
}

// Answers one request under the transfer prefix: the webview is found by matching the engine view,
// the origin and ticket checks decide the answer, uploads go to receive_upload, and downloads get
// a ReadPump stream of the source's declared size.
void serve_transfer_request(AppCore& core, WebKitURISchemeRequest* request) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const std::string origin = origin_header ? origin_header : "";

  const WebKitWebView* engine_view = webkit_uri_scheme_request_get_web_view(request);
  const Webview* view = nullptr;
  for (const auto& [label, candidate] : core.webviews)
    if (candidate->webview() == engine_view) view = candidate.get();

  // A refusal is readable by the webview's own page only.
  Reply reply;
  if (view && !origin.empty() && origin == request_origin_of(view->committed_url())) reply.allow_origin = origin;
  // The ticket is what follows the prefix: "abc?last" gives ticket "abc" with last true, while any
  // other query, or a fragment after last, gives last false. substr with min keeps a short URI
  // from throwing before the prefix is checked.
  std::string_view ticket = uri.substr(std::min(uri.size(), TRANSFER_URL_PREFIX.size()));
  const std::size_t query_at = ticket.find('?');
  const bool last = query_at != std::string_view::npos && ticket.substr(query_at + 1) == "last";
  ticket = ticket.substr(0, ticket.find_first_of("?#"));
  if (!uri.starts_with(TRANSFER_URL_PREFIX) || ticket.empty()) {
    reply.status = 400;
    return finish_text(request, reply, "no transfer ticket");
  }
  if (!view) {
    reply.status = 403;
    return finish_text(request, reply, "the request comes from no window of this program");
  }
  // A missing method becomes empty, which matches neither GET nor POST.
  auto transfer = core.transfers.take(ticket, view->label(), origin, method ? method : "", TransferTickets::Clock::now());
  if (!transfer) {
    reply.status = transfer.error().status;
    return finish_text(request, reply, std::move(transfer.error().text));
  }
  // After a successful take the request's origin equals the ticket's, so the answer is readable by
  // that page.
  reply.allow_origin = origin;
  auto document = core.resources.table(view->label());
  if (transfer->sink)
    return receive_upload(core, request, std::move(transfer->sink), view->label(), origin, std::move(document), last,
                          reply);

  reply.content_type = transfer->source->is_text() ? "text/plain; charset=utf-8" : "application/octet-stream";
  const auto size = static_cast<gint64>(transfer->source->size());
  // The response adopts the stream; the pump is attached before finish so the engine's first read
  // finds it.
  auto* stream = static_cast<PaneTransferStream*>(g_object_new(pane_transfer_stream_get_type(), nullptr));
  stream->pump = new std::shared_ptr<ReadPump>(
      std::make_shared<ReadPump>(core.weak_from_this(), std::move(transfer->source), std::move(document)));
  finish(request, reply, base::GRef<GInputStream>::adopt(G_INPUT_STREAM(stream)), size);
}

}  // namespace pane
