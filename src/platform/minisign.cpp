/*
 * Reads minisign public keys and checks a file against a minisign signature. Both inputs may come
 * as plain text or wrapped once more in base64; they are unwrapped, split into lines and checked
 * for exact sizes before any cryptography. Verification then needs two valid signatures, one over
 * the file and one over the trusted comment, and only then returns that comment.
 */
#include "platform/minisign.hpp"

#include <vector>

#include "quorvelle/crypto/blake2b.hpp"
#include "quorvelle/crypto/ed25519.hpp"

namespace quorvelle::app::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines are views into `text`, so callers keep the unwrapped string in a named variable for as
// long as they use them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The text itself when it already looks like a minisign file or line, else its base64 decoding.
std::string unwrap(std::string_view text) {
  std::string trimmed(text);
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' ')) trimmed.pop_back();
  if (trimmed.starts_with(kUntrusted)) return trimmed;
  if (auto decoded = base64_decode(trimmed)) {
    std::string inner(as_text(*decoded));
    if (inner.starts_with(kUntrusted)) return inner;
  }
  return trimmed;
}

}  // namespace

[[nodiscard]] std::expected<PublicKey, Error> parse_public_key(std::string_view text) {
  std::string unwrapped = unwrap(text);
  auto lines = lines_of(unwrapped);
  std::string_view key_line;
  if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) key_line = lines[1];
  else if (lines.size() == 1) key_line = lines[0];
  else return std::unexpected(Error::malformed_key);
  auto raw = base64_decode(key_line);
  // 42 bytes: the two letters "Ed", 8 of key id and 32 of key.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected(Error::malformed_key);
  PublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

[[nodiscard]] std::expected<std::string, Error> verify(const PublicKey& key, ByteView file, std::string_view signature_text) {
  std::string unwrapped = unwrap(signature_text);
  auto lines = lines_of(unwrapped);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(Error::malformed_signature);
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes: two letters of algorithm, 8 of key id and 64 of signature. The second signature is
  // the bare 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::unexpected(Error::malformed_signature);
  bool prehashed;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') prehashed = false;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') prehashed = true;
  else return std::unexpected(Error::malformed_signature);
  // The id only tells a signature by another key from a bad one; the proof is the checks below.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) return std::unexpected(Error::unknown_key);

  ByteView signature(sig->data() + 10, 64);
  bool file_ok;
  if (prehashed) {
    // "ED" signs the BLAKE2b-512 digest of the file, "Ed" the file's own bytes.
    auto digest = crypto::blake2b512(file);
    file_ok = crypto::ed25519_verify(key.key, digest, signature);
  } else {
    file_ok = crypto::ed25519_verify(key.key, file, signature);
  }
  if (!file_ok) return std::unexpected(Error::bad_signature);

  std::string_view comment = lines[2].substr(kTrusted.size());
  // The second signature covers the first one followed by the comment without its prefix, so a
  // comment cannot be moved to another file's signature.
  Bytes signed_comment = concat({signature, as_bytes(comment)});
  if (!crypto::ed25519_verify(key.key, signed_comment, *global)) return std::unexpected(Error::bad_trusted_comment);
  // Copied, because `comment` points into the local `unwrapped`.
  return std::string(comment);
}

}  // namespace quorvelle::app::minisign
