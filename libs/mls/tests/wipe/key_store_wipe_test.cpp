// The key store's secrets never reach the allocator unwiped: replaced and erased entries, the
// key-package private keys a welcome uses up, and the copies that joining, saving and loading a
// group make of them.
//
// This program replaces the global operator new and delete so that, while a watch is armed,
// every block handed back is searched for the watched secrets before it is freed. It is a
// program of its own so that no other test runs with the replaced allocator.
#include <gtest/gtest.h>
#include <malloc.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "quorvelle/crypto/random.hpp"
#include "quorvelle/mls/group.hpp"

using namespace quorvelle;
using namespace quorvelle::mls;

namespace {

// Fixed storage: the watch itself must not allocate, or its own buffers would be searched.
constexpr std::size_t kMaxWatched = 8;
constexpr std::size_t kSecretBytes = 32;
std::array<std::array<std::uint8_t, kSecretBytes>, kMaxWatched> watched{};
std::size_t watched_count = 0;
bool armed = false;
std::size_t leaks = 0;

void inspect(void* p) noexcept {
  if (!armed || p == nullptr) return;
  const std::size_t size = malloc_usable_size(p);
  for (std::size_t i = 0; i < watched_count; ++i) {
    if (memmem(p, size, watched[i].data(), kSecretBytes) != nullptr) ++leaks;
  }
}

// Arms the watch for these secrets (each the first 32 bytes of the given views) for its lifetime.
class Watch {
 public:
  explicit Watch(std::initializer_list<ByteView> secrets) {
    for (ByteView s : secrets) {
      EXPECT_GE(s.size(), kSecretBytes);
      EXPECT_LT(watched_count, kMaxWatched);
      std::memcpy(watched[watched_count++].data(), s.data(), kSecretBytes);
    }
    leaks = 0;
    armed = true;
  }
  ~Watch() { stop(); }
  // Stops watching and says how many freed blocks still held a watched secret.
  std::size_t stop() {
    armed = false;
    for (auto& w : watched) explicit_bzero(w.data(), w.size());
    watched_count = 0;
    return leaks;
  }
};

constexpr std::uint64_t now = 1'800'000'000;

struct Client {
  KeyStore store;
  Signer signer;
  Credential credential;
  Client(std::string_view name, Random& rng) : signer(generate_signer(rng)) {
    credential = Credential::basic(to_bytes(name));
    store_signer(store, signer);
  }
};

Bytes key_with_prefix(std::string_view prefix, ByteView id) {
  Bytes k = to_bytes(prefix);
  k.insert(k.end(), id.begin(), id.end());
  return k;
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  inspect(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  inspect(p);
  std::free(p);
}

TEST(KeyStoreWipe, TheWatchSeesAnUnwipedBuffer) {
  SecretBytes secret(kSecretBytes);
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(0xa0 + i);
  // Through a volatile pointer, so that the optimiser keeps the allocation.
  Bytes* volatile plain = new Bytes(secret.begin(), secret.end());
  Watch watch({secret});
  delete plain;
  EXPECT_GT(watch.stop(), 0u);
}

TEST(KeyStoreWipe, ReplacedAndErasedEntriesAreWiped) {
  SeededRandom rng(7);
  const Bytes psk_id = to_bytes("psk one");
  struct Case {
    const char* name;
    // Fills the store and gives the secret whose entry the change drops.
    std::function<SecretBytes(KeyStore&)> fill;
    std::function<void(KeyStore&)> change;
  };
  const std::vector<Case> cases = {
      {"signer erased",
       [&](KeyStore& s) {
         Signer signer = generate_signer(rng);
         store_signer(s, signer);
         return signer.private_key;
       },
       [](KeyStore& s) {
         ASSERT_EQ(s.size(), 1u);
         s.erase(s.begin());
       }},
      {"external psk replaced",
       [&](KeyStore& s) {
         SecretBytes psk = crypto::random_secret(kSecretBytes, rng);
         store_external_psk(s, psk_id, psk);
         return psk;
       },
       [&](KeyStore& s) { store_external_psk(s, psk_id, crypto::random_secret(kSecretBytes, rng)); }},
      {"group state replaced by a later epoch",
       [&](KeyStore& s) {
         Signer signer = generate_signer(rng);
         auto g = Group::create({}, signer, Credential::basic(to_bytes("solo")), rng, Bytes(16, 1));
         g->save(s);
         return signer.private_key;
       },
       [&](KeyStore& s) {
         auto g = Group::load(s, Bytes(16, 1));
         ASSERT_TRUE(g.has_value()) << g.error().message;
         ASSERT_TRUE(g->commit_pending(rng).has_value());
         ASSERT_TRUE(g->merge_pending_commit().has_value());
         g->save(s);
       }},
      {"whole store destroyed",
       [&](KeyStore& s) {
         Signer signer = generate_signer(rng);
         store_signer(s, signer);
         store_external_psk(s, psk_id, crypto::random_secret(kSecretBytes, rng));
         return signer.private_key;
       },
       [](KeyStore& s) { KeyStore().swap(s); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyStore store;
    SecretBytes secret = c.fill(store);
    Watch watch({secret});
    c.change(store);
    EXPECT_EQ(watch.stop(), 0u);
  }
}

TEST(KeyStoreWipe, JoiningSavingAndLoadingLeaveNoPrivateKeyBehind) {
  SeededRandom rng(11);
  Client alice("alice", rng), bob("bob", rng);
  auto kp = create_key_package(bob.store, bob.signer, bob.credential, now, rng);
  ASSERT_TRUE(kp.has_value());
  // The key-package record ends with its two private keys, each a 32-byte opaque<V>: init, then
  // encryption.
  const SecretBytes& record = bob.store.at(key_with_prefix("mls/key-package/", key_package_ref(*kp)));
  ASSERT_GT(record.size(), 2 * (1 + kSecretBytes));
  const SecretBytes init_private(record.view().last(2 * (1 + kSecretBytes)).subspan(1, kSecretBytes));
  const SecretBytes encryption_private(record.view().last(kSecretBytes));

  GroupConfig config;
  auto group = Group::create(config, alice.signer, alice.credential, rng);
  ASSERT_TRUE(group.has_value());
  auto added = group->add_members({*kp}, rng);
  ASSERT_TRUE(added.has_value());
  ASSERT_TRUE(group->merge_pending_commit().has_value());
  const Welcome welcome = std::get<Welcome>(added->welcome->body);

  Watch watch({init_private, encryption_private, bob.signer.private_key});
  {
    auto joined = Group::join(bob.store, config, welcome);
    ASSERT_TRUE(joined.has_value()) << joined.error().message;
    joined->save(bob.store);
    auto signer = load_signer(bob.store, bob.signer.public_key);
    ASSERT_TRUE(signer.has_value());
    auto loaded = Group::load(bob.store, joined->group_id());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;

    auto update = group->commit_pending(rng);
    ASSERT_TRUE(update.has_value());
    ASSERT_TRUE(group->merge_pending_commit().has_value());
    auto processed = loaded->process(update->commit);
    ASSERT_TRUE(processed.has_value()) << processed.error().message;
    ASSERT_TRUE(loaded->merge_staged_commit(std::get<StagedCommit>(std::move(*processed))).has_value());
    loaded->save(bob.store);
    EXPECT_EQ(loaded->epoch(), group->epoch());
  }
  bob.store.clear();
  EXPECT_EQ(watch.stop(), 0u);
}
