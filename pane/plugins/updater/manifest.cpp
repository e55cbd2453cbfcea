/*
 * Reads the JSON update manifest into an UpdateManifest, checks its date and URLs, picks the
 * platform entry for this machine and fills the placeholders of the endpoint URL.
 * parse_update_manifest works through a SettingsReader that keeps the first failure. A manifest
 * has either a `platforms` object, where every entry needs `url` and `signature`, or top-level
 * `url` and `signature`. platform_keys orders the keys from specific to general, and
 * choose_platform tries them in that order. endpoint_url replaces the placeholders in both their
 * encoded and their literal brace forms, then parses the text again.
 */
#include "pane/plugins/updater/manifest.hpp"

#include <fmt/format.h>

#include "base/percent_encoding.hpp"
#include "pane/core/settings_reader.hpp"

namespace pane::updater {
namespace {

// Control characters plus '+', so build metadata such as 1.2.3+build becomes 1.2.3%2Bbuild in a
// URL.
constexpr base::PercentEncodeSet version_percent_encode_set = base::c0_control_percent_encode_set.with("+");

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads `count` digits at `at` as a number; false when they are not all digits.
bool read_number(std::string_view text, std::size_t at, std::size_t count, int& out) {
  // A span running past the end fails before any digit is read, so short text is rejected and
  // never read out of range.
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// month must be 1 to 12, and the caller checks that first. A year divisible by 400 is leap, and
// one divisible by 100 but not by 400 is not.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// Both failures are recorded on the reader first, and the reader's error is what is returned.
base::Result<base::Url> parse_absolute_url(SettingsReader& reader, const nlohmann::json& value) {
  if (!value.is_string()) {
    reader.fail_kind(value, "a text");
    return std::unexpected(reader.result().error());
  }
  const auto& text = value.get_ref<const std::string&>();
  auto url = base::Url::parse(text);
  if (!url) {
    reader.fail_value(fmt::format("`{}` is not a valid URL", text));
    return std::unexpected(reader.result().error());
  }
  return std::move(*url);
}

base::Result<UpdatePlatformEntry> read_entry(const std::string& key, const nlohmann::json& value) {
  SettingsReader reader(value, fmt::format("platform `{}`", key));
  const auto* url = reader.find("url");
  // A missing `url` is reported only if the reader has not failed already, so the first failure
  // stands.
  if (!url && !reader.failed()) reader.fail(fmt::format("missing field `url` for platform `{}`", key));
  if (auto read = reader.result(); !read) return std::unexpected(read.error());
  // `url` is non-null here, since every path that leaves it null has failed the reader and
  // returned above.
  auto parsed = parse_absolute_url(reader, *url);
  if (!parsed) return std::unexpected(parsed.error());
  UpdatePlatformEntry entry{std::move(*parsed), {}};
  // `signature` must be present, and it is then read through reader.text.
  if (reader.find("signature"))
    reader.text("signature", {}, entry.signature);
  else
    reader.fail(fmt::format("missing field `signature` for platform `{}`", key));
  if (auto read = reader.result(); !read) return std::unexpected(read.error());
  return entry;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search restarts after the inserted text, so a replacement that itself contains `from` is
  // not replaced again and the loop ends.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// Fields are tested left to right, and the first bad one names the error; for example, day 29 of
// month 2 passes only in a leap year.
base::Result<void> check_rfc3339_date_time(std::string_view text) {
  // full-date "T" partial-time time-offset; RFC 3339 allows "t", "z" and a blank for "T".
  int year, month, day, hour, minute, second;
  // The length tests sit between the reads because read_number checks only its own digits, never
  // the separator after them.
  if (!read_number(text, 0, 4, year) || text.size() < 5 || text[4] != '-' || !read_number(text, 5, 2, month) ||
      text.size() < 8 || text[7] != '-' || !read_number(text, 8, 2, day))
    return base::error("invalid date, expected YYYY-MM-DD");
  if (month < 1 || month > 12) return base::error("month out of range");
  if (day < 1 || day > days_in_month(year, month)) return base::error("day out of range");
  if (text.size() < 11 || (text[10] != 'T' && text[10] != 't' && text[10] != ' '))
    return base::error("expected `T` between date and time");
  if (!read_number(text, 11, 2, hour) || text.size() < 14 || text[13] != ':' || !read_number(text, 14, 2, minute) ||
      text.size() < 17 || text[16] != ':' || !read_number(text, 17, 2, second))
    return base::error("invalid time, expected hh:mm:ss");
  if (hour > 23) return base::error("hour out of range");
  if (minute > 59) return base::error("minute out of range");
  if (second > 60) return base::error("second out of range");  // 60: a leap second
  std::size_t at = 19;
  // Fraction digits are optional, but after a '.' at least one is needed; any number of them is
  // accepted.
  if (at < text.size() && text[at] == '.') {
    const std::size_t first = ++at;
    while (at < text.size() && is_digit(text[at])) ++at;
    if (at == first) return base::error("expected digits after the decimal point");
  }
  if (at == text.size()) return base::error("missing time offset");
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int offset_hour, offset_minute;
    // Expects exactly a sign, two digits, ':' and two digits, as in +05:30; those six characters
    // are then consumed.
    if (!read_number(text, at + 1, 2, offset_hour) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !read_number(text, at + 4, 2, offset_minute))
      return base::error("invalid time offset, expected Z or ±hh:mm");
    if (offset_hour > 23 || offset_minute > 59) return base::error("time offset out of range");
    at += 6;
  } else {
    return base::error("invalid time offset, expected Z or ±hh:mm");
  }
  // Anything after the offset fails here.
  if (at != text.size()) return base::error("trailing input");
  return {};
}

base::Result<UpdateManifest> parse_update_manifest(const nlohmann::json& document) {
  SettingsReader reader(document, "the update manifest");
  UpdateManifest manifest;

  const auto* version = reader.find("version", "name");
  if (!version && !reader.failed()) reader.fail("missing field `version`");
  if (version) {
    if (!version->is_string()) {
      reader.fail_kind(*version, "a text");
    } else {
      // Every leading 'v' is dropped, so "v1.2.3" and "vv1.2.3" both parse as 1.2.3.
      std::string_view text = version->get_ref<const std::string&>();
      while (text.starts_with('v')) text.remove_prefix(1);
      if (auto parsed = base::SemVer::parse(text))
        manifest.version = std::move(*parsed);
      else
        reader.fail_value(parsed.error().message);
    }
  }

  reader.optional_text("notes", {}, manifest.notes);
  reader.optional_text("pub_date", {}, manifest.pub_date);
  // The date is checked only if nothing has failed yet, so an earlier error is not overwritten.
  if (manifest.pub_date && !reader.failed())
    if (auto checked = check_rfc3339_date_time(*manifest.pub_date); !checked) reader.fail_value(checked.error().message);

  // A null `platforms` counts as absent and leads to the top-level fields.
  if (const auto* platforms = reader.find("platforms"); platforms && !platforms->is_null()) {
    if (!platforms->is_object()) {
      reader.fail_kind(*platforms, "an object");
    } else {
      // Every entry must be whole, whichever of them the check looks for later.
      manifest.platforms.emplace();
      for (const auto& [key, value] : platforms->items()) {
        auto entry = read_entry(key, value);
        if (!entry) {
          // The first bad entry ends the loop, and entries after it are not read.
          reader.fail(entry.error().message);
          break;
        }
        manifest.platforms->emplace(key, std::move(*entry));
      }
    }
  }
  if (auto read = reader.result(); !read) return std::unexpected(read.error());
  // With platforms present, the top-level url and signature are never read.
  if (manifest.platforms) return manifest;

  if (const auto* url = reader.find("url"); url && !url->is_null()) {
    auto parsed = parse_absolute_url(reader, *url);
    if (!parsed) return std::unexpected(parsed.error());
    manifest.url = std::move(*parsed);
  }
  reader.optional_text("signature", {}, manifest.signature);
  if (auto read = reader.result(); !read) return std::unexpected(read.error());
  // Without platforms, both top-level fields are required.
  if (!manifest.url) return base::error("the `url` field was not set on the updater response");
  if (!manifest.signature) return base::error("the `signature` field was not set on the updater response");
  return manifest;
}

// Target linux, arch x86_64 and kind deb give "linux-x86_64-deb" then "linux-x86_64"; without a
// kind, only the second.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::optional<std::string_view> kind_name) {
  std::vector<std::string> keys;
  if (kind_name) keys.push_back(fmt::format("{}-{}-{}", target, arch, *kind_name));
  keys.push_back(fmt::format("{}-{}", target, arch));
  return keys;
}

base::Result<UpdatePlatformEntry> choose_platform(const UpdateManifest& manifest, const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    // Without platforms, the first key returns the top-level pair; because the check sits inside
    // the loop, an empty key list gives the not-found error.
    if (!manifest.platforms) {
      if (manifest.url && manifest.signature) return UpdatePlatformEntry{*manifest.url, *manifest.signature};
      continue;
    }
    if (const auto found = manifest.platforms->find(key); found != manifest.platforms->end()) return found->second;
  }
  // Keys are listed quoted and comma-separated, as in "linux-x86_64-deb", "linux-x86_64".
  std::string list;
  for (const auto& key : keys) list += fmt::format("{}\"{}\"", list.empty() ? "" : ", ", key);
  return base::error(
      fmt::format("None of the fallback platforms `[{}]` were found in the response `platforms` object", list));
}

std::string version_text_for_url(const base::SemVer& version) {
  return base::utf8_percent_encode(version.to_string(), version_percent_encode_set);
}

base::Result<base::Url> endpoint_url(const base::Url& endpoint, const base::SemVer& current_version,
                                     std::string_view target, std::string_view arch, std::string_view kind_name) {
  const std::string version = version_text_for_url(current_version);
  std::string text(endpoint.href());
  // A parsed URL keeps braces percent-encoded in its path and as they are in its query.
  for (const std::string_view open : {"%7B%7B", "{{"}) {
    // An opener of length 2 is the literal "{{", so it closes with "}}"; the encoded opener pairs
    // with the encoded closer.
    const std::string_view close = open.size() == 2 ? "}}" : "%7D%7D";
    // Only the version is percent-encoded; target, arch and kind go in as they are.
    replace_all(text, fmt::format("{}current_version{}", open, close), version);
    replace_all(text, fmt::format("{}target{}", open, close), target);
    replace_all(text, fmt::format("{}arch{}", open, close), arch);
    replace_all(text, fmt::format("{}bundle_type{}", open, close), kind_name);
  }
  auto url = base::Url::parse(text);
  // The substituted text is parsed again, so the values put in must still leave a valid URL.
  if (!url) return base::error(fmt::format("`{}` is not a valid URL", text));
  return std::move(*url);
}

}  // namespace pane::updater
