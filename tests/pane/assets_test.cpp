/*
 * Tests the asset table and the scheme handler that serves it. Entries are stored as brotli
 * streams made by the command-line tool, so the decoder sees real compressed data.
 * `AssetTable::get` looks up a key by exact bytes and gives nothing when the data does not
 * decompress cleanly. `serve_asset` turns a request URL into one of those keys, trying candidates
 * in a fixed order and falling back to the index page. It then answers with a body, a content type
 * and an ordered header list, or with a 500 plain-text error when every candidate fails.
 */
#include "pane/core/assets.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::literals;
using Bytes = std::vector<unsigned char>;

// Passed to every `serve_asset` call; each successful response is expected to carry it back
// unchanged as Access-Control-Allow-Origin, whatever origin the request URL had.
constexpr std::string_view origin = "pane://localhost";

// Compressed with the same command-line tool the build uses for the start page.
Bytes brotli(std::string_view content) {
  test_support::TempDir dir;
  const auto input = dir.write("input", content);
  const std::string command = "brotli --best -c '" + input.string() + "'";
  // Compresses a temp file with `brotli --best` and reads the stream from the pipe. If popen
  // fails, the result is an empty vector.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  Bytes out;
  unsigned char buffer[4096];
  // Reads 4,096-byte chunks until fread returns 0 and appends only the n bytes actually read.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.insert(out.end(), buffer, buffer + n);
  return out;
}

// Copies byte for byte, so bodies with zero bytes or binary content still compare exactly against
// the expected strings.
std::string text(const std::vector<std::uint8_t>& body) { return {body.begin(), body.end()}; }

// Returns the first header whose name equals `name` exactly. A missing header comes back as
// "<absent>", so EXPECT_EQ prints it as a readable value rather than an empty string.
std::string header(const pane::AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

// Content that the decoder must cross several 4,096-byte buffers for, in and out.
std::string large_incompressible(std::size_t size) {
  std::string content(size, '\0');
  // The fixed seed makes every run produce, and so compress, the same bytes.
  std::uint32_t state = 12345;
  for (char& c : content) {
    // Linear congruential step on 32 bits; unsigned overflow wraps, which the recurrence relies
    // on.
    state = state * 1103515245 + 12345;
    // Keeps only the top 8 bits of each state, which change far less regularly than the low bits,
    // so brotli finds little to shrink.
    c = static_cast<char>(state >> 24);
  }
  return content;
}

struct Stored {
  std::string key;
  Bytes compressed;
};

// Keeps the compressed bytes alive for the table's entries.
struct Table {
  // The parameter shadows the member. Once it is moved into the member the parameter is empty, so
  // the loop has to read `this->stored`. The entries are built only after the stored bytes sit in
  // their final vector.
  explicit Table(std::vector<Stored> stored) : stored(std::move(stored)) {
    for (const Stored& s : this->stored) entries.push_back({s.key, s.compressed});
  }
  // Builds a fresh AssetTable over `entries` on every call; the Table must outlive any table it
  // returns.
  pane::AssetTable table() const { return pane::AssetTable(entries); }
  std::vector<Stored> stored;
  std::vector<pane::AssetEntry> entries;
};

TEST(AssetTableGet, ExactKeyOnlyAndDecompressesAcrossBuffers) {
  // 3 × 4096 + 17 = 12,305 bytes: three full buffers plus a partial one on the output side.
  const std::string big = large_incompressible(3 * 4096 + 17);
  // Compresses to a few bytes but expands across many output buffers, so the decoder must keep
  // draining output while little input remains.
  const std::string repetitive(100000, 'a');
  const Table t({{"/index.html", brotli("<!DOCTYPE html>start")},
                 {"/big.bin", brotli(big)},
                 {"/many.txt", brotli(repetitive)},
                 {"/empty.txt", brotli("")}});
  // Makes sure the compressed input also spans several buffers; otherwise the input-refill path
  // would go untested.
  ASSERT_GT(t.stored[1].compressed.size(), 4096u) << "input must span several buffers";
  const pane::AssetTable table = t.table();

  EXPECT_EQ(text(table.get("/index.html").value()), "<!DOCTYPE html>start");
  EXPECT_EQ(text(table.get("/big.bin").value()), big);
  EXPECT_EQ(text(table.get("/many.txt").value()), repetitive);
  // An empty text still compresses to a valid stream, which decodes to zero bytes. This differs
  // from the empty byte vector in the next test, which gives nothing.
  EXPECT_EQ(table.get("/empty.txt").value().size(), 0u);

  // Each key misses on purpose: no leading slash, different case, a shorter extension, a trailing
  // slash, an embedded NUL (the 12-byte view includes the terminator), and the empty key. So `get`
  // neither normalises nor trims.
  for (std::string_view absent : {"index.html"sv, "/INDEX.html"sv, "/index.htm"sv, "/index.html/"sv,
                                  std::string_view("/index.html\0", 12), ""sv}) {
    EXPECT_FALSE(table.get(absent).has_value()) << absent;
  }
}

TEST(AssetTableGet, DataThatDoesNotDecompressGivesNothing) {
  Bytes good = brotli(large_incompressible(5000));
  // Drops the last 10 bytes, cutting the stream before its end.
  Bytes truncated(good.begin(), good.end() - 10);
  Bytes trailing = good;
  // A complete stream followed by one extra byte must also be refused, so the decoder has to end
  // exactly where the input ends.
  trailing.push_back(0x00);
  const Table t({{"/garbage", Bytes{0xff, 0xff, 0xff, 0xff, 0x12, 0x34}},
                 {"/truncated", truncated},
                 {"/trailing", trailing},
                 {"/nothing", Bytes{}}});
  const pane::AssetTable table = t.table();
  for (const char* key : {"/garbage", "/truncated", "/trailing", "/nothing"}) {
    EXPECT_FALSE(table.get(key).has_value()) << key;
  }
}

TEST(AssetTableScriptHashes, GlobalThenPageHashes) {
  // Arguments are the entries, the hashes for every page, and a per-page map.
  const pane::AssetTable table({}, {"'sha256-global'"}, {{"/index.html", {"'sha256-page'"}}});
  // Global hashes come first, then that page's own.
  EXPECT_EQ(table.script_hashes("/index.html"), (std::vector<std::string>{"'sha256-global'", "'sha256-page'"}));
  EXPECT_EQ(table.script_hashes("/other.html"), (std::vector<std::string>{"'sha256-global'"}));
  // A default-built table has no hashes at all.
  EXPECT_TRUE(pane::AssetTable().script_hashes("/index.html").empty());
}

// One request and its expected outcome; `name` labels the failure through SCOPED_TRACE.
struct ServeCase {
  const char* name;
  std::string url;
  int status;
  std::string body;
  std::string content_type;
};

TEST(ServeAsset, RequestsToTheOwnScheme) {
  // Some keys hold raw multi-byte sequences, so percent-decoded paths must match them byte for
  // byte. `/broken.html` cannot be decompressed, and `/data` and `/blob` have no extension.
  const Table t({
      {"/index.html", brotli("<!DOCTYPE html>start")},
      {"/docs.html", brotli("docs page")},
      {"/docs/index.html", brotli("docs folder")},
      {"/app/index.html", brotli("app folder")},
      {"/style.css", brotli("body{}")},
      {"/logo.svg", brotli("<svg/>")},
      {"/a b.txt", brotli("spaced")},
      {"/caf\xC3\xA9.js", brotli("accented")},
      {"/bad\xEF\xBF\xBD.json", brotli("replaced")},
      {"/broken.html", Bytes{0xff, 0xff, 0xff}},
      {"/broken/index.html", brotli("after the broken one")},
      {"/100%.txt", brotli("percent")},
      {"/\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD.txt", brotli("one per broken sequence")},
      {"/data", brotli("<html>sniffed")},
      {"/blob", brotli("\x01\x02")},
  });
  const pane::AssetTable table = t.table();
  // Lookup order, as the cases show: the exact path, then path + ".html", then path +
  // "/index.html", with an undecodable entry counted as a miss. Anything unmatched, or from
  // another origin, gets /index.html. Query and fragment are cut at whichever of '?' or '#' comes
  // first. Only one trailing slash is removed: "/docs//" becomes "/docs/", which matches neither
  // docs entry, so the index answers.
  const ServeCase cases[] = {
      {"root", "pane://localhost/", 200, "<!DOCTYPE html>start", "text/html"},
      {"bare origin", "pane://localhost", 200, "<!DOCTYPE html>start", "text/html"},
      {"html fallback", "pane://localhost/index", 200, "<!DOCTYPE html>start", "text/html"},
      {"trailing slash", "pane://localhost/index.html/", 200, "<!DOCTYPE html>start", "text/html"},
      {"unknown path with query and fragment", "pane://localhost/some/where?x=1&y=/2#part/3", 200,
       "<!DOCTYPE html>start", "text/html"},
      {"fragment before query", "pane://localhost/style.css#a?b", 200, "body{}", "text/css"},
      {"other origin", "https://evil.example/style.css", 200, "<!DOCTYPE html>start", "text/html"},
      {".html before /index.html", "pane://localhost/docs", 200, "docs page", "text/html"},
      {"only one trailing slash removed", "pane://localhost/docs//", 200, "<!DOCTYPE html>start", "text/html"},
      {"folder index", "pane://localhost/app/", 200, "app folder", "text/html"},
      {"exact path first", "pane://localhost/docs/index.html", 200, "docs folder", "text/html"},
      {"undecodable entry skipped", "pane://localhost/broken", 200, "after the broken one", "text/html"},
      {"svg", "pane://localhost/logo.svg", 200, "<svg/>", "image/svg+xml"},
      {"percent-encoded space", "pane://localhost/a%20b.txt", 200, "spaced", "text/plain"},
      {"percent-encoded UTF-8", "pane://localhost/caf%C3%A9.js", 200, "accented", "text/javascript"},
      {"invalid UTF-8 becomes U+FFFD", "pane://localhost/bad%FF.json", 200, "replaced", "application/json"},
      {"truncated sequence and overlong form", "pane://localhost/%E2%82x%C0%AF.txt", 200, "one per broken sequence",
       "text/plain"},
      {"percent without two hex digits kept", "pane://localhost/100%.txt", 200, "percent", "text/plain"},
      {"no extension, HTML content", "pane://localhost/data", 200, "<html>sniffed", "text/html"},
      {"no extension, other content", "pane://localhost/blob", 200, "\x01\x02", "application/octet-stream"},
  };
  // Percent escapes are decoded to bytes and turned into UTF-8 text. "%FF" yields one replacement
  // character. "%E2%82x%C0%AF" yields one before the x for the truncated sequence and two after it
  // for the overlong pair. A '%' without two hex digits stays literal. The content type comes from
  // the extension; without one, content starting with "<html" is text/html and anything else is
  // octet-stream.
  for (const ServeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const pane::AssetResponse response = pane::serve_asset(table, c.url, origin);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(text(response.body), c.body);
    EXPECT_EQ(response.content_type, c.content_type);
    // The content type also appears as a header.
    EXPECT_EQ(header(response, "Content-Type"), c.content_type);
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "pane://localhost");
    // Without a policy argument, no Content-Security-Policy header is sent.
    EXPECT_EQ(header(response, "Content-Security-Policy"), "<absent>");
  }
}

TEST(ServeAsset, NothingFoundAnswers500WithTheDecodedPath) {
  const Table without_index({{"/docs.html", brotli("docs page")}});
  // Neither table has a usable /index.html, so the fallback fails too and every request ends in an
  // error.
  const Table corrupt_index({{"/index.html", Bytes{0x1b, 0x00, 0x00}}});
  // The message shows the decoded path after the query, one trailing slash and one leading slash
  // are removed. "/missing%20file/?q=1" becomes "missing file", the root becomes "index.html", and
  // "//deep/x" keeps its second slash.
  const ServeCase cases[] = {
      {"missing file", "pane://localhost/missing%20file/?q=1", 500, "asset not found: missing file", "text/plain"},
      {"root", "pane://localhost/", 500, "asset not found: index.html", "text/plain"},
      {"nested", "pane://localhost//deep/x", 500, "asset not found: /deep/x", "text/plain"},
  };
  for (const Table* t : {&without_index, &corrupt_index}) {
    for (const ServeCase& c : cases) {
      SCOPED_TRACE(c.name);
      const pane::AssetResponse response = pane::serve_asset(t->table(), c.url, origin);
      EXPECT_EQ(response.status, 500);
      EXPECT_EQ(text(response.body), c.body);
      EXPECT_EQ(response.content_type, "text/plain");
      // Error responses carry only Content-Type, with no CORS header.
      EXPECT_EQ(response.headers,
                (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/plain"}}));
    }
  }
  // The same table still serves a page it does hold, so the 500s above come from the lookup and
  // not from a broken table.
  EXPECT_EQ(pane::serve_asset(without_index.table(), "pane://localhost/docs", origin).status, 200);
}

TEST(ServeAsset, HeadersInOrderWithAConfiguredPolicy) {
  const Table t({{"/index.html", brotli("<!DOCTYPE html>")}});
  const pane::AssetResponse plain = pane::serve_asset(t.table(), "pane://localhost/", origin);
  // Header order is compared exactly, not as a set.
  EXPECT_EQ(plain.headers, (std::vector<std::pair<std::string, std::string>>{
                               {"Access-Control-Allow-Origin", "pane://localhost"}, {"Content-Type", "text/html"}}));
  const pane::AssetResponse with_policy =
      pane::serve_asset(t.table(), "pane://localhost/", origin, "default-src 'self'"s);
  EXPECT_EQ(with_policy.headers, (std::vector<std::pair<std::string, std::string>>{
                                     {"Access-Control-Allow-Origin", "pane://localhost"},
                                     {"Content-Security-Policy", "default-src 'self'"},
                                     {"Content-Type", "text/html"}}));
}

}  // namespace
