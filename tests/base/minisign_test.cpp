/*
 * Tests verify_minisign against key pairs and signatures made by running the minisign command-line
 * tool in a temporary folder. The fixture creates a key, signs given bytes with it, and returns
 * both files as Base64, the form verify_minisign takes here. The tests accept prehashed, legacy
 * and trusted-comment signatures. They refuse a foreign key, altered data and an altered trusted
 * comment, each with a fixed error message. Malformed signature text, key text and Base64 are
 * mapped to exact messages, including the decoder's own text.
 */
#include "base/minisign.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

// Key pairs and signatures come from the real minisign tool, so the verifier is held to its format.
class Minisign : public ::testing::Test {
 protected:
  static std::string read(const std::filesystem::path& path) {
    // Binary mode keeps the file's bytes exactly, so its Base64 matches what the tool wrote.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static void run(const std::string& command) {
    // Standard input comes from /dev/null, so the tool cannot wait on a prompt. The command must
    // exit with status 0, and its output is thrown away.
    ASSERT_EQ(std::system((command + " </dev/null >/dev/null 2>&1").c_str()), 0) << command;
  }

  // Base64 of a new public-key file; the secret key stays in the folder under `name`.
  std::string make_key(const std::string& name) {
    const auto pub = dir_.path() / (name + ".pub");
    // The secret key is left as name.sec, so sign() can only use a name that make_key has already
    // created.
    run("minisign -G -W -p '" + pub.string() + "' -s '" + (dir_.path() / (name + ".sec")).string() + "'");
    return base::base64_encode(read(pub));
  }

  // Base64 of the signature file of `bytes`, made with key `name`; `options` such as "-l" (legacy).
  std::string sign(const std::string& name, const std::string& bytes, const std::string& options = "") {
    // Each call overwrites "package" and "package.minisig", so only the latest signature is on
    // disk; the returned Base64 holds its bytes.
    const auto file = dir_.write("package", bytes);
    const auto signature = dir_.path() / "package.minisig";
    run("minisign -S " + options + " -s '" + (dir_.path() / (name + ".sec")).string() + "' -m '" + file.string() +
        "' -x '" + signature.string() + "'");
    return base::base64_encode(read(signature));
  }

  // Used only on Base64 that this fixture made itself, so the decode result is taken as present.
  static std::string decoded(const std::string& base64) { return *base::base64_decode(base64); }

  test_support::TempDir dir_;
};

// The explicit length keeps the bytes after the embedded NUL, which plain char* construction would
// cut off after "debian-binary". 33 covers the literal's 32 characters plus its closing NUL.
const std::string package = std::string("!<arch>\ndebian-binary\0\x01\xff payload", 33);

TEST_F(Minisign, AcceptsPrehashedAndLegacySignaturesOfTheKey) {
  const std::string key = make_key("k");
  // The three options give a default (prehashed) signature, a legacy one (-l), and one with a
  // trusted comment set by -t.
  for (const std::string options : {"", "-l", "-t 'release 0.2.1'"}) {
    const auto result = base::verify_minisign(package, sign("k", package, options), key);
    EXPECT_TRUE(result) << options << ": " << result.error().message;
  }
  // The prehash covers the whole buffer, however large.
  const std::string large(3 * 1024 * 1024 + 7, 'x');
  EXPECT_TRUE(base::verify_minisign(large, sign("k", large), key));
}

TEST_F(Minisign, RefusesASignatureOfAnotherKey) {
  const std::string key = make_key("k");
  // Only makes other.sec for the sign call below; its public key is never used.
  make_key("other");
  for (const std::string options : {"", "-l"}) {
    const auto result = base::verify_minisign(package, sign("other", package, options), key);
    ASSERT_FALSE(result) << options;
    EXPECT_EQ(result.error().message, "The signature was created with a different key than the one provided");
  }
  // The deployment key reads as a key, so a foreign signature fails on the key id, not on the shape.
  std::string deployment = read(SOURCE_DIR "/config/update-key.pub.b64");
  while (!deployment.empty() && std::isspace(static_cast<unsigned char>(deployment.back()))) deployment.pop_back();
  // The repository's key file, with trailing whitespace trimmed, is a valid key whose id is not
  // that of key "k".
  const auto result = base::verify_minisign(package, sign("k", package), deployment);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "The signature was created with a different key than the one provided");
}

TEST_F(Minisign, RefusesAlteredBytesAndAnAlteredTrustedComment) {
  const std::string key = make_key("k");
  for (const std::string options : {"", "-l"}) {
    const std::string signature = sign("k", package, options);
    std::string altered = package;
    // Flipping the low bit of the last byte changes the content but not the length. The next check
    // changes the length instead by adding a byte.
    altered.back() ^= 1;
    auto result = base::verify_minisign(altered, signature, key);
    ASSERT_FALSE(result) << options;
    EXPECT_EQ(result.error().message, "The signature verification failed");
    EXPECT_FALSE(base::verify_minisign(package + "x", signature, key)) << options;

    std::string text = decoded(signature);
    const auto comment = text.find("\ntrusted comment: ");
    ASSERT_NE(comment, std::string::npos);
    // 18 is the length of "\ntrusted comment: ", so the 'x' becomes the first character of the
    // comment text. The global signature covers that text, so verification fails.
    text.insert(comment + 18, "x");
    result = base::verify_minisign(package, base::base64_encode(text), key);
    ASSERT_FALSE(result) << options;
    EXPECT_EQ(result.error().message, "The signature verification failed");
  }
}

TEST_F(Minisign, NamesTheFaultOfAMalformedFile) {
  const std::string key = make_key("k");
  const std::string signature = sign("k", package);
  const std::string signature_text = decoded(signature);
  // Returns the offset where line number `line` (counting from 0) starts, by skipping that many
  // newlines.
  const auto line_start = [&](int line) {
    std::size_t at = 0;
    for (int i = 0; i < line; ++i) at = signature_text.find('\n', at) + 1;
    return at;
  };
  // The algorithm identifier is the first two bytes of the Base64 line that follows the comment.
  std::string other_algorithm = signature_text;
  const auto second = line_start(1);
  const auto line_end = other_algorithm.find('\n', second);
  std::string raw = decoded(other_algorithm.substr(second, line_end - second));
  // The second byte of the algorithm identifier is changed while the length stays valid, so the
  // only fault left is the algorithm.
  raw[1] = 'x';
  other_algorithm.replace(second, line_end - second, base::base64_encode(raw));
  std::string no_prefix = signature_text;
  no_prefix.replace(line_start(2), 8, "comment:");

  // The rows, in order: text cut before the line after the trusted comment; a trusted-comment line
  // without its "trusted " prefix; a signature line far too short; a line whose first character is
  // not Base64; and the changed algorithm.
  const std::pair<std::string, std::string> rows[] = {
      {signature_text.substr(0, line_start(3)), "Invalid encoding in minisign data"},  // no global signature
      {no_prefix, "Invalid encoding in minisign data"},
      {signature_text.substr(0, second) + "RUQ=" + signature_text.substr(line_end),
       "Invalid encoding in minisign data"},  // too short
      {signature_text.substr(0, second) + "#" + signature_text.substr(second + 1),
       "Invalid encoding in minisign data"},
      {other_algorithm, "Unexpected signature algorithm"},
  };
  for (const auto& [text, message] : rows) {
    const auto result = base::verify_minisign(package, base::base64_encode(text), key);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().message, message) << text;
  }

  std::string short_key = decoded(key);
  // Keeps the key file's first line and only 9 characters of the key line, so the key data is too
  // short to read.
  short_key.resize(short_key.find('\n') + 10);
  auto result = base::verify_minisign(package, signature, base::base64_encode(short_key));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Invalid encoding in minisign data");
}

TEST_F(Minisign, MalformedBase64GivesTheDecodersTextAndNonUtf8QuotesTheText) {
  const std::string key = make_key("k");
  const std::string signature = sign("k", package);
  const std::pair<std::string, std::string> rows[] = {
      {"A===", "Invalid symbol 61, offset 1."},
      {"AB==", "Invalid last symbol 66, offset 1."},
      {"AAAAA", "Invalid input length: 5"},
  };
  for (const auto& [text, message] : rows) {
    auto result = base::verify_minisign(package, text, key);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().message, message) << "signature " << text;
    result = base::verify_minisign(package, signature, text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().message, message) << "key " << text;
  }

  // The byte 0xE9 standing alone is not valid UTF-8. The error must quote the Base64 input in
  // backticks and mention UTF-8, whether it is given as the signature or as the key.
  const std::string latin1 = base::base64_encode("untrusted comment: caf\xe9\nRWQ=\n");
  for (const bool as_key : {false, true}) {
    const auto result = as_key ? base::verify_minisign(package, signature, latin1)
                               : base::verify_minisign(package, latin1, key);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("`" + latin1 + "`"), std::string::npos) << result.error().message;
    EXPECT_NE(result.error().message.find("UTF-8"), std::string::npos) << result.error().message;
  }
}

}  // namespace
