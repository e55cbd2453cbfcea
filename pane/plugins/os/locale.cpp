/*
 * Turns a POSIX locale string into a BCP 47 tag, and reads that string from the environment. The
 * modifier is cut off first and then the codeset. The language and territory are checked before
 * the tag is built.
 */
#include "pane/plugins/os/locale.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/ascii.hpp"

namespace pane::plugins {

namespace {

bool all_of(std::string_view text, bool (*test)(char)) { return std::all_of(text.begin(), text.end(), test); }
bool alpha(char c) { return base::is_ascii_alpha(c); }
bool digit(char c) { return base::is_ascii_digit(c); }

}  // namespace

std::optional<std::string> bcp47_from_posix_locale(std::string_view locale) {
  std::string_view modifier;
  // The modifier comes after the codeset, so it must go first: "de_DE.UTF-8@euro" becomes
  // "de_DE.UTF-8" and then "de_DE".
  if (auto at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  locale = locale.substr(0, locale.find('.'));
  std::string_view language = locale.substr(0, locale.find('_'));
  // With no underscore the territory is empty: "de" gives language "de" and no territory.
  std::string_view territory = language.size() < locale.size() ? locale.substr(language.size() + 1) : "";
  if (language.size() < 2 || language.size() > 3 || !all_of(language, alpha)) return std::nullopt;
  // An underscore requires a territory of two letters or three digits. "es_419" passes, while
  // "en_" and "es_4" fail. "C" has already failed the language check.
  if (language.size() < locale.size() &&
      !((territory.size() == 2 && all_of(territory, alpha)) || (territory.size() == 3 && all_of(territory, digit))))
    return std::nullopt;
  std::string tag = base::ascii_lowercase(language);
  // The two script modifiers glibc's locales use; the others ("euro", "valencia", ...) say nothing BCP 47 needs.
  if (modifier == "latin") tag += "-Latn";
  if (modifier == "cyrillic") tag += "-Cyrl";
  if (!territory.empty()) {
    tag += '-';
    for (char c : territory) tag += base::to_ascii_upper(c);
  }
  return tag;
}

std::optional<std::string> process_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first set, non-empty variable decides alone. If it does not convert, the later variables
    // are not tried.
    if (value && *value) return bcp47_from_posix_locale(value);
  }
  return std::nullopt;
}

}  // namespace pane::plugins
