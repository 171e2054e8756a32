/*
 * Computes and checks six-digit time-based one-time codes and prepares the secret for
 * authenticator apps. A Unix time becomes a step number, whose HMAC-SHA1 is cut down to the
 * digits; making and checking a code share that path.
 */
#include "quorvelle/testservice/totp.hpp"

#include <array>

#include "quorvelle/crypto/hash.hpp"
#include "quorvelle/crypto/random.hpp"

namespace quorvelle::testservice {

namespace {

std::string code_of_step(ByteView secret, std::int64_t step) {
  std::array<std::uint8_t, 8> counter{};
  auto value = static_cast<std::uint64_t>(step);
  // The counter is hashed as eight bytes, most significant first.
  for (int i = 7; i >= 0; --i) {
    counter[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xff);
    value >>= 8;
  }
  auto mac = crypto::hmac_sha1(secret, counter);
  // Dynamic truncation (RFC 4226 section 5.3).
  std::size_t offset = mac[19] & 0x0f;
  // The offset is at most 15, so the last byte read is 18 of 0 to 19. Masking the top bit leaves
  // 31 bits.
  std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) |
                         (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                         (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
  std::string code = std::to_string(binary % 1'000'000);
  // Restores leading zeros: 81804 becomes "081804".
  return std::string(6 - code.size(), '0') + code;
}

}  // namespace

std::string totp_code(ByteView secret, std::int64_t unix_time) {
  return code_of_step(secret, unix_time / kTotpStepSeconds);
}

bool totp_accepts(ByteView secret, std::string_view code, std::int64_t unix_time) {
  std::int64_t step = unix_time / kTotpStepSeconds;
  bool match = false;
  // Accepts one step either side for clock drift, comparing all three without an early exit.
  for (std::int64_t s = step - 1; s <= step + 1; ++s)
    match |= crypto::constant_time_equal(as_bytes(code_of_step(secret, s)), as_bytes(code));
  return match;
}

std::string totp_secret_text(ByteView secret) {
  std::string text = base32_encode(secret);
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string totp_uri(std::string_view account_name, ByteView secret) {
  return "otpauth://totp/Quorvelle:" + std::string(account_name) + "?secret=" + totp_secret_text(secret) +
         "&issuer=Quorvelle&algorithm=SHA1&digits=6&period=30";
}

}  // namespace quorvelle::testservice
