// Atomic file replacement, the local state key, the device signing seed and the small helpers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "lock_fixture.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/testsupport/child_process.hpp"
#include "secure/local_files.hpp"

namespace quorvelle::app {
namespace {

namespace fs = std::filesystem;

// A scratch folder for one test. Its lifetime is that of the object, so a test declares it first
// and joins or kills whatever writes into it before the scope ends.
struct TempDir {
  fs::path path;
  TempDir() {
    // The process id plus a random number keeps test processes that run at the same time out of
    // each other's folders.
    path = fs::temp_directory_path() / ("qv-files-" + std::to_string(getpid()) + "-" +
                                        std::to_string(std::random_device{}()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code is used because a destructor must not throw; a folder that
    // cannot be removed does not fail the test.
    fs::remove_all(path, ec);
  }
};

// A file that cannot be opened gives an empty string, not an error, so the callers tell a missing
// file only by comparing the content or through check_whole, which calls it truncated to 0 bytes.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A version of a file that proves itself whole: its length and a pattern of its number.
Bytes version_contents(std::uint64_t version) {
  // The size depends on the version alone. Version 1 gives 16 + 7919 = 7935 bytes, and no version
  // gives more than 524303, so check_whole can rebuild the contents even from a garbage header
  // without a huge allocation.
  std::size_t size = 16 + (version * 7919) % (512 * 1024);
  Bytes b(size);
  // Bytes 0 to 7 hold the version and bytes 8 to 15 the size, both with the lowest byte first.
  // check_whole reads the version back in the same order, so the two loops must change together.
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(version >> (8 * i));
  for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(size) >> (8 * i));
  // The body depends on both version and position: for version 1, byte 16 is 131 + 16 = 147. As
  // 131 is odd, neighbouring versions differ at every body position, which exposes a file mixed
  // from two of them.
  for (std::size_t k = 16; k < size; ++k) b[k] = static_cast<std::uint8_t>(version * 131 + k);
  return b;
}

// The failure text when the bytes are not exactly one whole version.
std::string check_whole(const std::string& bytes) {
  // Without the 16 header bytes no version can be read, and the loop below would index past the
  // end. An empty file stops here too.
  if (bytes.size() < 16) return "truncated to " + std::to_string(bytes.size()) + " bytes";
  std::uint64_t version = 0;
  for (int i = 0; i < 8; ++i) version |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[i])) << (8 * i);
  // Rather than checking field by field, the whole version is built again from the number found
  // and compared in one go. A wrong length, a stale tail or a single changed byte all show up as a
  // difference.
  Bytes expected = version_contents(version);
  if (as_text(expected) != bytes) return "version " + std::to_string(version) + " not whole";
  return "";
}

TEST(WriteFileAtomic, CreatesFoldersAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir.path / "profils" / "travail" / "e2ee-abc.bin";
  ASSERT_TRUE(write_file_atomic(target, as_bytes("first")));
  EXPECT_EQ(read_all(target), "first");
  ASSERT_TRUE(write_file_atomic(target, as_bytes("second, longer")));
  // Going from longer to empty content shows that a write replaces the file and leaves no tail of
  // the old one.
  ASSERT_TRUE(write_file_atomic(target, as_bytes("")));
  EXPECT_EQ(read_all(target), "");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(target.parent_path())) names.push_back(e.path().filename());
  // Comparing the full listing, not just looking for one name, is what proves that the three
  // writes left nothing beside the target.
  EXPECT_EQ(names, std::vector<std::string>{"e2ee-abc.bin"});
  // The extension is replaced, or added when there is none. Two targets that differ only in
  // extension therefore get the same temporary path, the case the concurrent test below relies on.
  EXPECT_EQ(temporary_path_for(target), target.parent_path() / "e2ee-abc.tmp");
  EXPECT_EQ(temporary_path_for(dir.path / "messages"), dir.path / "messages.tmp");
}

TEST(WriteFileAtomic, FailuresAreReportedAndTheTargetKept) {
  TempDir dir;
  const auto target = dir.path / "state.bin";
  ASSERT_TRUE(write_file_atomic(target, as_bytes("kept")));
  // The folder cannot be made: a file stands in its way.
  auto blocked = write_file_atomic(target / "inside.bin", as_bytes("x"));
  ASSERT_FALSE(blocked);
  // The rename cannot replace a folder.
  fs::create_directories(dir.path / "folder.bin");
  auto onto_folder = write_file_atomic(dir.path / "folder.bin", as_bytes("x"));
  ASSERT_FALSE(onto_folder);
  // A failed rename must also clean up: the temporary file had this name, and it may not stay
  // behind.
  EXPECT_FALSE(fs::exists(dir.path / "folder.tmp"));
  EXPECT_EQ(read_all(target), "kept");
}

// Writers of one target, and of two targets that share a temporary file, take turns: every
// write succeeds and the result is one whole version.
TEST(WriteFileAtomic, ConcurrentWritersTakeTurns) {
  TempDir dir;
  const auto bin = dir.path / "e2ee-a.bin";
  const auto json = dir.path / "e2ee-a.json";
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The rest is
    // captured by reference, which holds because all threads are joined before those locals go
    // away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 12; ++i) {
        auto target = (t % 2 == 0) ? bin : json;
        // Each write has its own version, from 1 up to 7 * 100 + 12 = 712, so a mix of two
        // writers' bytes cannot pass for either one. Even threads write the .bin, odd ones the
        // .json.
        if (!write_file_atomic(target, version_contents(static_cast<std::uint64_t>(t * 100 + i + 1)))) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(check_whole(read_all(bin)), "");
  EXPECT_EQ(check_whole(read_all(json)), "");
}

// A process killed at any point of a write never leaves a truncated or mixed target: the child
// rewrites the target in a loop, the parent kills it after a random delay, many times.
TEST(WriteFileAtomic, KilledWriterNeverLeavesAPartialFile) {
  // This test body plays two roles. Started again with this variable set, it is the writer and
  // never leaves the loop; SIGKILL ends it. The branch must come before TempDir, since a killed
  // process runs no destructor and would leave its folder behind.
  if (const char* target = std::getenv("QV_ATOMIC_WRITER_TARGET")) {
    std::uint64_t version = std::strtoull(std::getenv("QV_ATOMIC_WRITER_SEED"), nullptr, 10);
    for (;;) (void)write_file_atomic(target, version_contents(++version));
  }
  TempDir dir;
  const auto target = dir.path / "data" / "messages-acct.bin";
  // The first version is in place before any child starts, so each read in the loop has a file to
  // find and an empty result is a real failure.
  ASSERT_TRUE(write_file_atomic(target, version_contents(1)));
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 8000);
  std::string last = read_all(target);
  for (int round = 0; round < 100; ++round) {
    // Each round starts its versions at its own million: round 3 writes 3000001 first. In round 0
    // the first write equals the file already there, so a change is only seen from version 2 on.
    pid_t child = testsupport::spawn_self(
        "WriteFileAtomic.KilledWriterNeverLeavesAPartialFile",
        {"QV_ATOMIC_WRITER_TARGET=" + target.string(), "QV_ATOMIC_WRITER_SEED=" + std::to_string(round * 1000000)});
    ASSERT_GT(child, 0);
    // Once the child has replaced the file it is inside its loop; the kill then lands anywhere
    // in a later write.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string seen;
    // Each poll is a check as well: the parent reads while the child is replacing the file and
    // must get one whole version every time. The deadline keeps a child that never writes from
    // hanging the test.
    do {
      seen = read_all(target);
      ASSERT_EQ(check_whole(seen), "") << "round " << round;
    } while (seen == last && std::chrono::steady_clock::now() < deadline);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child's end comes before the last read: from then on nobody writes, so the
    // content is final and becomes the reference for the next round, which again has a single
    // writer.
    waitpid(child, &status, 0);
    ASSERT_NE(seen, last) << "the writer never wrote";
    last = read_all(target);
    ASSERT_EQ(check_whole(last), "") << "round " << round;
  }
}

TEST(StateKey, MadeOnceAndKept) {
  StoreFixture f;
  auto key = load_or_create_state_key(*f.store, f.random);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  auto stored = f.raw("e2ee-state-key");
  ASSERT_TRUE(stored);
  // 32 bytes are 256 bits, which take 43 characters of 6 bits each; the text carries no padding.
  EXPECT_EQ(stored->size(), 43u);
  EXPECT_EQ(*base64url_decode(*stored), Bytes(key->begin(), key->end()));
  auto again = load_or_create_state_key(*f.store, f.random);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again == *key);
}

// A malformed entry is replaced by a fresh stored key; an entry that cannot be read is never
// replaced, and a new key that the credential store refuses is an error with nothing kept.
TEST(StateKey, ReplacedOnlyWhenTrulyAbsentOrMalformed) {
  // One starting state and its expected outcome. The failure field picks the branch in the loop
  // below: with a value the entry must stay as it was, without one a new key must be stored.
  struct Case {
    const char* name;
    std::function<void(StoreFixture&)> prepare;
    std::optional<EntryFailure> failure;  // none: a fresh key is made and stored
  };
  // This text decodes well but is one byte short, so it tests the length check apart from the
  // decoding check that "a=b" covers.
  const std::string bad_31 = base64url_encode(Bytes(31, 1));
  const std::vector<Case> cases = {
      {"absent", [](StoreFixture&) {}, std::nullopt},
      {"31 bytes", [&](StoreFixture& f) { f.entries->put_raw("e2ee-state-key", bad_31); }, std::nullopt},
      {"not base64url", [](StoreFixture& f) { f.entries->put_raw("e2ee-state-key", "a=b"); }, std::nullopt},
      {"read failure",
       [](StoreFixture& f) {
         // A good key lies under the failing read. Taking the failure for an absent entry would
         // overwrite it, and whatever was sealed with it would be lost.
         f.entries->put_raw("e2ee-state-key", base64url_encode(Bytes(32, 9)));
         f.entries->fail({.get = true});
       },
       EntryFailure::unreadable},
      {"write refused",
       [](StoreFixture& f) {
         f.backend->refuse_set = [](std::string_view e, std::string_view) { return e == "e2ee-state-key"; };
       },
       EntryFailure::not_stored},
      {"sealed store",
       [](StoreFixture& f) {
         ASSERT_TRUE(f.store->enable_lock(kTestCode, 0));
         f.store->lock();
       },
       EntryFailure::sealed},
      {"sealed value that does not open",
       [](StoreFixture& f) {
         ASSERT_TRUE(f.store->enable_lock(kTestCode, 0));
         // The text has the sealed form but made-up content. It must count as unreadable, not as
         // malformed, or a new key would overwrite it; the next case expects the same with the
         // lock off.
         f.entries->put_raw("e2ee-state-key", "enc1:" + base64url_encode(Bytes(72, 3)));
       },
       EntryFailure::unreadable},
      {"plain value under the lock-off state with a sealed leftover",
       [](StoreFixture& f) { f.entries->put_raw("e2ee-state-key", "enc1:" + base64url_encode(Bytes(72, 3))); },
       EntryFailure::unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture f;
    c.prepare(f);
    // When the entry is absent this holds no value, so the comparison further down also proves
    // that a refused write stored nothing.
    auto before = f.raw("e2ee-state-key");
    ::testing::internal::CaptureStderr();
    auto key = load_or_create_state_key(*f.store, f.random);
    ::testing::internal::GetCapturedStderr();
    f.entries->heal();
    if (c.failure) {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error(), *c.failure);
      EXPECT_EQ(f.raw("e2ee-state-key"), before) << "the entry is left alone";
      f.backend->refuse_set = nullptr;
      if (*c.failure == EntryFailure::not_stored) {
        // A key that lived only in memory would be gone at the next start along with the state
        // sealed under it, so the store must not offer it after the refusal.
        EXPECT_EQ(plain_of(f.store->get("e2ee-state-key")), "<none>") << "no memory copy";
      }
    } else {
      ASSERT_TRUE(key);
      auto stored = f.store->get("e2ee-state-key");
      ASSERT_TRUE(stored);
      EXPECT_EQ(*base64url_decode(stored->view()), Bytes(key->begin(), key->end()));
    }
  }
  EXPECT_EQ(entry_failure_text(EntryFailure::unreadable),
            "Le trousseau du système ne répond pas : clé du stockage local indisponible.");
  EXPECT_EQ(entry_failure_text(EntryFailure::sealed), "L'application est verrouillée.");
}

TEST(StateKey, SealedUnderTheLockAndReadBack) {
  StoreFixture f;
  ASSERT_TRUE(f.store->enable_lock(kTestCode, 0));
  auto key = load_or_create_state_key(*f.store, f.random);
  ASSERT_TRUE(key);
  EXPECT_TRUE(f.raw("e2ee-state-key")->starts_with("enc1:"));
  f.store->lock();
  // The round trip through lock and unlock shows that the sealed entry opens to the very same key.
  ASSERT_TRUE(f.store->unlock(kTestCode));
  auto again = load_or_create_state_key(*f.store, f.random);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again == *key);
}

// Two first-time callers at once get one key.
TEST(StateKey, ConcurrentFirstCallersShareOneKey) {
  StoreFixture f;
  // The vector has its full size before the threads start, so each one writes its own element
  // without a lock and nothing is reallocated.
  std::vector<SecretBytes> keys(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // A failure turns into an empty key. If every call failed, all keys would still be equal,
    // which is why the size is checked at the end.
    threads.emplace_back([&, i] { keys[i] = load_or_create_state_key(*f.store).value_or(SecretBytes{}); });
  }
  for (auto& t : threads) t.join();
  for (const auto& k : keys) EXPECT_TRUE(k == keys[0]);
  EXPECT_EQ(keys[0].size(), 32u);
}

TEST(DeviceSigningKey, SavedAsItsSeedAndLoadedBack) {
  StoreFixture f;
  EXPECT_FALSE(load_device_signing_key(*f.store));
  SeededRandom random(kTestSeedRandom);
  auto key = crypto::Ed25519KeyPair::generate(random);
  save_device_signing_key(*f.store, key);
  EXPECT_EQ(f.raw("device-signing-key"), base64url_encode(key.seed()));
  auto loaded = load_device_signing_key(*f.store);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->public_key(), key.public_key());

  // Two values decode to the wrong length for a 32-byte seed, the third does not decode. Unlike
  // the state key, a bad device key is not replaced: the load gives nothing and the entry stays.
  for (std::string bad : {base64url_encode(Bytes(33, 1)), base64url_encode(Bytes(31, 1)), std::string("***")}) {
    SCOPED_TRACE(bad);
    f.entries->put_raw("device-signing-key", bad);
    EXPECT_FALSE(load_device_signing_key(*f.store));
    EXPECT_EQ(f.raw("device-signing-key"), bad) << "left untouched";
  }
}

TEST(StoredDeviceId, ReadsAUuidOrNothing) {
  StoreFixture f;
  EXPECT_EQ(stored_device_id(*f.store), std::nullopt);
  f.store->set("device", "pas-un-uuid");
  EXPECT_EQ(stored_device_id(*f.store), std::nullopt);
  // Upper case is accepted on reading, and the id is written back in lower case.
  f.store->set("device", "0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B");
  auto id = stored_device_id(*f.store);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->to_string(), "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
}

TEST(E2eeStatePath, OnlyPlainIdentifiersStayInTheFolder) {
  const fs::path dir = "/data/profils/travail";
  EXPECT_EQ(e2ee_state_path(dir, "mfrggzdfmztwq2lknnwg23tpobyxe43u"), dir / "e2ee-mfrggzdfmztwq2lknnwg23tpobyxe43u.bin");
  // Separators, dots, spaces and the empty name are all refused outright, not cleaned up. The last
  // value needs its explicit length, because a plain literal would end at the zero byte and become
  // "a".
  for (const std::string& bad : std::vector<std::string>{"", "..", "../x", "a/b", "a\\b", "a.b", "a b", std::string("a\0b", 3)}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(e2ee_state_path(dir, bad), std::nullopt);
  }
}

}  // namespace
}  // namespace quorvelle::app

namespace quorvelle::app {
namespace {

// The number becomes the last byte of the id, so the same number gives the same id again and the
// test can rebuild the ids it expects.
core::BlobRef blob(std::uint8_t n) {
  std::array<std::uint8_t, 16> b{};
  b[15] = n;
  return core::BlobRef{Uuid(b), {}, {}, 0};
}

TEST(FileIdsInUse, CollectsAttachmentsProfilesAndGroupAvatars) {
  core::Store store;
  EXPECT_TRUE(file_ids_in_use(store).empty());
  // Conversation ids use 100 to 102, apart from the file ids 1 to 6, so a conversation id
  // collected by mistake would break the final comparison.
  auto& direct = store.conversations[blob(100).id];
  // A message without attachment stands before the one with a file, so the collection has to skip
  // it and go on.
  direct.messages.push_back(core::StoredMessage{});
  core::StoredMessage with_file;
  with_file.attachment = core::Attachment{};
  with_file.attachment->blob = blob(1);
  direct.messages.push_back(with_file);
  auto& group = store.conversations[blob(101).id];
  group.group = core::GroupMeta{"g", std::nullopt, blob(2)};
  store.conversations[blob(102).id].group = core::GroupMeta{"no avatar", std::nullopt, std::nullopt};
  store.profiles["a"] = core::Profile{blob(3), blob(4)};
  store.profiles["b"] = core::Profile{std::nullopt, blob(5)};
  store.my_profile = core::Profile{blob(6), std::nullopt};
  std::unordered_set<Uuid> expected;
  for (std::uint8_t n = 1; n <= 6; ++n) expected.insert(blob(n).id);
  // Comparing whole sets catches a missed file as well as one that is not in use.
  EXPECT_EQ(file_ids_in_use(store), expected);
}

}  // namespace
}  // namespace quorvelle::app
