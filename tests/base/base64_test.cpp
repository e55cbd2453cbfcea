/*
 * Checks the base64 encoder and decoder against fixed vectors, round trips of every length from 0
 * to 299 bytes, appending encodes that must fit in a buffer reserved in advance, and the exact
 * message for each kind of malformed text. Decoding returns a result whose error carries a
 * message, which the tests both compare and print when a round trip fails.
 */
#include "base/base64.hpp"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Base64, EncodesTheRfcVectors) {
  // The rows include an empty input, three zero bytes built with an explicit length so the NULs
  // are kept, and inputs whose encodings use '+' and '/'.
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
      {std::string("\0\0\0", 3), "AAAA"}, {"\xff\xff\xff", "////"},
  };
  for (const auto& [bytes, text] : rows) {
    EXPECT_EQ(base::base64_encode(bytes), text) << text;
    const auto decoded = base::base64_decode(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, bytes) << text;
  }
}

// The seed is fixed, so the byte strings are the same on every run.
TEST(Base64, EveryLengthRoundTripsAtFourCharactersPerStartedTriple) {
  std::mt19937 random(7);
  std::string bytes;
  for (std::size_t length = 0; length < 300; ++length) {
    // On each pass `bytes` holds exactly `length` bytes, since the new byte is added only after
    // the checks; the expected size rounds up to whole groups of four, e.g. 4 bytes give (4 + 2) /
    // 3 * 4 = 8 characters.
    const std::string text = base::base64_encode(bytes);
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    const auto decoded = base::base64_decode(text);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(*decoded, bytes);
    bytes += static_cast<char>(random());
  }
}

TEST(Base64, EncodingPieceByPieceGivesTheWholeTextWithoutGrowing) {
  std::mt19937 random(11);
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>(random());
  for (std::size_t piece : {3, 6, 21}) {
    for (std::size_t length = 0; length <= bytes.size(); length += 7) {
      const std::string_view whole = std::string_view(bytes).substr(0, length);
      std::string text = "kept:";
      // Reserving exactly base64_encoded_length(length) beyond the "kept:" prefix lets the
      // capacity check below prove that appending piece by piece never reallocates.
      text.reserve(text.size() + base::base64_encoded_length(length));
      const auto capacity = text.capacity();
      std::size_t at = 0;
      // Every piece size tried is a multiple of three, so no piece but the last ends in padding;
      // the loop leaves the final piece, which may be shorter or empty, for the call after it.
      for (; at + piece < length; at += piece) base::base64_encode_append(text, whole.substr(at, piece));
      base::base64_encode_append(text, whole.substr(at));
      EXPECT_EQ(text, "kept:" + base::base64_encode(whole)) << "piece " << piece << ", length " << length;
      EXPECT_EQ(text.capacity(), capacity);
    }
  }
}

TEST(Base64, DecoderRejectsMalformedText) {
  // Messages give the rejected byte's value and its offset, e.g. "A*AA" names '*' (42) at offset 1
  // and "=AAA" names '=' (61) at offset 0.
  const std::pair<std::string, std::string> rows[] = {
      {"A", "Invalid input length: 1"},
      {"AAAAA", "Invalid input length: 5"},
      {"AB", "Invalid padding"},
      {"AB=", "Invalid padding"},
      {"ABC", "Invalid padding"},
      {"AB==", "Invalid last symbol 66, offset 1."},
      {"AAB=", "Invalid last symbol 66, offset 2."},
      {"A===", "Invalid symbol 61, offset 1."},
      {"=AAA", "Invalid symbol 61, offset 0."},
      {"AA=A", "Invalid symbol 61, offset 2."},
      {"A*AA", "Invalid symbol 42, offset 1."},
      {"AAAA=AAA", "Invalid symbol 61, offset 4."},
      {"AA==AAAA", "Invalid symbol 61, offset 2."},
      {"AAAA\nAAA", "Invalid symbol 10, offset 4."},
      {"\xff" "AAA", "Invalid symbol 255, offset 0."},
      {"Zm9vYg=", "Invalid padding"},
  };
  for (const auto& [text, message] : rows) {
    const auto decoded = base::base64_decode(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error().message, message) << text;
  }
}

}  // namespace
