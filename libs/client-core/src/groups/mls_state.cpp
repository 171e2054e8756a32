// The "ENCMLS01" container of a whole MLS client state.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "quorvelle/base/text.hpp"
#include "quorvelle/core/groups/e2ee_state.hpp"
#include "quorvelle/crypto/aead.hpp"

namespace quorvelle::core {
namespace {

// Stands in clear at the start of the container and is also the associated data for both sealing
// and opening, so changing this text makes existing containers unreadable.
constexpr std::string_view kMagic = "ENCMLS01";
constexpr std::size_t kNonceBytes = crypto::kXChaCha20Poly1305NonceBytes;
// The 8 is the length of kMagic. With the 24-byte XChaCha20 nonce the ciphertext starts at offset
// 32.
constexpr std::size_t kHeaderBytes = 8 + kNonceBytes;
// Counts are believed only this far when memory is reserved up front.
constexpr std::size_t kGroupsReserved = 10'000;
constexpr std::uint64_t kMaxItem = std::numeric_limits<std::uint32_t>::max();

// Most significant byte first: 258 is written as 00 00 01 02, and PlainReader::u32 puts it
// together in the same order.
void append_u32(SecretBytes& buffer, std::uint32_t v) {
  const std::array<std::uint8_t, 4> be{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                       static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  buffer.append(be);
}

// Refuses instead of truncating: a count of 2^32 + 1 would otherwise be written as 1 and the
// reader would lose its place. Nothing is appended on refusal.
bool append_count(SecretBytes& buffer, std::size_t count) {
  if (count > kMaxItem) return false;
  append_u32(buffer, static_cast<std::uint32_t>(count));
  return true;
}

// Cursor over the decrypted plaintext. It holds a view, so the plaintext must outlive it. `pos_`
// never passes the end, which keeps the subtractions below from wrapping.
class PlainReader {
 public:
  explicit PlainReader(ByteView bytes) : bytes_(bytes) {}
  std::optional<std::uint32_t> u32() {
    if (bytes_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t v = (std::uint32_t{bytes_[pos_]} << 24) | (std::uint32_t{bytes_[pos_ + 1]} << 16) |
                      (std::uint32_t{bytes_[pos_ + 2]} << 8) | std::uint32_t{bytes_[pos_ + 3]};
    pos_ += 4;
    return v;
  }
  // The result points into the plaintext. A length of 0 gives an empty view, not nullopt. When the
  // data is too short the four length bytes are already consumed, so a failed reader can't be
  // resumed.
  std::optional<ByteView> item() {
    auto n = u32();
    // Compares with the bytes that remain, since adding a huge declared length to `pos_` could
    // overflow a 32-bit size.
    if (!n || bytes_.size() - pos_ < *n) return std::nullopt;
    ByteView v = bytes_.subspan(pos_, *n);
    pos_ += *n;
    return v;
  }
  std::optional<std::string> text() {
    auto v = item();
    if (!v || !text::is_valid_utf8(as_text(*v))) return std::nullopt;
    return std::string(as_text(*v));
  }

 private:
  ByteView bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

// "abc" becomes 00 00 00 03 61 62 63.
bool write_len_prefixed(SecretBytes& buffer, ByteView bytes) {
  if (!append_count(buffer, bytes.size())) return false;
  buffer.append(bytes);
  return true;
}

// The plaintext order is account id, device id, signature public key, group count and ids, entry
// count and key/value pairs. load_mls_state reads by position, so both must change together.
std::expected<Bytes, CryptoError> save_mls_state(const E2eeState& state, ByteView key, Random& random) {
  const auto local_state = std::unexpected(CryptoError::local_state());
  SecretBytes plain;
  bool ok = write_len_prefixed(plain, as_bytes(state.account_id_)) &&
            write_len_prefixed(plain, as_bytes(state.device_id_)) &&
            write_len_prefixed(plain, state.signature_public_key_) && append_count(plain, state.groups_.size());
  // Only the ids are written, because loading rebuilds each group from the key store entries.
  for (auto it = state.groups_.begin(); ok && it != state.groups_.end(); ++it) ok = write_len_prefixed(plain, it->first);
  // The key store is ordered by its keys' bytes, so one state always gives one plaintext.
  ok = ok && append_count(plain, state.key_store_.size());
  for (auto it = state.key_store_.begin(); ok && it != state.key_store_.end(); ++it) {
    ok = write_len_prefixed(plain, it->first) && write_len_prefixed(plain, it->second);
  }
  if (!ok) return local_state;

  // Each save needs a fresh nonce, as repeating one under the same key breaks the cipher. It also
  // makes two saves of an unchanged state differ.
  Bytes nonce = random.bytes(kNonceBytes);
  auto sealed = crypto::aead_seal(crypto::Aead::xchacha20_poly1305, key, nonce, as_bytes(kMagic), plain);
  if (!sealed) return local_state;
  Bytes out = concat({as_bytes(kMagic), nonce, *sealed});
  return out;
}

// Every failure gives the same error, so a caller can't tell a wrong key from damaged data. The
// state is built locally and a half-filled one is never returned.
std::expected<E2eeState, CryptoError> load_mls_state(ByteView bytes, ByteView key, Random& random,
                                                     const Clock& clock) {
  const auto local_state = std::unexpected(CryptoError::local_state());
  // The size is tested first so that the slices taken here and below stay in range.
  if (bytes.size() < kHeaderBytes || as_text(bytes.first(8)) != kMagic) return local_state;
  auto plain = crypto::aead_open(crypto::Aead::xchacha20_poly1305, key, bytes.subspan(8, kNonceBytes),
                                 as_bytes(kMagic), bytes.subspan(kHeaderBytes));
  if (!plain) return local_state;

  PlainReader r(plain->view());
  auto account = r.text();
  auto device = r.text();
  auto signature_key = r.item();
  auto group_count = r.u32();
  // One check for four reads is enough: after a failed read the later ones are still
  // bounds-checked, and their results are thrown away.
  if (!account || !device || !signature_key || !group_count) return local_state;
  std::vector<Bytes> group_ids;
  // A declared count of 4,000,000,000 reserves just 10,000 slots, and the loop ends at the first
  // id that isn't there. Longer genuine lists simply grow the vector.
  group_ids.reserve(std::min<std::size_t>(*group_count, kGroupsReserved));
  for (std::uint32_t i = 0; i < *group_count; ++i) {
    auto id = r.item();
    if (!id) return local_state;
    group_ids.emplace_back(id->begin(), id->end());
  }
  auto entry_count = r.u32();
  if (!entry_count) return local_state;
  E2eeState state(random, clock);
  for (std::uint32_t i = 0; i < *entry_count; ++i) {
    auto k = r.item();
    auto v = r.item();
    if (!k || !v) return local_state;
    state.key_store_.insert_or_assign(Bytes(k->begin(), k->end()), SecretBytes(*v));
  }

  // The signer and the groups are looked up in the key store, so all its entries have to be in
  // place before this point.
  auto signer = mls::load_signer(state.key_store_, *signature_key);
  if (!signer) return local_state;
  for (const auto& id : group_ids) {
    auto group = mls::Group::load(state.key_store_, id);
    if (!group) return local_state;
    state.groups_.insert_or_assign(id, std::move(*group));
  }
  state.signer_ = std::move(*signer);
  // Has to run before the moves below, which take the contents of `account` and `device`. Account
  // "a" and device "b" give the identity "a:b".
  state.credential_ = mls::Credential::basic(to_bytes(*account + ":" + *device));
  state.signature_public_key_ = Bytes(signature_key->begin(), signature_key->end());
  state.account_id_ = std::move(*account);
  state.device_id_ = std::move(*device);
  return state;
}

}  // namespace quorvelle::core
