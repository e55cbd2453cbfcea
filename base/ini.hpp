#pragma once
// INI text as desktop entries use it: sections of keys with ordered, repeatable values.
//
// Reading: a UTF-8 byte-order mark is skipped and the rest must be UTF-8. Lines beginning with '#' or
// ';' are comments, "[name]" starts a section, other lines are "key=value" or "key:value" (the first
// separator not escaped by a backslash); blanks around keys and values are dropped. A part of a value
// in double or single quotes loses its quote characters (a quote with no partner stays as it is).
// Backslash escapes decode: \\ \0 \a \b \t \n \v \f \r, \x followed by four hex digits, and a
// backslash before any other character stands for that character. Lines before the first header
// belong to the unnamed section. Names and keys are compared exactly.
//
// Writing: the unnamed section first and without a header, an empty line before every section with
// keys except the first such one, "key=value" lines with backslashes and control characters escaped
// and nothing else. Comments and empty lines are not kept.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace base {

struct IniSection {
  std::optional<std::string> name;  // none: the unnamed section
  std::vector<std::pair<std::string, std::string>> entries;  // in file order

  // Removes every value of `key` and returns them in order.
  std::vector<std::string> remove_all(std::string_view key);
  // Appends a value at the end of the section.
  void add(std::string key, std::string value);
};

struct IniDocument {
  // The first section is always the unnamed one.
  std::vector<IniSection> sections{IniSection{}};

  // The first section of that name, or nullptr.
  IniSection* find_section(std::string_view name);
};

// Errors for text that is not UTF-8 or has a line that none of the rules takes.
Result<IniDocument> parse_ini(std::string_view text);

std::string write_ini(const IniDocument& document);

}  // namespace base
