/*
 * Checks base::z85_encode and z85_decode, which return either a value or an error with a message.
 * The tests run known vectors both ways, round-trip all 256 byte values, and check that malformed
 * input is rejected.
 */
#include "base/z85.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Z85, EncodesAndDecodesKnownVectors) {
  struct Case {
    Bytes bytes;
    const char* text;
  };
  const Case cases[] = {
      {{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}, "HelloWorld"},  // ZeroMQ RFC 32
      {{}, ""},
      {{0x00, 0x00, 0x00, 0x00}, "00000"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0"},  // the largest group
      {{0x00, 0x00, 0x00, 0x55}, "00010"},  // 85 carries into the next digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto encoded = base::z85_encode(c.bytes);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().message;
    EXPECT_EQ(*encoded, c.text);
    const auto decoded = base::z85_decode(c.text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(*decoded, c.bytes);
  }
}

TEST(Z85, RoundTripsEveryByteValueInTwentyCharactersPerSixteenBytes) {
  Bytes bytes(256);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  const auto encoded = base::z85_encode(bytes);
  ASSERT_TRUE(encoded.has_value());
  // Each 4 bytes become 5 characters: 256 / 4 * 5 = 320, and 16 bytes give 20.
  EXPECT_EQ(encoded->size(), 320u);
  EXPECT_EQ(base::z85_decode(*encoded).value(), bytes);
  EXPECT_EQ(base::z85_encode(Bytes(16, 0xA5)).value().size(), 20u);
}

TEST(Z85, RejectsMalformedInput) {
  for (const std::size_t length : {1u, 2u, 3u, 5u, 15u, 17u}) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(base::z85_encode(Bytes(length, 1)).has_value());
  }
  // Lengths 4, 6 and 11 are not multiples of 5; "%nSc1" is one above the largest group "%nSc0", so
  // it cannot fit in four bytes.
  for (const char* text : {"Hell", "HelloW", "Hello World", "Hell\"", "Hell~", "%nSc1", "#####"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base::z85_decode(text).has_value());
  }
}

}  // namespace
