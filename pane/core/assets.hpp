#pragma once
// Embedded assets: a static table from asset key ("/index.html") to Brotli-compressed bytes, and the
// serving algorithm of the application's own URL scheme.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pane {

struct AssetEntry {
  std::string_view key;                       // with a leading '/'
  std::span<const unsigned char> compressed;  // Brotli (RFC 7932)
};

class AssetTable {
 public:
  AssetTable() = default;
  AssetTable(std::span<const AssetEntry> entries, std::vector<std::string> global_script_hashes = {},
             std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes = {});

  void setup() const {}
  // The decompressed content of exactly this key, or nothing (missing, or does not decompress).
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return entries_; }
  std::vector<std::string> script_hashes(std::string_view key) const;

 private:
  std::span<const AssetEntry> entries_;
  std::vector<std::string> global_script_hashes_;
  std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes_;
};

struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // includes "Content-Type"
  std::string content_type;
  std::vector<std::uint8_t> body;
};

// Answers one request to the application's own scheme. `own_origin` is "scheme://localhost".
AssetResponse serve_asset(const AssetTable& assets, std::string_view request_url, std::string_view own_origin,
                          const std::optional<std::string>& content_security_policy = {});

}  // namespace pane
