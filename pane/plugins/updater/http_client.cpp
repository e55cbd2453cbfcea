/*
 * Performs the updater's HTTP GETs on one background thread, which runs a libsoup session on a
 * GLib main context of its own. http_get packs the request and the settings into a Transfer and
 * queues it to that thread. The thread owns every live Transfer in a map keyed by its address, and
 * that address is the callback data given to libsoup. Each transfer runs send, then sent, then
 * follow and send again for each redirect, then read and received in a loop until an empty read, a
 * handler's refusal or an error. Every end goes through finish or forget, which remove the
 * transfer from the map.
 */
#include "pane/plugins/updater/http_client.hpp"

#include <libsoup/soup.h>

#include <functional>
#include <map>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/error.hpp"
#include "base/gref.hpp"
#include "pane/plugins/updater/proxy_environment.hpp"

// Lets base::GRef count references on a GUri, which is not a GObject; ref_sink only refs, since a
// GUri has no floating reference.
template <>
struct base::GRefTraits<GUri> {
  static void ref(GUri* uri) { g_uri_ref(uri); }
  static void unref(GUri* uri) { g_uri_unref(uri); }
  static void ref_sink(GUri* uri) { g_uri_ref(uri); }
};

namespace pane::updater {
namespace {

// Redirect hops allowed per transfer; the eleventh redirect fails the request.
constexpr int MAX_REDIRECTS = 10;
// The most one read hands to the chunk handler.
constexpr gsize CHUNK_SIZE = 64 * 1024;

// Header names compare without regard to ASCII case, whatever the process locale says.
bool same_name(std::string_view a, std::string_view b) { return base::equals_ignoring_ascii_case(a, b); }

// Only these statuses, and only with a Location header, are followed; 304, or a 3xx without
// Location, is treated as the final response.
bool is_redirect(long status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A failure's text: what went wrong in the updater's long-standing words, then the network stack's detail.
std::string failure_text(const GError* error, bool response_arrived) {
  // The fallback for any domain or code not matched below; the GError's own message is appended
  // after whichever cause is chosen.
  std::string_view cause = "Failure when receiving data from the peer";
  if (error->domain == G_RESOLVER_ERROR) {
    cause = "Couldn't resolve host name";
  } else if (error->domain == G_TLS_ERROR) {
    cause = error->code == G_TLS_ERROR_BAD_CERTIFICATE ? "SSL peer certificate or SSH remote key was not OK"
                                                        : "SSL connect error";
  } else if (error->domain == SOUP_SESSION_ERROR) {
    cause = "Weird server reply";
  } else if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_TIMED_OUT:
        cause = "Couldn't connect to server";
        break;
      case G_IO_ERROR_PARTIAL_INPUT:
        // `response_arrived` is true only for failures while reading the body, so a stream cut
        // before any head counts as an empty reply.
        cause = response_arrived ? "Transferred a partial file" : "Server returned nothing (no headers, no data)";
        break;
      default:
        break;
    }
  }
  return fmt::format("{}: {}", cause, error->message);
}

std::string unsupported_protocol(std::string_view scheme) {
  return fmt::format("Unsupported protocol: Protocol \"{}\" not supported", scheme);
}

// One request, from its first message through its redirects to the end of the body.
struct Transfer {
  base::Url url;
  HttpHeaders headers;
  bool plain_http_allowed = false;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  ProxyEnvironment proxies;
  BodyHandlers handlers;
  HttpDone done;

  // Redirects followed so far, counted across the whole chain against MAX_REDIRECTS.
  int redirects = 0;
  // Replaced for each hop; cancelling it drops that hop's pending send or read.
  base::GRef<GCancellable> cancellable;
  base::GRef<SoupMessage> message;
  // The final response's body stream, set only once no redirect applies.
  base::GRef<GInputStream> body;
  // `status` is updated on every hop, but the headers only for the final response.
  ResponseHead head;
  // Makes the head handler run once, on the first read, even when that read is empty.
  bool head_delivered = false;

  ~Transfer() { disconnect(); }
  // The message may outlive the transfer inside the session; its signals must not reach it then.
  void disconnect() {
    if (message) g_signal_handlers_disconnect_by_data(message.get(), this);
  }
};

// TRUE accepts the server certificate despite `errors`. With only accept_invalid_hostnames set, a
// certificate passes only when a wrong identity is its sole error. An expired certificate for the
// wrong host still fails, because `errors` then holds two flags.
gboolean accept_certificate(SoupMessage*, GTlsCertificate*, GTlsCertificateFlags errors, gpointer data) {
  const auto& transfer = *static_cast<const Transfer*>(data);
  if (transfer.accept_invalid_certs) return TRUE;
  return transfer.accept_invalid_hostnames && errors == G_TLS_CERTIFICATE_BAD_IDENTITY;
}

}  // namespace

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return std::nullopt;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return true;
  return false;
}

namespace {

class NetworkThread;
// Declared ahead so the static libsoup callbacks can reach the single instance.
NetworkThread& network_thread();

// The process's one network thread: a libsoup session on a main context of its own drives every request
// by callbacks, so any number of slow servers cost it nothing but descriptors.
class NetworkThread {
 public:
  // The context and loop exist before the thread starts, so work queued by on_thread before run()
  // begins waits in the context.
  NetworkThread()
      : context_(base::GRef<GMainContext>::adopt(g_main_context_new())),
        loop_(base::GRef<GMainLoop>::adopt(g_main_loop_new(context_.get(), FALSE))) {
    // Started in the body, after every member before thread_ has been initialised, since run()
    // uses them.
    thread_ = std::thread([this] { run(); });
  }
  // Only ever run at a normal process exit (tests); the program itself leaves through _exit.
  ~NetworkThread() {
    // The quit is queued like any other work, so work queued earlier still runs first.
    on_thread([this] { g_main_loop_quit(loop_.get()); });
    thread_.join();
  }

  // Callable from any thread; the transfer enters running_ only on the network thread, the only
  // thread that touches the map.
  void start(std::unique_ptr<Transfer> transfer) {
    on_thread([this, transfer = std::move(transfer)]() mutable {
      Transfer& started = *transfer;
      // Keyed by the same address libsoup gets as callback data, so forget() can erase a transfer
      // through the pointer a callback hands back.
      running_.emplace(&started, std::move(transfer));
      send(started);
    });
  }

 private:
  // Always queued, never run inline, so a handler that starts a request returns before it begins.
  void on_thread(std::move_only_function<void()> work) {
    using Work = base::UserData<std::move_only_function<void()>>;
    // One idle source per piece of work: the callback returns G_SOURCE_REMOVE, and Work::destroy
    // frees the moved-in function along with the source.
    auto source = base::GRef<GSource>::adopt(g_idle_source_new());
    g_source_set_callback(
        source.get(),
        [](gpointer data) {
          Work::of(data)();
          return G_SOURCE_REMOVE;
        },
        Work::make(std::move(work)), Work::destroy);
    g_source_attach(source.get(), context_.get());
  }

  void run() {
    // Made the thread default so the session's async operations dispatch their callbacks on this
    // context.
    g_main_context_push_thread_default(context_.get());
    session_ = base::GRef<SoupSession>::adopt(
        soup_session_new_with_options("max-conns", G_MAXINT, "max-conns-per-host", G_MAXINT, nullptr));
    // Bodies arrive as the server sends them, and Content-Length counts those bytes.
    soup_session_remove_feature_by_type(session_.get(), SOUP_TYPE_CONTENT_DECODER);
    // Proxies come from the environment alone (see send()); never the desktop's settings.
    soup_session_set_proxy_resolver(session_.get(), nullptr);
    // Returns after the destructor's quit; everything below tears down on this thread.
    g_main_loop_run(loop_.get());
    // From here on, sent() and received() only forget their transfer, without calling `done`.
    stopping_ = true;
    // Aborting cancels the pending operations, and iterating lets their callbacks run and erase
    // their transfers. The loop ends when the map is empty or nothing is left to dispatch.
    soup_session_abort(session_.get());
    while (!running_.empty() && g_main_context_iteration(context_.get(), FALSE)) {
    }
    // Transfers that never called back are dropped here, and their `done` never runs.
    running_.clear();
    session_.reset();
    g_main_context_pop_thread_default(context_.get());
  }

  // Sends the transfer's current URL; a redirect comes back here with the next one.
  void send(Transfer& transfer) {
    // Checked on every hop, so a redirect from https to http fails unless plain http is allowed.
    const auto scheme = transfer.url.scheme();
    if (scheme != "https" && !(scheme == "http" && transfer.plain_http_allowed))
      return fail(transfer, unsupported_protocol(scheme));
    base::GErrorPtr error;
    auto uri = base::GRef<GUri>::adopt(
        g_uri_parse(transfer.url.href().c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), error.out()));
    if (!uri)
      return fail(transfer, fmt::format("URL using bad/illegal format or missing URL: {}",
                                        base::error_message(error, "not a URL")));
    // The session has one proxy resolver, rebuilt only when this transfer read a different
    // environment than the last.
    if (transfer.proxies != proxies_) {
      proxies_ = transfer.proxies;
      soup_session_set_proxy_resolver(session_.get(), proxy_resolver(proxies_).get());
    }
    // Detaches the previous hop's message before it is replaced, so a late signal from it cannot
    // reach this transfer.
    transfer.disconnect();
    transfer.message = base::GRef<SoupMessage>::adopt(soup_message_new_from_uri(SOUP_METHOD_GET, uri.get()));
    SoupMessage* message = transfer.message.get();
    // libsoup must not follow redirects itself; follow() does, so every hop passes the scheme
    // check above.
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* request_headers = soup_message_get_request_headers(message);
    for (const auto& [name, value] : transfer.headers)
      soup_message_headers_append(request_headers, name.c_str(), value.c_str());
    // Caller headers go first, and the updater's User-Agent is added only if none of them already
    // names it, in any case.
    if (!has_header(transfer.headers, "User-Agent"))
      soup_message_headers_append(request_headers, "User-Agent", updater_user_agent.c_str());
    // Connected only when a setting loosens the TLS checks; otherwise libsoup's own verdict on the
    // certificate stands.
    if (transfer.accept_invalid_certs || transfer.accept_invalid_hostnames)
      g_signal_connect(message, "accept-certificate", G_CALLBACK(accept_certificate), &transfer);
    // A fresh cancellable for each hop, because follow() cancels the previous one.
    transfer.cancellable = base::GRef<GCancellable>::adopt(g_cancellable_new());
    soup_session_send_async(session_.get(), message, G_PRIORITY_DEFAULT, transfer.cancellable.get(), on_sent,
                            &transfer);
  }

  // Static because libsoup takes a plain function; it converts the result and passes it to the
  // member sent().
  static void on_sent(GObject* session, GAsyncResult* result, gpointer data) {
    auto& transfer = *static_cast<Transfer*>(data);
    base::GErrorPtr error;
    auto body = base::GRef<GInputStream>::adopt(soup_session_send_finish(SOUP_SESSION(session), result, error.out()));
    network_thread().sent(transfer, std::move(body), error);
  }

  void sent(Transfer& transfer, base::GRef<GInputStream> body, const base::GErrorPtr& error) {
    // During shutdown the transfer is dropped without a callback.
    if (stopping_) return forget(transfer);
    // No stream means no response head, so a partial input gets the "returned nothing" wording.
    if (!body) return fail(transfer, failure_text(error.get(), false));
    SoupMessage* message = transfer.message.get();
    // A failure after a redirect tells the redirect's status.
    transfer.head.status = soup_message_get_status(message);
    SoupMessageHeaders* response_headers = soup_message_get_response_headers(message);
    const char* location = soup_message_headers_get_one(response_headers, "Location");
    // A redirect status without a Location header goes back to the caller as the final response.
    if (is_redirect(transfer.head.status) && location) return follow(transfer, location);

    transfer.head.headers.clear();
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, response_headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) transfer.head.headers.emplace_back(name, value);
    transfer.body = std::move(body);
    // The head handler is not called here; received() delivers it with the first read, so an empty
    // body still triggers it once.
    read(transfer);
  }

  void follow(Transfer& transfer, const char* location) {
    // The unread body of the redirect goes with its connection.
    g_cancellable_cancel(transfer.cancellable.get());
    // Counted before the Location is parsed, so the eleventh redirect fails even when its target
    // is valid.
    if (++transfer.redirects > MAX_REDIRECTS)
      return fail(transfer, fmt::format("Number of redirects hit maximum amount: Maximum ({}) redirects followed",
                                        MAX_REDIRECTS));
    // A relative Location resolves against the current hop's URL.
    auto next = base::Url::parse(location, &transfer.url);
    if (!next) return fail(transfer, fmt::format("URL using bad/illegal format or missing URL: {}", location));
    transfer.url = std::move(*next);
    send(transfer);
  }

  void read(Transfer& transfer) {
    // At most CHUNK_SIZE bytes per read; a zero-length result marks the end of the body.
    g_input_stream_read_bytes_async(transfer.body.get(), CHUNK_SIZE, G_PRIORITY_DEFAULT, transfer.cancellable.get(),
                                    on_read, &transfer);
  }

  static void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
    auto& transfer = *static_cast<Transfer*>(data);
    base::GErrorPtr error;
    auto bytes =
        base::GRef<GBytes>::adopt(g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, error.out()));
    network_thread().received(transfer, bytes, error);
  }

  void received(Transfer& transfer, const base::GRef<GBytes>& bytes, const base::GErrorPtr& error) {
    if (stopping_) return forget(transfer);
    // A read error after the head gets the "partial file" wording.
    if (!bytes) return fail(transfer, failure_text(error.get(), true));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    // The head goes out before the first chunk is used, and before an empty body finishes.
    if (!deliver_head(transfer)) return stop(transfer);
    // Zero bytes is end of stream: finish with the final status and no error.
    if (size == 0) return finish(transfer, {.status = transfer.head.status});
    // Without a chunk handler, the data is dropped and reading goes on.
    if (transfer.handlers.chunk && !transfer.handlers.chunk(std::string_view(data, size))) return stop(transfer);
    read(transfer);
  }

  // False only when a head handler exists and refuses; the flag is set first, so a later read
  // never calls it again.
  static bool deliver_head(Transfer& transfer) {
    if (transfer.head_delivered) return true;
    transfer.head_delivered = true;
    return !transfer.handlers.head || transfer.handlers.head(transfer.head);
  }

  // Keeps the status seen so far, so the caller can tell which response was refused.
  void stop(Transfer& transfer) { finish(transfer, {.status = transfer.head.status, .stopped = true}); }

  void fail(Transfer& transfer, std::string text) {
    finish(transfer, {.status = transfer.head.status, .error = std::move(text)});
  }

  // `done` is moved out and the transfer erased before the call. So `done` may start a new
  // request, which enters running_ under another key, and the Transfer it came from is already
  // gone when it runs.
  void finish(Transfer& transfer, HttpOutcome outcome) {
    auto done = std::move(transfer.done);
    forget(transfer);
    if (done) done(std::move(outcome));
  }

  // Drops the transfer; an unfinished body goes with its connection.
  void forget(Transfer& transfer) {
    // Cancelling drops any pending operation; erasing destroys the Transfer, and its destructor
    // disconnects its signal handlers.
    if (transfer.cancellable) g_cancellable_cancel(transfer.cancellable.get());
    running_.erase(&transfer);
  }

  base::GRef<GMainContext> context_;
  base::GRef<GMainLoop> loop_;
  std::thread thread_;
  // The network thread's own from here on.
  base::GRef<SoupSession> session_;
  // The sole owner of each live Transfer; a transfer missing from the map has already been
  // finished or forgotten.
  std::map<Transfer*, std::unique_ptr<Transfer>> running_;
  ProxyEnvironment proxies_;  // what the session's proxy resolver was made from
  // Set once the loop has ended; read only on this thread.
  bool stopping_ = false;
};

NetworkThread& network_thread() {
  // Built on first use, from the first http_get, and destroyed among the static objects at a
  // normal exit.
  static NetworkThread thread;
  return thread;
}

}  // namespace

void http_get(const base::Url& url, const HttpHeaders& headers, const UpdaterSettings& settings,
              BodyHandlers handlers, HttpDone done) {
  auto transfer = std::make_unique<Transfer>();
  transfer->url = url;
  transfer->headers = headers;
  // Plain http only where the settings allow it, redirects included.
  transfer->plain_http_allowed = settings.dangerous_insecure_transport_protocol;
  transfer->accept_invalid_certs = settings.dangerous_accept_invalid_certs;
  transfer->accept_invalid_hostnames = settings.dangerous_accept_invalid_hostnames;
  // The proxy variables are read on the calling thread at each call, so a changed environment
  // applies to the next request.
  transfer->proxies = read_proxy_environment();
  transfer->handlers = std::move(handlers);
  transfer->done = std::move(done);
  // Ownership passes to the network thread; nothing here touches the transfer afterwards.
  network_thread().start(std::move(transfer));
}

// Used in error texts; codes not listed here, 0 among them, fall to the default.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace pane::updater
