/*
 * Converts a domain name to its ASCII form by the UTS 46 steps: decode UTF-8, map each code point
 * through generated tables, normalize to NFC, split at dots, decode any "xn--" label from
 * Punycode, check each label's validity, and encode non-ASCII labels as "xn--" plus Punycode. The
 * tables are sorted arrays of run starts paired with a value per run, searched by run_of. Any
 * failure along the way yields an empty optional instead of a partial result.
 */
#include "base/idna.hpp"

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <vector>

#include "base/error.hpp"

namespace base {
namespace {

#include "base/idna_tables.inc"

// Index of the run that holds `cp` in a table of run starts (the first run starts at U+0000).
template <std::size_t N>
std::size_t run_of(const char32_t (&first)[N], char32_t cp) {
  // upper_bound finds the first run starting after cp, so the run before it holds cp; the
  // subtraction cannot underflow because the first run starts at U+0000.
  return static_cast<std::size_t>(std::upper_bound(std::begin(first), std::end(first), cp) - std::begin(first)) - 1;
}

// Runs alternate between marks and non-marks, so the parity of the run index, compared with the
// kind of the first run, decides.
bool is_mark(char32_t cp) { return ((run_of(mark_first, cp) % 2 == 0) == mark_first_is_mark); }
BidiClass bidi_class(char32_t cp) { return bidi_class_value[run_of(bidi_class_first, cp)]; }
JoiningType joining_type(char32_t cp) { return joining_type_value[run_of(joining_type_first, cp)]; }

// ---- UTF-8 and UTF-32

// Nothing for ill-formed UTF-8: its U+FFFD would be disallowed by the mapping anyway.
std::optional<std::u32string> decode_utf8(std::string_view input) {
  std::u32string output;
  output.reserve(input.size());
  for (std::size_t i = 0; i < input.size();) {
    const auto lead = static_cast<unsigned char>(input[i]);
    std::size_t length = 0;
    char32_t cp = 0;
    // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF fall to the else branch; excluding 0xC0 and 0xC1
    // there rules out overlong two-byte forms.
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07;
    } else {
      return std::nullopt;
    }
    // A sequence cut off by the end of the input is ill-formed.
    if (i + length > input.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(input[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return std::nullopt;
    output.push_back(cp);
    i += length;
  }
  return output;
}

bool is_ascii(std::u32string_view text) {
  return std::all_of(text.begin(), text.end(), [](char32_t cp) { return cp < 0x80; });
}

// ---- Step 1 of processing: the IDNA mapping table (nontransitional, UseSTD3ASCIIRules off)

enum class Status { valid, ignored, disallowed, mapped };

// The status of `cp`; for a mapped one, `mapping` is what it maps to.
Status lookup(char32_t cp, char32_t& single, std::u32string_view& mapping) {
  // The value's top byte is the run's kind and its low 24 bits are the payload that the kind
  // interprets.
  const std::size_t run = run_of(idna_mapping_first, cp);
  const std::uint32_t value = idna_mapping_value[run];
  const unsigned payload = value & 0xFFFFFF;
  switch (value >> 24) {
    case idna_kind_valid: return Status::valid;
    case idna_kind_ignored: return Status::ignored;
    case idna_kind_disallowed: return Status::disallowed;
    case idna_kind_mapped_delta:
      // The delta is stored with 1<<22 added so that it stays unsigned; a payload of (1<<22)+32
      // maps U+0041 to U+0061.
      single = static_cast<char32_t>(static_cast<std::int64_t>(cp) + payload - (1 << 22));
      // The view points into the caller's `single`, so it is valid only while that variable lives;
      // map() appends it at once.
      mapping = std::u32string_view(&single, 1);
      return Status::mapped;
    case idna_kind_mapped_string:
      // The payload packs an index into the shared pool (high bits) and a length of up to 31 code
      // points (low five bits).
      mapping = std::u32string_view(idna_mapping_pool + (payload >> 5), payload & 0x1F);
      return Status::mapped;
    case idna_kind_mapped_alternate:
      // In these runs, code points at even offsets from the run start map to the next code point,
      // and those at odd offsets are valid as they are.
      if ((cp - idna_mapping_first[run]) % 2 == 1) return Status::valid;
      single = cp + 1;
      mapping = std::u32string_view(&single, 1);
      return Status::mapped;
  }
  return Status::disallowed;
}

// Output is appended to, not cleared; the first disallowed code point stops the mapping and leaves
// output partly filled.
bool map(std::u32string_view input, std::u32string& output) {
  for (const char32_t cp : input) {
    char32_t single = 0;
    std::u32string_view mapping;
    switch (lookup(cp, single, mapping)) {
      case Status::valid: output.push_back(cp); break;
      case Status::ignored: break;
      case Status::disallowed: return false;
      case Status::mapped: output.append(mapping); break;
    }
  }
  return true;
}

// Validity criterion 7: every code point of a label must have the status "valid"; a mapped or
// ignored one fails, which catches them in decoded Punycode labels.
bool has_valid_status(char32_t cp) {
  char32_t single = 0;
  std::u32string_view mapping;
  return lookup(cp, single, mapping) == Status::valid;
}

// ---- Step 2: normalization form C, by ICU. ICU puts combining marks into canonical order by
// insertion, which takes quadratic time in a long run of them; decomposed and sorted here first, the
// text leaves it nothing to move.

const icu::Normalizer2& nfc_normalizer() {
  // Looked up once, thread-safely, by the static local's initializer; a missing NFC data set ends
  // the program through fatal.
  static const icu::Normalizer2* const normalizer = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) fatal(fmt::format("ICU has no NFC data: {}", u_errorName(status)));
    return instance;
  }();
  return *normalizer;
}

unsigned combining_class(char32_t cp) { return nfc_normalizer().getCombiningClass(static_cast<UChar32>(cp)); }

icu::UnicodeString to_utf16(std::u32string_view text) {
  return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                       static_cast<int32_t>(text.size()));
}

// Nothing when ICU fails (out of memory).
std::optional<std::u32string> to_nfc(std::u32string_view input) {
  const icu::Normalizer2& nfc = nfc_normalizer();
  // Canonical decomposition.
  std::u32string text;
  text.reserve(input.size());
  icu::UnicodeString decomposition;
  for (const char32_t cp : input) {
    // getDecomposition returns false for a code point without a decomposition, which is kept
    // unchanged.
    if (!nfc.getDecomposition(static_cast<UChar32>(cp), decomposition)) {
      text.push_back(cp);
      continue;
    }
    for (int32_t i = 0; i < decomposition.length();) {
      const UChar32 c = decomposition.char32At(i);
      text.push_back(static_cast<char32_t>(c));
      i += U16_LENGTH(c);
    }
  }

  // Canonical ordering: each run of non-starters sorted by combining class, stably. A counting sort,
  // as a run can be as long as the text.
  std::vector<std::uint8_t> classes;
  std::u32string sorted;
  // Starters are skipped; each run of non-starters from `start` up to `end` is gathered with its
  // classes.
  for (std::size_t start = 0; start < text.size(); ++start) {
    if (combining_class(text[start]) == 0) continue;
    classes.clear();
    std::size_t end = start;
    for (; end < text.size(); ++end) {
      const unsigned ccc = combining_class(text[end]);
      if (ccc == 0) break;
      classes.push_back(static_cast<std::uint8_t>(ccc));
    }
    // Runs already in order, the usual case, are left untouched.
    if (!std::is_sorted(classes.begin(), classes.end())) {
      std::array<std::size_t, 257> next{};  // where the next code point of each class goes
      // Counting sort over the 256 possible classes: counts go one slot up and prefix sums turn
      // them into start offsets. For classes [230, 220] the 220 goes to offset 0 and the 230 to
      // offset 1.
      for (const std::uint8_t ccc : classes) ++next[ccc + 1];
      for (std::size_t i = 1; i < next.size(); ++i) next[i] += next[i - 1];
      sorted.resize(classes.size());
      // Equal classes keep their order because each is placed at its class's next free slot in
      // input order.
      for (std::size_t i = 0; i < classes.size(); ++i) sorted[next[classes[i]]++] = text[start + i];
      std::copy(sorted.begin(), sorted.end(), text.begin() + static_cast<std::ptrdiff_t>(start));
    }
    // The loop's increment then steps past the starter that ended the run.
    start = end;  // a starter, or the end
  }

  // Canonical composition.
  UErrorCode status = U_ZERO_ERROR;
  // The text is already decomposed and ordered, so ICU only has to compose it.
  const icu::UnicodeString composed = nfc.normalize(to_utf16(text), status);
  if (U_FAILURE(status) || composed.isBogus()) return std::nullopt;
  // The buffer is sized by the composed text's code-point count so that toUTF32 fills it exactly.
  std::u32string output(static_cast<std::size_t>(composed.countChar32()), U'\0');
  composed.toUTF32(reinterpret_cast<UChar32*>(output.data()), static_cast<int32_t>(output.size()), status);
  if (U_FAILURE(status)) return std::nullopt;
  return output;
}

// ---- Punycode (RFC 3492)

constexpr std::uint32_t puny_base = 36, puny_tmin = 1, puny_tmax = 26, puny_skew = 38, puny_damp = 700;
constexpr std::uint32_t puny_initial_bias = 72, puny_initial_n = 128;
constexpr std::uint32_t puny_max = 0xFFFFFFFF;

// Bias adaptation after each encoded or decoded code point: the delta is damped heavily the first
// time and halved afterwards, then scaled by the number of code points handled so far.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first_time) {
  delta = first_time ? delta / puny_damp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((puny_base - puny_tmin) * puny_tmax) / 2) {
    delta /= puny_base - puny_tmin;
    k += puny_base;
  }
  return k + (puny_base - puny_tmin + 1) * delta / (delta + puny_skew);
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return puny_tmin;
  if (k >= bias + puny_tmax) return puny_tmax;
  return k - bias;
}

// Digits 0 to 25 are 'a' to 'z' and 26 to 35 are '0' to '9'.
char encode_digit(std::uint32_t digit) { return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26)); }

std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string output;
  for (const char32_t cp : input)
    if (cp < 0x80) output.push_back(static_cast<char>(cp));
  // The ASCII code points are copied first in their original order; handled counts those already
  // placed.
  const auto basic = static_cast<std::uint32_t>(output.size());
  std::uint32_t handled = basic;
  // The delimiter appears only when there are basic code points; a label of only non-ASCII code
  // points has none.
  if (basic > 0) output.push_back('-');
  std::uint32_t n = puny_initial_n, delta = 0, bias = puny_initial_bias;
  while (handled < input.size()) {
    std::uint32_t m = puny_max;
    for (const char32_t cp : input)
      if (cp >= n && cp < m) m = cp;
    // Fails if advancing delta to the next smallest code point m would overflow 32 bits.
    if (m - n > (puny_max - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (const char32_t cp : input) {
      // Each smaller code point already placed adds one to delta; wrapping to zero is an overflow.
      if (cp < n && ++delta == 0) return std::nullopt;
      if (cp != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = puny_base;; k += puny_base) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        // Writes the variable-length integer digit by digit. For "ü" (U+00FC) alone, delta is 124
        // and the digits come out as 't', 'd', 'a', giving "tda".
        output.push_back(encode_digit(t + (q - t) % (puny_base - t)));
        q = (q - t) / (puny_base - t);
      }
      output.push_back(encode_digit(q));
      // The first adaptation after the basic code points uses the damped form.
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    // Moves past the code point just handled so the next pass looks for a larger one.
    ++delta;
    ++n;
  }
  return output;
}

std::optional<std::u32string> punycode_decode(std::u32string_view input) {
  // The basic code points come first, up to the last delimiter.
  const auto delimiter = input.rfind(U'-');
  // Without a delimiter, every character belongs to the encoded part and no basic code point is
  // copied.
  const std::size_t basic = delimiter == std::u32string_view::npos ? 0 : delimiter;
  std::u32string output(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(basic));
  std::size_t in = delimiter == std::u32string_view::npos ? 0 : delimiter + 1;
  std::uint32_t n = puny_initial_n, i = 0, bias = puny_initial_bias;
  while (in < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = puny_base;; k += puny_base) {
      // Input ending inside a variable-length integer is ill-formed.
      if (in >= input.size()) return std::nullopt;
      const char32_t c = input[in++];
      std::uint32_t digit = puny_base;
      if (c >= U'0' && c <= U'9') digit = c - U'0' + 26;
      else if (c >= U'a' && c <= U'z') digit = c - U'a';
      else if (c >= U'A' && c <= U'Z') digit = c - U'A';
      if (digit >= puny_base) return std::nullopt;
      // Each overflow check fails before the multiplication or addition it guards would wrap. For
      // "tda", the digits 19, 3 and 0 with weights 1, 35 and 1225 give i = 124.
      if (digit > (puny_max - i) / w) return std::nullopt;
      i += digit * w;
      const std::uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > puny_max / (puny_base - t)) return std::nullopt;
      w *= puny_base - t;
    }
    const auto length = static_cast<std::uint32_t>(output.size() + 1);
    // The first code point decoded (old_i == 0) gets the damped adaptation, as in the encoder.
    bias = adapt(i - old_i, length, old_i == 0);
    // i divided by the new length is how far n advances; with one slot, i = 124 moves n from 128
    // to 252 (U+00FC) and leaves i at 0.
    if (i / length > puny_max - n) return std::nullopt;
    n += i / length;
    i %= length;
    // Code points past U+10FFFF or in the surrogate range are rejected.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    // i is the insertion position in the output decoded so far; it then moves past the new code
    // point for the next delta.
    output.insert(output.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return output;
}

// ---- Step 4: validity criteria

// The ContextJ rules of RFC 5892, Appendix A.1 and A.2.
bool satisfies_context_j(std::u32string_view label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != 0x200C && label[i] != 0x200D) continue;
    // Both ZWNJ and ZWJ are allowed after a code point of combining class 9 (virama); otherwise
    // ZWJ is rejected outright.
    if (i > 0 && combining_class(label[i - 1]) == 9) continue;  // after a virama
    if (label[i] == 0x200D) return false;
    // ZWNJ: (Joining_Type:{L,D})(Joining_Type:T)* ZWNJ (Joining_Type:T)*(Joining_Type:{R,D})
    std::size_t before = i;
    while (before > 0 && joining_type(label[before - 1]) == JoiningType::T) --before;
    // ZWNJ needs a joining code point on each side, skipping transparent ones; reaching an end of
    // the label first fails.
    if (before == 0) return false;
    const auto left = joining_type(label[before - 1]);
    if (left != JoiningType::L && left != JoiningType::D) return false;
    std::size_t after = i + 1;
    while (after < label.size() && joining_type(label[after]) == JoiningType::T) ++after;
    if (after == label.size()) return false;
    const auto right = joining_type(label[after]);
    if (right != JoiningType::R && right != JoiningType::D) return false;
  }
  return true;
}

bool is_rtl_class(BidiClass c) { return c == BidiClass::R || c == BidiClass::AL || c == BidiClass::AN; }

// The six conditions of RFC 5893, Section 2.
bool satisfies_bidi_rule(std::u32string_view label) {
  // An empty label passes the rule.
  if (label.empty()) return true;
  const BidiClass first = bidi_class(label[0]);
  const bool rtl = first == BidiClass::R || first == BidiClass::AL;
  if (!rtl && first != BidiClass::L) return false;  // 1.
  bool has_en = false, has_an = false;
  // Trailing nonspacing marks are ignored for the end-of-label conditions 3 and 6.
  std::optional<BidiClass> last;  // the last class that is not NSM
  for (const char32_t cp : label) {
    const BidiClass c = bidi_class(cp);
    switch (c) {
      case BidiClass::EN: has_en = true; break;
      case BidiClass::AN: has_an = true; break;
      default: break;
    }
    const bool allowed_both = c == BidiClass::EN || c == BidiClass::ES || c == BidiClass::CS || c == BidiClass::ET ||
                              c == BidiClass::ON || c == BidiClass::BN || c == BidiClass::NSM;
    if (rtl && !(allowed_both || c == BidiClass::R || c == BidiClass::AL || c == BidiClass::AN)) return false;  // 2.
    if (!rtl && !(allowed_both || c == BidiClass::L)) return false;                                              // 5.
    if (c != BidiClass::NSM) last = c;
  }
  // A label made only of NSM code points has no last class and fails.
  if (!last) return false;
  if (rtl) {
    if (*last != BidiClass::R && *last != BidiClass::AL && *last != BidiClass::EN && *last != BidiClass::AN)
      return false;                        // 3.
    if (has_en && has_an) return false;  // 4.
  } else if (*last != BidiClass::L && *last != BidiClass::EN) {
    return false;  // 6.
  }
  return true;
}

bool meets_validity_criteria(std::u32string_view label, bool bidi_domain) {
  // An empty label, as from "a..b" or a trailing dot, passes and is kept as empty in the output.
  if (label.empty()) return true;
  // 1. NFC holds by construction for mapped labels; decoded ones are checked where they are decoded.
  // 2. and 3. CheckHyphens is off; 4. then no label may begin with "xn--".
  if (label.substr(0, 4) == U"xn--") return false;
  if (label.find(U'.') != std::u32string_view::npos) return false;  // 5.
  if (is_mark(label[0])) return false;                              // 6.
  // Mapped labels pass here by construction, so this mainly rejects decoded Punycode labels with
  // code points that are not valid.
  if (!std::all_of(label.begin(), label.end(), has_valid_status)) return false;  // 7.
  if (!satisfies_context_j(label)) return false;                    // 8. CheckJoiners
  if (bidi_domain && !satisfies_bidi_rule(label)) return false;     // 9. CheckBidi
  return true;
}

void append_utf32_as_ascii(std::u32string_view text, std::string& output) {
  for (const char32_t cp : text) output.push_back(static_cast<char>(cp));
}

}  // namespace

// The whole domain is mapped and normalized before the split, so mapping may itself produce the
// dots that separate labels.
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const auto input = decode_utf8(domain);
  if (!input) return std::nullopt;
  std::u32string mapped;
  mapped.reserve(input->size());
  if (!map(*input, mapped)) return std::nullopt;  // 1. Map
  const auto normalized = to_nfc(mapped);  // 2. Normalize
  if (!normalized) return std::nullopt;

  // 3. Break into labels; 4. Convert/Validate, where "xn--" labels are replaced by their decoding.
  std::vector<std::u32string> labels;
  std::u32string_view rest = *normalized;
  for (;;) {
    // The last label is the rest after the final dot, or the whole text when there is none.
    const auto dot = rest.find(U'.');
    const std::u32string_view label = rest.substr(0, dot);
    if (label.substr(0, 4) == U"xn--") {
      if (!is_ascii(label)) return std::nullopt;
      auto decoded = punycode_decode(label.substr(4));
      // A decoding that is empty or all ASCII is rejected, as the ASCII form would be the label
      // itself.
      if (!decoded || decoded->empty() || is_ascii(*decoded)) return std::nullopt;
      if (to_nfc(*decoded) != *decoded) return std::nullopt;  // validity criterion 1 (or ICU failed)
      labels.push_back(std::move(*decoded));
    } else {
      labels.emplace_back(label);
    }
    if (dot == std::u32string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // The bidi rule applies to every label once any label has an R, AL or AN code point.
  const bool bidi_domain = std::any_of(labels.begin(), labels.end(), [](const std::u32string& label) {
    return std::any_of(label.begin(), label.end(), [](char32_t cp) { return is_rtl_class(bidi_class(cp)); });
  });
  for (const auto& label : labels)
    if (!meets_validity_criteria(label, bidi_domain)) return std::nullopt;

  // ToASCII: labels with non-ASCII code points become "xn--" and their Punycode.
  std::string output;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) output.push_back('.');
    // An ASCII label has only code points below 0x80, so narrowing each to a char keeps it
    // unchanged.
    if (is_ascii(labels[i])) {
      append_utf32_as_ascii(labels[i], output);
      continue;
    }
    const auto encoded = punycode_encode(labels[i]);
    if (!encoded) return std::nullopt;
    output.append("xn--").append(*encoded);
  }
  return output;
}

}  // namespace base
