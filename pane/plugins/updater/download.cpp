/*
 * Fetches an update package into a memory buffer through http_get and hands the bytes to the
 * caller. It also parses Content-Length and wraps the minisign check. A shared Download record
 * holds the buffer, the announced total and the three caller callbacks, and the head handler, the
 * chunk handler and the completion callback all capture it. The head handler refuses non-2xx
 * statuses and reserves room, each chunk is appended and reported, and the completion callback
 * turns the outcome into an error or the buffer.
 */
#include "pane/plugins/updater/download.hpp"

#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "base/minisign.hpp"

namespace pane::updater {

// Any byte outside visible ASCII fails before anything else, so blanks or tabs around the digits
// are rejected rather than trimmed. Then one '+' is stripped and only digits may remain. For
// example, "+42" gives 42, and "", "+" or "-1" give nullopt. from_chars reports out of range past
// 2^64−1, so "18446744073709551616" also gives nullopt.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (const char c : value)
    if (c < 0x21 || c > 0x7e) return std::nullopt;
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t length = 0;
  for (const char c : value)
    if (c < '0' || c > '9') return std::nullopt;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return length;
}

namespace {

// Shared by the head, chunk and completion callbacks given to http_get; `done` is moved out when
// the transfer ends.
struct Download {
  base::ByteBuffer bytes;
  std::optional<std::uint64_t> total;
  DownloadProgress progress;
  DownloadFinished finished;
  DownloadDone done;
};

}  // namespace

void download_update(const AvailableUpdate& update, DownloadProgress progress, DownloadFinished finished,
                     DownloadDone done) {
  HttpHeaders headers = update.headers;
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/octet-stream");
  auto download = std::make_shared<Download>();
  download->progress = std::move(progress);
  download->finished = std::move(finished);
  download->done = std::move(done);
  http_get(update.download_url, headers, update.settings,
           {.head =
                [download](const ResponseHead& head) {
                  // An error page is never taken for the package.
                  if (head.status < 200 || head.status > 299) return false;
                  // A missing or unparsable Content-Length leaves `total` empty, and progress then
                  // reports no total.
                  if (auto length = head.header("Content-Length")) {
                    download->total = parse_content_length(*length);
                    // Room for the announced length at once, so the buffer need not grow; not a limit.
                    if (download->total) download->bytes.try_reserve(*download->total);
                  }
                  return true;
                },
            .chunk =
                [download](std::string_view chunk) {
                  download->bytes.append(chunk);
                  if (download->progress) download->progress(chunk.size(), download->total);
                  return true;
                }},
           [download](HttpOutcome response) {
             auto done = std::move(download->done);
             // Status 0 means no response arrived, so only a real non-2xx status gets this text. A
             // head handler that refused such a status ends as `stopped`, and this branch is what
             // reports it. An error after a redirect keeps the redirect's status, for example 302,
             // so it is also reported here by status and not by its text.
             if (response.status != 0 && (response.status < 200 || response.status > 299))
               return done(base::error(fmt::format("`Download request failed with status: {} {}`", response.status,
                                                   reason_phrase(response.status))));
             // Reached with a 2xx status or none at all: a connection or protocol failure, or a
             // body that broke off after the head.
             if (response.error) return done(base::error(*response.error));
             // Reached only with a 2xx status and no error, that is, after a zero-length read
             // ended the body.
             if (download->finished) download->finished();
             done(std::move(download->bytes));
           });
}

base::Result<void> verify_update_signature(std::string_view bytes, std::string_view signature,
                                           std::string_view pubkey) {
  return base::verify_minisign(bytes, signature, pubkey);
}

}  // namespace pane::updater
