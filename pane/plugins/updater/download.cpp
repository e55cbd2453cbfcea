#include "pane/plugins/updater/download.hpp"

#include <charconv>

#include <fmt/format.h>

#include "base/minisign.hpp"

namespace pane::updater {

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

base::Result<std::string> download_update(const AvailableUpdate& update, const DownloadProgress& progress,
                                          const DownloadFinished& finished) {
  HttpHeaders headers = update.headers;
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/octet-stream");

  std::string bytes;
  std::optional<std::uint64_t> total;
  const auto response = http_get(update.download_url, headers, update.settings,
                                 {.head =
                                      [&total](const ResponseHead& head) {
                                        // An error page is never taken for the package.
                                        if (head.status < 200 || head.status > 299) return false;
                                        if (auto length = head.header("Content-Length"))
                                          total = parse_content_length(*length);
                                        return true;
                                      },
                                  .chunk =
                                      [&](std::string_view chunk) {
                                        bytes.append(chunk);
                                        if (progress) progress(chunk.size(), total);
                                        return true;
                                      }});
  if (response.status != 0 && (response.status < 200 || response.status > 299))
    return base::error(fmt::format("`Download request failed with status: {} {}`", response.status,
                                   reason_phrase(response.status)));
  if (response.error) return base::error(*response.error);
  if (finished) finished();
  return bytes;
}

base::Result<void> verify_update_signature(std::string_view bytes, std::string_view signature,
                                           std::string_view pubkey) {
  return base::verify_minisign(bytes, signature, pubkey);
}

}  // namespace pane::updater
