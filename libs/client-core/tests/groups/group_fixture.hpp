#pragma once
// Devices with their MLS client state for the group tests, and the helpers that take a sealed
// state container apart and put it back together.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvelle/base/clock.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/core/groups/e2ee_state.hpp"
#include "quorvelle/crypto/aead.hpp"

namespace quorvelle::core::testing {

// A valid account identifier made of one repeated base32 letter.
inline std::string account(char letter) { return std::string(kAccountIdChars, letter); }

inline std::string device(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", n, n);
  return text;
}

inline ManualClock& test_clock() {
  static ManualClock clock(1'750'000'000);
  return clock;
}

inline E2eeState make_state(const std::string& account_id, const std::string& device_id) {
  auto state = E2eeState::create(account_id, device_id, system_random(), test_clock());
  EXPECT_TRUE(state.has_value());
  return std::move(*state);
}

inline Bytes one_key_package(E2eeState& state) {
  auto kps = state.key_packages(1);
  EXPECT_TRUE(kps.has_value());
  return std::move(kps->at(0));
}

// `owner` creates a group and adds `joiners`, who join from the welcome; the group's id.
inline Bytes group_of(E2eeState& owner, std::vector<E2eeState*> joiners) {
  auto gid = owner.create_group();
  EXPECT_TRUE(gid.has_value());
  if (joiners.empty()) return *gid;
  std::vector<Bytes> kps;
  for (auto* j : joiners) kps.push_back(one_key_package(*j));
  auto added = owner.add_members(*gid, kps);
  EXPECT_TRUE(added.has_value()) << (added ? "" : added.error().text());
  for (auto* j : joiners) {
    auto joined = j->join_from_welcome(added->welcome);
    EXPECT_TRUE(joined.has_value()) << (joined ? "" : joined.error().text());
    EXPECT_EQ(*joined, *gid);
  }
  return *gid;
}

// The plaintext `from` sealed and `to` opened, or the opening's error text.
inline std::string relay(E2eeState& from, E2eeState& to, ByteView gid, std::string_view text) {
  auto sealed = from.encrypt_for_group(gid, as_bytes(text));
  if (!sealed) return "seal: " + sealed.error().text();
  auto opened = to.process_message(*sealed);
  if (!opened) return opened.error().text();
  auto* app = std::get_if<ProcessedMessage::Application>(&opened->value);
  if (!app) return "not application data";
  return std::string(as_text(app->plaintext.view()));
}

inline std::string error_text(const auto& result) {
  if (result) return "(succeeded)";
  if constexpr (std::is_same_v<std::decay_t<decltype(result.error())>, std::string>) {
    return result.error();
  } else {
    return result.error().text();
  }
}

// A sealed state container taken apart: the three leading items, the group identifiers and the
// key-store entries, in file order.
struct StatePlaintext {
  std::string account;
  std::string device;
  Bytes signature_key;
  std::vector<Bytes> groups;
  std::vector<std::pair<Bytes, Bytes>> entries;
};

inline void put_u32(Bytes& out, std::size_t n) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
}
inline void put_item(Bytes& out, ByteView item) {
  put_u32(out, item.size());
  out.insert(out.end(), item.begin(), item.end());
}

inline Bytes encode_plaintext(const StatePlaintext& p, bool with_entries = true) {
  Bytes out;
  put_item(out, as_bytes(p.account));
  put_item(out, as_bytes(p.device));
  put_item(out, p.signature_key);
  put_u32(out, p.groups.size());
  for (const auto& g : p.groups) put_item(out, g);
  if (!with_entries) return out;
  put_u32(out, p.entries.size());
  for (const auto& [k, v] : p.entries) {
    put_item(out, k);
    put_item(out, v);
  }
  return out;
}

inline Bytes seal_container(ByteView plaintext, ByteView key) {
  Bytes nonce(24, 7);
  auto sealed = crypto::aead_seal(crypto::Aead::xchacha20_poly1305, key, nonce, as_bytes("ENCMLS01"), plaintext);
  Bytes out = to_bytes("ENCMLS01");
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

inline Bytes open_container(ByteView container, ByteView key) {
  auto plain = crypto::aead_open(crypto::Aead::xchacha20_poly1305, key, container.subspan(8, 24),
                                 as_bytes("ENCMLS01"), container.subspan(32));
  EXPECT_TRUE(plain.has_value());
  return plain ? Bytes(plain->begin(), plain->end()) : Bytes{};
}

inline StatePlaintext decode_plaintext(ByteView plain) {
  std::size_t pos = 0;
  auto u32 = [&] {
    std::uint32_t v = (std::uint32_t{plain[pos]} << 24) | (std::uint32_t{plain[pos + 1]} << 16) |
                      (std::uint32_t{plain[pos + 2]} << 8) | plain[pos + 3];
    pos += 4;
    return v;
  };
  auto item = [&] {
    std::uint32_t n = u32();
    Bytes b(plain.begin() + static_cast<std::ptrdiff_t>(pos), plain.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    return b;
  };
  StatePlaintext p;
  p.account = std::string(as_text(item()));
  p.device = std::string(as_text(item()));
  p.signature_key = item();
  for (std::uint32_t i = 0, n = u32(); i < n; ++i) p.groups.push_back(item());
  for (std::uint32_t i = 0, n = u32(); i < n; ++i) {
    Bytes k = item();
    p.entries.emplace_back(std::move(k), item());
  }
  EXPECT_EQ(pos, plain.size());
  return p;
}

}  // namespace quorvelle::core::testing
