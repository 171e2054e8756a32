/*
 * Derives one digit string from two parties' identity keys and account ids, the same whichever
 * side computes it. Each party gets a 30-digit fingerprint from an iterated SHA-512, and the two
 * are joined in account id order, giving 60 digits.
 */
#include "quorvelle/core/keys/safety_number.hpp"

#include <cstdio>

#include "quorvelle/crypto/hash.hpp"

namespace quorvelle::core {

std::string safety_fingerprint(ByteView identity_public_key, std::string_view account_id) {
  Bytes input{0x00, 0x00};
  input.insert(input.end(), identity_public_key.begin(), identity_public_key.end());
  input.insert(input.end(), account_id.begin(), account_id.end());
  crypto::Sha512Digest h = crypto::sha512(input);
  Bytes next(h.size() + identity_public_key.size());
  // Starts at 1 because the hash above is the first round. The key is mixed in again every round,
  // the account id only in the first.
  for (std::size_t i = 1; i < kSafetyIterations; ++i) {
    std::copy(h.begin(), h.end(), next.begin());
    std::copy(identity_public_key.begin(), identity_public_key.end(), next.begin() + h.size());
    h = crypto::sha512(next);
  }
  std::string digits;
  for (std::size_t chunk = 0; chunk < 6; ++chunk) {
    std::uint64_t v = 0;
    // Five big-endian bytes make a 40-bit value, of which the last five decimal digits are kept:
    // 100042 gives "00042", the zeros coming from %05u.
    for (std::size_t i = 0; i < 5; ++i) v = (v << 8) | h[chunk * 5 + i];
    char buf[8];
    std::snprintf(buf, sizeof buf, "%05u", static_cast<unsigned>(v % 100000));
    digits += buf;
  }
  return digits;
}

std::string safety_number_digits(SafetyParty a, SafetyParty b) {
  // std::string_view compares byte-wise (as unsigned char) with the shorter first on a prefix.
  const bool b_first = b.account_id < a.account_id;
  const SafetyParty& first = b_first ? b : a;
  const SafetyParty& second = b_first ? a : b;
  return safety_fingerprint(first.identity_public_key, first.account_id) +
         safety_fingerprint(second.identity_public_key, second.account_id);
}

std::vector<std::string> safety_number_groups(std::string_view digits) {
  std::vector<std::string> groups;
  // substr stops at the end, so 12 digits give groups of 5, 5 and 2.
  for (std::size_t i = 0; i < digits.size(); i += 5) groups.emplace_back(digits.substr(i, 5));
  return groups;
}

}  // namespace quorvelle::core
