/*
 * Looks up embedded assets by key, decompressing their Brotli bytes on every lookup, and answers
 * requests to the application's own scheme. serve_asset turns a request URL into a path, tries
 * several candidate keys through AssetTable::get, picks a content type from the extension or the
 * first bytes, and builds the status, headers and body. script_hashes merges the global script
 * hashes with those recorded for one key. Nothing is cached, so each get decompresses anew.
 */
#include "pane/core/assets.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/ascii.hpp"
#include "base/percent_encoding.hpp"
#include "base/utf8.hpp"

namespace pane {
namespace {

// Size of both the input and the output staging buffer in decompress.
constexpr std::size_t chunk_size = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Streams through fixed buffers so memory stays bounded by the output, whatever the ratio.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const unsigned char> compressed) {
  // A decoder with the default allocators; the deleter destroys it on every return path.
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> result;
  // Reserving the compressed size is only a first guess; the vector grows as output arrives.
  result.reserve(compressed.size());
  std::array<std::uint8_t, chunk_size> input{};
  std::array<std::uint8_t, chunk_size> output{};
  std::size_t consumed = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = input.data();
  for (;;) {
    // The input buffer is refilled only after the decoder has taken all of it, with at most one
    // chunk copied from the compressed span each time.
    if (available_in == 0 && consumed < compressed.size()) {
      const std::size_t take = std::min(chunk_size, compressed.size() - consumed);
      std::copy_n(compressed.data() + consumed, take, input.data());
      consumed += take;
      available_in = take;
      next_in = input.data();
    }
    std::size_t available_out = output.size();
    std::uint8_t* next_out = output.data();
    const BrotliDecoderResult state =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Whatever the decoder wrote this round is appended before the result is examined, so output
    // produced just before success or a request for more data is kept.
    result.insert(result.end(), output.data(), next_out);
    switch (state) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the stored data is not what was compressed.
        if (available_in != 0 || consumed != compressed.size()) return std::nullopt;
        return result;
      // The output buffer was full; the loop runs again with an empty buffer and the same
      // remaining input.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == compressed.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

// Compares only the part after the last '/', and needs a non-empty name before the extension, so
// '/.css' gets no type here. Returns an empty view when no entry matches. Example: '/app/main.mjs'
// gives 'main.mjs', which gives text/javascript.
std::string_view extension_content_type(std::string_view key) {
  struct Known {
    std::string_view extension, type;
  };
  static constexpr Known known[] = {
      {".html", "text/html"},       {".htm", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},         {".json", "application/json"},
      {".svg", "image/svg+xml"},    {".png", "image/png"},        {".ico", "image/vnd.microsoft.icon"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  for (const Known& entry : known) {
    if (name.size() > entry.extension.size() && name.ends_with(entry.extension)) return entry.type;
  }
  return {};
}

// Known extensions decide; otherwise a look at the first bytes tells HTML from anything else.
std::string content_type_for(std::string_view key, const std::vector<std::uint8_t>& body) {
  if (const std::string_view type = extension_content_type(key); !type.empty()) return std::string(type);
  // Only the first 64 bytes are examined. Leading spaces, tabs and line breaks are skipped and the
  // rest is compared in lower case, so '  <!DOCTYPE HTML>' counts as HTML.
  std::string head(reinterpret_cast<const char*>(body.data()), std::min<std::size_t>(body.size(), 64));
  const std::size_t start = head.find_first_not_of(" \t\r\n");
  head = start == std::string::npos ? std::string() : head.substr(start);
  head = base::ascii_lowercase(head);
  if (head.starts_with("<!doctype html") || head.starts_with("<html")) return "text/html";
  return "application/octet-stream";
}

}  // namespace

AssetTable::AssetTable(std::span<const AssetEntry> entries, std::vector<std::string> global_script_hashes,
                       std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes)
    : entries_(entries), global_script_hashes_(std::move(global_script_hashes)),
      page_script_hashes_(std::move(page_script_hashes)) {}

// Scans the entries in table order and decompresses the first exact key match, so data that fails
// to decompress gives nothing, the same as a missing key.
std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  for (const AssetEntry& entry : entries_) {
    if (entry.key == key) return decompress(entry.compressed);
  }
  return std::nullopt;
}

// The global hashes come first, followed by any recorded for this exact key.
std::vector<std::string> AssetTable::script_hashes(std::string_view key) const {
  std::vector<std::string> hashes = global_script_hashes_;
  if (const auto page = page_script_hashes_.find(key); page != page_script_hashes_.end()) {
    hashes.insert(hashes.end(), page->second.begin(), page->second.end());
  }
  return hashes;
}

AssetResponse serve_asset(const AssetTable& assets, std::string_view request_url, std::string_view own_origin,
                          const std::optional<std::string>& content_security_policy) {
  std::string_view address = request_url.substr(0, request_url.find_first_of("?#"));
  // A URL that does not start with the own origin gets an empty path, and so index.html.
  std::string_view raw_path = address.starts_with(own_origin) ? address.substr(own_origin.size()) : std::string_view();
  if (raw_path.ends_with('/')) raw_path.remove_suffix(1);
  std::string path = base::utf8_lossy(base::percent_decode(raw_path));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // The candidates are tried in order: the exact path, the path plus .html, its index.html, and
  // then the root index.html, so an unknown path serves the root page when that page exists. In
  // the example the keys are '/docs', '/docs.html', '/docs/index.html' and '/index.html'.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const std::string& candidate : candidates) {
    const std::string key = candidate.starts_with('/') ? candidate : "/" + candidate;
    std::optional<std::vector<std::uint8_t>> body = assets.get(key);
    if (!body) continue;
    AssetResponse response;
    response.status = 200;
    response.content_type = content_type_for(key, *body);
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(own_origin));
    if (content_security_policy) response.headers.emplace_back("Content-Security-Policy", *content_security_policy);
    response.headers.emplace_back("Content-Type", response.content_type);
    response.body = std::move(*body);
    return response;
  }

  // Reached only when not even '/index.html' gives a body. The status is 500, and the plain-text
  // body names the decoded path.
  AssetResponse missing;
  missing.status = 500;
  missing.content_type = "text/plain";
  missing.headers.emplace_back("Content-Type", missing.content_type);
  const std::string text = fmt::format("asset not found: {}", path);
  missing.body.assign(text.begin(), text.end());
  return missing;
}

}  // namespace pane
