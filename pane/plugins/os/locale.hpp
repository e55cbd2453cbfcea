#pragma once
// The user's language as a BCP 47 tag, from the POSIX locale variables. Any thread.
#include <optional>
#include <string>
#include <string_view>

namespace pane::plugins {

// "en_US.UTF-8" is "en-US", "sr_RS@latin" is "sr-Latn-RS", "de" is "de". Nothing for "C", "POSIX", an
// empty value or one that is not of the form language[_TERRITORY][.codeset][@modifier].
std::optional<std::string> bcp47_from_posix_locale(std::string_view locale);

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty, as a BCP 47 tag.
std::optional<std::string> process_locale();

}  // namespace pane::plugins
