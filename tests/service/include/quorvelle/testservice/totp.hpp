#pragma once
// Time-based one-time codes (RFC 6238) as authenticator apps make them: HMAC-SHA-1, 6 digits,
// 30-second steps counted from the Unix epoch. The tests use the same functions to type codes.
#include <cstdint>
#include <string>
#include <string_view>

#include "quorvelle/base/bytes.hpp"

namespace quorvelle::testservice {

inline constexpr std::int64_t kTotpStepSeconds = 30;
inline constexpr std::size_t kTotpSecretBytes = 20;

// The code of the step that holds `unix_time`.
std::string totp_code(ByteView secret, std::int64_t unix_time);
// The code of that step, or of the step just before or after it (clocks drift).
bool totp_accepts(ByteView secret, std::string_view code, std::int64_t unix_time);
// The secret in upper-case unpadded base32, the form authenticator apps read.
std::string totp_secret_text(ByteView secret);
// otpauth://totp/Quorvelle:<account>?secret=...&issuer=Quorvelle&algorithm=SHA1&digits=6&period=30
std::string totp_uri(std::string_view account_name, ByteView secret);

}  // namespace quorvelle::testservice
