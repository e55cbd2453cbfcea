#include "pane/plugins/updater/http_client.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/error.hpp"

namespace pane::updater {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Header names compare without regard to ASCII case, whatever the process locale says.
bool same_name(std::string_view a, std::string_view b) { return base::equals_ignoring_ascii_case(a, b); }

std::string_view trim(std::string_view text) { return base::trim(text, " \t\r\n"); }

// One request with everything libcurl reads from while it runs.
struct Transfer {
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<curl_slist, ListDeleter> header_list;
  std::string href;
  std::string user_agent;
  char detail[CURL_ERROR_SIZE] = "";
  BodyHandlers handlers;
  HttpDone done;
  ResponseHead head;
  bool head_delivered = false;
  bool stopped = false;

  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &head.status);
    if (handlers.head && !handlers.head(head)) stopped = true;
    return !stopped;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // A new status line starts the headers of the next response in a redirect chain.
  if (line.starts_with("HTTP/")) {
    transfer->head.headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    transfer->head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                        std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!transfer->deliver_head()) return 0;
  if (transfer->handlers.chunk && !transfer->handlers.chunk(std::string_view(data, size * count))) {
    transfer->stopped = true;
    return 0;
  }
  return size * count;
}

// Failure texts carry curl's detail when it gives one.
std::string curl_error_text(CURLcode code, const char* detail) {
  return detail[0] ? fmt::format("{}: {}", curl_easy_strerror(code), detail) : curl_easy_strerror(code);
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

// The process's one network thread: it adds the requests handed to it to a libcurl multi handle and
// drives them all from one poll, so any number of slow servers cost it nothing but descriptors.
class NetworkThread {
 public:
  NetworkThread() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    if (!multi_) base::fatal("the updater cannot create its network client");
    thread_ = std::thread([this] { loop(); });
  }
  // Only ever run at a normal process exit (tests); the program itself leaves through _exit.
  ~NetworkThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    for (auto& [easy, transfer] : running_) curl_multi_remove_handle(multi_, easy);
    running_.clear();
    curl_multi_cleanup(multi_);
  }

  void start(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  void loop() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> arrived;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        arrived.swap(incoming_);
      }
      for (auto& transfer : arrived) {
        CURL* easy = transfer->easy.get();
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
          finish(*transfer, CURLE_FAILED_INIT);
          continue;
        }
        running_.emplace(easy, std::move(transfer));
      }
      int still_running = 0;
      curl_multi_perform(multi_, &still_running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto found = running_.find(message->easy_handle);
        if (found == running_.end()) continue;
        auto transfer = std::move(found->second);
        running_.erase(found);
        curl_multi_remove_handle(multi_, message->easy_handle);
        finish(*transfer, message->data.result);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  static void finish(Transfer& transfer, CURLcode code) {
    HttpOutcome outcome;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &outcome.status);
    if (code == CURLE_OK) transfer.deliver_head();
    outcome.stopped = transfer.stopped;
    if (code != CURLE_OK && !transfer.stopped) outcome.error = curl_error_text(code, transfer.detail);
    auto done = std::move(transfer.done);
    if (done) done(std::move(outcome));
  }

  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Transfer>> incoming_;
  std::map<CURL*, std::unique_ptr<Transfer>> running_;  // network thread only
};

NetworkThread& network_thread() {
  static NetworkThread thread;
  return thread;
}

}  // namespace

void http_get(const base::Url& url, const HttpHeaders& headers, const UpdaterSettings& settings,
              BodyHandlers handlers, HttpDone done) {
  auto transfer = std::make_unique<Transfer>();
  transfer->handlers = std::move(handlers);
  transfer->done = std::move(done);
  auto fail = [&transfer] {
    HttpOutcome outcome;
    outcome.error = "failed to build the HTTP client";
    if (transfer->done) transfer->done(std::move(outcome));
  };
  transfer->easy.reset(curl_easy_init());
  if (!transfer->easy) return fail();
  for (const auto& [name, value] : headers) {
    curl_slist* grown = curl_slist_append(transfer->header_list.get(), fmt::format("{}: {}", name, value).c_str());
    if (!grown) return fail();
    transfer->header_list.release();
    transfer->header_list.reset(grown);
  }
  // Plain http only where the settings allow it, redirects included.
  const char* protocols = settings.dangerous_insecure_transport_protocol ? "http,https" : "https";
  transfer->user_agent = std::string(updater_user_agent);
  transfer->href = url.href();
  CURL* handle = transfer->easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, transfer->href.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer->header_list.get());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, transfer->user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, settings.dangerous_accept_invalid_certs ? 0L : 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, settings.dangerous_accept_invalid_hostnames ? 0L : 2L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer->detail);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, transfer.get());
  network_thread().start(std::move(transfer));
}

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
