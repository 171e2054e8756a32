#pragma once
// The 60-digit number that two users compare to make sure that each holds the other's real
// identity key: one 30-digit fingerprint per account, the smaller account identifier first.
#include <string>
#include <string_view>
#include <vector>

#include "quorvelle/base/bytes.hpp"

namespace quorvelle::core {

inline constexpr std::size_t kSafetyIterations = 5200;

// H0 = SHA-512(0x0000 ‖ key ‖ account); Hi = SHA-512(Hi−1 ‖ key) up to H5199; the first 30
// bytes as six 40-bit big-endian numbers, each modulo 100,000 in 5 digits.
[[nodiscard]] std::string safety_fingerprint(ByteView identity_public_key, std::string_view account_id);

struct SafetyParty {
  std::string_view account_id;
  ByteView identity_public_key;
};
// The fingerprint of the party whose identifier is smaller byte-wise (the first given on a tie),
// then the other's.
[[nodiscard]] std::string safety_number_digits(SafetyParty a, SafetyParty b);
// The digits in consecutive groups of five.
[[nodiscard]] std::vector<std::string> safety_number_groups(std::string_view digits);

}  // namespace quorvelle::core
