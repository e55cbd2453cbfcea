#pragma once
// JSON from outside the program, read with a bound on nesting: the depth is counted while the text is
// read, so nothing recursive (copying, writing, comparing) ever meets a value deeper than the bound.
// The reader itself keeps its own stack on the heap.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace base {

inline constexpr std::size_t JSON_MAX_DEPTH = 512;

// The value, or an error whose message says why in a few words (the page's text is never echoed):
// "more than 512 levels of nesting" or "not valid JSON at byte {n}: {reason}".
Result<nlohmann::json> parse_bounded_json(std::string_view text, std::size_t max_depth = JSON_MAX_DEPTH);

}  // namespace base
