#pragma once
// Verification of minisign signatures: the public key file (a comment line and the key line),
// the signature file (a comment line, the signature line, the trusted comment and its global
// signature), both algorithms ("Ed": the file signed as it is; "ED": its BLAKE2b-512 signed),
// key identifiers, and the global signature that binds the trusted comment.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quorvelle/base/bytes.hpp"

namespace quorvelle::app::minisign {

enum class Error {
  malformed_key,        // the public key text is not a minisign public key
  malformed_signature,  // the signature text is not a minisign signature
  unknown_key,          // the signature names another key
  bad_signature,        // the file does not match its signature
  bad_trusted_comment,  // the trusted comment was changed after signing
};

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Accepts the key file's text, its key line alone, or either of them encoded in standard base64
// (the form the application configuration carries).
[[nodiscard]] std::expected<PublicKey, Error> parse_public_key(std::string_view text);

// Verifies `file` against the signature text (the .minisig file's text, or that text in standard
// base64 as release manifests carry it). Returns the trusted comment on success.
[[nodiscard]] std::expected<std::string, Error> verify(const PublicKey& key, ByteView file, std::string_view signature_text);

}  // namespace quorvelle::app::minisign
