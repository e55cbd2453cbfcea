/*
 * Reads INI text line by line into an IniDocument and writes one back out. parse_ini splits on
 * line feeds, trims blanks and skips comments. It decodes headers with decode, and splits other
 * lines with separator, decoding the key with decode and the value with decode_value. Entries go
 * to the last section seen, which starts as the unnamed one the document is created with.
 * decode_escape serves both decoders, and append_escaped writes only escapes that decode_escape
 * reads back.
 */
#include "base/ini.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace base {
namespace {

// '\r' is among the blanks, so a line ended by CRLF loses its carriage return when trimmed.
constexpr std::string_view BLANKS = " \t\r\v\f";
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

std::string_view trim_blanks(std::string_view text) { return trim(text, BLANKS); }

// Decodes the escape whose backslash is at `at` and returns the index after it.
Result<std::size_t> decode_escape(std::string_view text, std::size_t at, std::string& out) {
  // `at` is the backslash itself, so a backslash that ends the line has no character to escape and
  // fails.
  if (at + 1 >= text.size()) return error("a backslash at the end of the line");
  const char c = text[at + 1];
  switch (c) {
    case '0': out += '\0'; break;
    case 'a': out += '\a'; break;
    case 'b': out += '\b'; break;
    case 't': out += '\t'; break;
    case 'n': out += '\n'; break;
    case 'v': out += '\v'; break;
    case 'f': out += '\f'; break;
    case 'r': out += '\r'; break;
    case 'x': {
      std::uint32_t code_point = 0;
      // \x takes exactly four digits, so the code point is at most 0xFFFF; for "\x00e9" the loop
      // builds 0x00E9, append_utf8 adds its UTF-8 form, and the index moves past the backslash,
      // the x and four digits (at + 6).
      for (std::size_t i = 0; i < 4; ++i) {
        const int digit = at + 2 + i < text.size() ? hex_digit_value(text[at + 2 + i]) : -1;
        if (digit < 0) return error("\\x needs four hexadecimal digits");
        code_point = code_point * 16 + static_cast<std::uint32_t>(digit);
      }
      // Surrogates are refused because they cannot be encoded as UTF-8 on their own.
      if (code_point >= 0xD800 && code_point <= 0xDFFF) return error("\\x names a surrogate");
      append_utf8(out, code_point);
      return at + 6;
    }
    default: out += c; break;  // "\\", and any other character standing for itself
  }
  return at + 2;
}

// Used for section names and keys; unlike decode_value it gives quote characters no meaning.
Result<std::string> decode(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '\\') {
      out += text[at++];
      continue;
    }
    auto next = decode_escape(text, at, out);
    if (!next) return std::unexpected(next.error());
    at = *next;
  }
  return out;
}

// The index of the next unescaped `quote` from `from`, or npos.
std::size_t closing_quote(std::string_view text, std::size_t from, char quote) {
  for (std::size_t at = from; at < text.size(); ++at) {
    // A backslash skips the byte after it, so an escaped quote never closes a quoted part.
    if (text[at] == '\\')
      ++at;
    else if (text[at] == quote)
      return at;
  }
  return std::string_view::npos;
}

// Decodes escapes and drops the quote characters around quoted parts.
Result<std::string> decode_value(std::string_view text) {
  std::string out;
  char open_quote = 0;
  // Once a quote kind has no partner further on, none of its later ones has either: keeps this linear.
  bool unpaired_double = false, unpaired_single = false;
  // Escapes are handled before quotes, so they decode inside quoted parts too and a backslashed
  // quote stays a plain character; the value "a b" 'c gives a b 'c, since only the double quote
  // has a partner.
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '\\') {
      auto next = decode_escape(text, at, out);
      if (!next) return std::unexpected(next.error());
      at = *next;
      continue;
    }
    if (open_quote) {
      if (c == open_quote)
        open_quote = 0;
      else
        out += c;
      ++at;
      continue;
    }
    if (c == '"' || c == '\'') {
      bool& unpaired = c == '"' ? unpaired_double : unpaired_single;
      // Only a quote with a later unescaped partner opens a quoted part; otherwise it is copied as
      // is and its kind is marked unpaired.
      if (!unpaired && closing_quote(text, at + 1, c) != std::string_view::npos) {
        open_quote = c;
        ++at;
        continue;
      }
      unpaired = true;
    }
    out += c;
    ++at;
  }
  return out;
}

// The first '=' or ':' that no backslash escapes.
std::size_t separator(std::string_view line) {
  // Skipping the byte after a backslash lets a key hold '=' or ':' written as \= or \:.
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (line[at] == '\\')
      ++at;
    else if (line[at] == '=' || line[at] == ':')
      return at;
  }
  return std::string_view::npos;
}

void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\0': out += "\\0"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\v': out += "\\v"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    // Other control bytes and DEL become \x with four hex digits, the width decode_escape
    // requires, so 0x01 is written as \x0001; bytes from 0x80 up pass through unchanged.
    if (byte < 0x20 || byte == 0x7F)
      out += fmt::format("\\x{:04x}", byte);
    else
      out += c;
  }
}

}  // namespace

std::vector<std::string> IniSection::remove_all(std::string_view key) {
  std::vector<std::string> removed;
  // Each matching value is moved out inside the predicate, before erase_if drops its entry, so the
  // returned values keep file order.
  std::erase_if(entries, [&](auto& entry) {
    if (entry.first != key) return false;
    removed.push_back(std::move(entry.second));
    return true;
  });
  return removed;
}

void IniSection::add(std::string key, std::string value) { entries.emplace_back(std::move(key), std::move(value)); }

// Sections with the same name stay separate entries, so only the first one is found.
IniSection* IniDocument::find_section(std::string_view name) {
  for (auto& section : sections)
    if (section.name == name) return &section;
  return nullptr;
}

Result<IniDocument> parse_ini(std::string_view text) {
  // The byte-order mark is dropped before the UTF-8 check, and only at the very start of the text.
  if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
  if (!is_valid_utf8(text)) return error("not UTF-8");
  IniDocument document;
  std::size_t line_number = 0;
  while (!text.empty()) {
    // Counts every line, comments and empty ones included, so error messages name the real line.
    ++line_number;
    const auto end = text.find('\n');
    const std::string_view line = trim_blanks(text.substr(0, end));
    // The line feed is consumed; when none is left the remainder is the last line and the loop
    // ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const auto fail = [&](std::string_view why) { return error(fmt::format("line {}: {}", line_number, why)); };

    // Comment markers are checked after trimming, so indented comments count too.
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      // The check is on the trimmed line, so "[]" is accepted and makes a section with an empty
      // name.
      if (line.size() < 2 || line.back() != ']') return fail("a section header without ']'");
      auto name = decode(line.substr(1, line.size() - 2));
      if (!name) return fail(name.error().message);
      document.sections.push_back(IniSection{std::move(*name), {}});
      continue;
    }
    const auto at = separator(line);
    if (at == std::string_view::npos) return fail("no '=' or ':'");
    const auto raw_key = trim_blanks(line.substr(0, at));
    if (raw_key.empty()) return fail("no key before the separator");
    auto key = decode(raw_key);
    if (!key) return fail(key.error().message);
    auto value = decode_value(trim_blanks(line.substr(at + 1)));
    if (!value) return fail(value.error().message);
    // back() always exists because the document starts with the unnamed section and sections are
    // only appended; keys before any header land there.
    document.sections.back().add(std::move(*key), std::move(*value));
  }
  return document;
}

std::string write_ini(const IniDocument& document) {
  std::string out;
  // Set by the first section with entries, so the blank line goes only before later sections that
  // have keys.
  bool keys_written = false;
  for (const auto& section : document.sections) {
    if (!section.entries.empty()) {
      if (keys_written) out += '\n';
      keys_written = true;
    }
    // The unnamed section gets no header; only its entries are written.
    if (section.name) {
      out += '[';
      append_escaped(out, *section.name);
      out += "]\n";
    }
    for (const auto& [key, value] : section.entries) {
      append_escaped(out, key);
      out += '=';
      append_escaped(out, value);
      out += '\n';
    }
  }
  return out;
}

}  // namespace base
