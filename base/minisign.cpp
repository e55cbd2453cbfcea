/*
 * Checks a minisign detached signature over a byte string against a public key. Both inputs are
 * Base64 of a whole key or signature file; file_lines decodes and splits them, and read_public_key
 * and read_signature take fixed-size fields from the Base64 lines inside. verify_minisign then
 * compares key ids and runs two Ed25519 checks through libsodium: one over the message or its
 * BLAKE2b hash, and one over the signature plus the trusted comment.
 */
#include "base/minisign.hpp"

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "base/base64.hpp"
#include "base/utf8.hpp"

namespace base {
namespace {

constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// Every binary line starts with a 2-byte algorithm name followed by this many key id bytes.
constexpr std::size_t key_id_size = 8;

struct PublicKey {
  std::string key_id;
  std::string key;  // 32 bytes
};

struct Signature {
  std::string algorithm;
  std::string key_id;
  std::string signature;  // 64 bytes
  std::string trusted_comment;
  std::string global_signature;  // 64 bytes
};

// The decoded file as lines; a carriage return before a line feed is no part of the line.
Result<std::vector<std::string>> file_lines(std::string_view base64_text) {
  auto text = base64_decode(base64_text);
  if (!text) return std::unexpected(text.error());
  if (!is_valid_utf8(*text))
    return error(fmt::format("The Base64 text `{}` cannot be decoded as UTF-8 text", base64_text));
  std::vector<std::string> lines;
  std::string_view rest = *text;
  // A trailing line feed ends the loop without adding an empty last line.
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

Result<std::string> decode_line(const std::string& line, std::size_t expected_size) {
  auto bytes = base64_decode(line);
  // Decoder errors and wrong lengths give the same message; the exact size check is what lets
  // verify_detached pass pointers without lengths.
  if (!bytes || bytes->size() != expected_size) return error(std::string(invalid_encoding));
  return std::move(*bytes);
}

Result<PublicKey> read_public_key(std::string_view base64_text) {
  auto lines = file_lines(base64_text);
  if (!lines) return std::unexpected(lines.error());
  if (lines->size() < 2) return error(std::string(invalid_encoding));
  auto bytes = decode_line((*lines)[1], 2 + key_id_size + crypto_sign_PUBLICKEYBYTES);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return error(std::string(invalid_encoding));
  return PublicKey{bytes->substr(2, key_id_size), bytes->substr(2 + key_id_size)};
}

Result<Signature> read_signature(std::string_view base64_text) {
  auto lines = file_lines(base64_text);
  if (!lines) return std::unexpected(lines.error());
  // Four lines are needed: untrusted comment, 2 + 8 + 64 = 74 bytes of algorithm, key id and
  // signature, the prefixed trusted comment, and the 64-byte global signature.
  if (lines->size() < 4 || !(*lines)[2].starts_with(trusted_prefix)) return error(std::string(invalid_encoding));
  auto bytes = decode_line((*lines)[1], 2 + key_id_size + crypto_sign_BYTES);
  if (!bytes) return std::unexpected(bytes.error());
  auto global = decode_line((*lines)[3], crypto_sign_BYTES);
  if (!global) return std::unexpected(global.error());
  return Signature{bytes->substr(0, 2), bytes->substr(2, key_id_size), bytes->substr(2 + key_id_size),
                   (*lines)[2].substr(trusted_prefix.size()), std::move(*global)};
}

// libsodium reads the signature and key at their fixed sizes, crypto_sign_BYTES and
// crypto_sign_PUBLICKEYBYTES, so callers must pass exactly those lengths, as decode_line ensures.
bool verify_detached(std::string_view signature, std::string_view message, std::string_view key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

}  // namespace

Result<void> verify_minisign(std::string_view bytes, std::string_view signature_base64,
                             std::string_view public_key_base64) {
  // sodium_init returns a negative value only on failure, and repeated calls are allowed.
  if (sodium_init() < 0) return error("The signature verification failed");
  auto key = read_public_key(public_key_base64);
  if (!key) return std::unexpected(key.error());
  auto signature = read_signature(signature_base64);
  if (!signature) return std::unexpected(signature.error());

  std::string hash;
  std::string_view signed_message = bytes;
  // For "ED" the signed message is the unkeyed 64-byte BLAKE2b hash of the bytes; for "Ed" it is
  // the bytes themselves.
  if (signature->algorithm == "ED") {
    hash.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
    signed_message = hash;
  } else if (signature->algorithm != "Ed") {
    return error("Unexpected signature algorithm");
  }
  // Key ids are compared before verifying, so a wrong key gets its own message instead of a failed
  // verification.
  if (signature->key_id != key->key_id)
    return error("The signature was created with a different key than the one provided");
  if (!verify_detached(signature->signature, signed_message, key->key))
    return error("The signature verification failed");
  // The global signature covers the raw signature bytes followed by the trusted comment without
  // its prefix, tying the comment to this signature.
  const std::string global_message = signature->signature + signature->trusted_comment;
  if (!verify_detached(signature->global_signature, global_message, key->key))
    return error("The signature verification failed");
  return {};
}

}  // namespace base
