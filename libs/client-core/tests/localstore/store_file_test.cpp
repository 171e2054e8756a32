// The sealed message store file, expiry on load and save, setting unreadable files aside, and the
// two wipes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "quorvelle/base/clock.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/core/localstore/local_files.hpp"
#include "quorvelle/core/localstore/store_file.hpp"
#include "quorvelle/core/runtime/pool_parallel.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/crypto/aead.hpp"
#include "quorvelle/testsupport/descriptors.hpp"
#include "quorvelle/testsupport/temp_dir.hpp"

namespace quorvelle::core {
namespace {

namespace fs = std::filesystem;

const Bytes kKey(32, 0x21);
const std::string kAccount(32, 'm');
constexpr std::int64_t kNow = 1'760'000'000;

struct TempDir : testsupport::TempDir {
  TempDir() : testsupport::TempDir("qv-store") {}
  // Names the place where a save for kAccount puts its file; it creates nothing.
  fs::path store() const { return path / ("messages-" + kAccount + ".bin"); }
};

// Binary mode keeps the bytes as they are. A path that cannot be opened reads as an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Replaces an existing file. The parent folder must already exist, since the stream does not
// create it.
void write_bytes(const fs::path& p, ByteView bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds a store file by hand: 8 bytes of magic, 24 of nonce, then the sealed text with its tag.
// The magic is also the associated data, so it is authenticated along with the text. Going round
// Store::save lets a test put on disk what a save would not write, such as expired messages. The
// key must be 32 bytes long, as the result is used unchecked.
Bytes seal(std::string_view plaintext, ByteView key = kKey, std::string_view magic = kMessageStoreMagic) {
  Bytes nonce(24, 3);
  auto sealed = crypto::aead_seal(crypto::Aead::xchacha20_poly1305, key, nonce, as_bytes(magic), as_bytes(plaintext));
  Bytes out = to_bytes(magic);
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

// Takes apart what seal puts together. The file must have at least 32 bytes, because subspan does
// not check its range.
std::string open(ByteView file) {
  auto plain = crypto::aead_open(crypto::Aead::xchacha20_poly1305, kKey, file.subspan(8, 24),
                                 as_bytes(kMessageStoreMagic), file.subspan(32));
  return plain ? std::string(as_text(plain->view())) : "(does not open)";
}

// All 16 bytes of the identifier are n, so a test can read the number back from the first byte.
// Numbers repeat after 255, and larger stores must set their own identifiers.
StoredMessage message(std::uint8_t n, std::int64_t sent_at, std::optional<std::int64_t> expires_at) {
  StoredMessage m;
  Bytes id(16, n);
  m.id = *Uuid::from_bytes(id);
  m.author = kAccount;
  m.body = "message " + std::to_string(n);
  m.sent_at = sent_at;
  m.expires_at = expires_at;
  return m;
}

// Nothing in here has expired at kNow: one message has no expiry and the other has an hour left. A
// store saved and loaded under that clock must therefore come back equal.
Store sample_store() {
  Store s;
  Conversation c;
  c.messages = {message(1, kNow - 10, std::nullopt), message(2, kNow - 5, kNow + 3600)};
  c.pinned = {c.messages[0].id};
  s.conversations[*Uuid::from_bytes(Bytes(16, 0xc1))] = c;
  s.drafts[*Uuid::from_bytes(Bytes(16, 0xc1))] = "brouillon";
  return s;
}

TEST(StoreFile, SavedStoreLoadsBackAndLeavesNoTemporaryFile) {
  TempDir dir;
  ManualClock clock(kNow);
  Store store = sample_store();
  // The "profile" folder does not exist yet, so the save has to create it.
  ASSERT_TRUE(store.save(dir.path / "profile", kAccount, kKey, clock).has_value());
  const fs::path file = dir.path / "profile" / ("messages-" + kAccount + ".bin");
  EXPECT_FALSE(fs::exists(dir.path / "profile" / ("messages-" + kAccount + ".tmp")));
  const std::string first = read_text(file);
  EXPECT_EQ(first.substr(0, 8), "ENCMSG01");
  EXPECT_EQ(Store::load(dir.path / "profile", kAccount, kKey, clock), store);

  ASSERT_TRUE(store.save(dir.path / "profile", kAccount, kKey, clock).has_value());
  const std::string second = read_text(file);
  // Each save needs a new nonce: with the same key, a repeated nonce would undo the protection
  // this cipher gives.
  EXPECT_NE(first.substr(8, 24), second.substr(8, 24));
  // Two files that both fail to open would compare equal here, so the next line also compares the
  // text with the store's own.
  EXPECT_EQ(open(as_bytes(first)), open(as_bytes(second)));
  EXPECT_EQ(open(as_bytes(first)), store.serialize());
}

// Saves reuse one buffer, and large texts share one parser: stores that grow past the buffer's
// room, shrink and grow again each give exactly the magic, the nonce and the sealed text, and
// load back whole.
TEST(StoreFile, StoresOfChangingSizeSaveAsTheirSealedTextAndLoadBack) {
  TempDir dir;
  ManualClock clock(kNow);
  auto store_of = [](std::size_t messages) {
    Store s = sample_store();
    auto& c = s.conversations.begin()->second;
    for (std::size_t i = 0; i < messages; ++i) {
      StoredMessage m = message(static_cast<std::uint8_t>(i), kNow - 100, std::nullopt);
      Bytes id(16, 0x40);
      // The index is spread over two bytes because message() takes one and would repeat after 256.
      // Message 300 gets 1 and 44, and the remaining 0x40 bytes keep these identifiers apart from
      // those of the sample store.
      id[0] = static_cast<std::uint8_t>(i >> 8);
      id[1] = static_cast<std::uint8_t>(i);
      m.id = *Uuid::from_bytes(id);
      // The quotes need escaping in JSON and the accented letter takes two bytes, so the text
      // length differs from the character count.
      m.body = std::string(100 + i % 60, static_cast<char>('a' + i % 26)) + " \"é\"";
      c.messages.push_back(m);
    }
    return s;
  };
  // Every round saves over the file of the round before. Bytes left over from a longer store would
  // show in the comparison of the whole file.
  for (std::size_t messages : {9000, 100, 0, 9000, 12000, 3}) {
    SCOPED_TRACE(messages);
    const Store store = store_of(messages);
    // Saving removes expired messages from the store it is called on, so it works on a copy and
    // the original stays as the reference.
    Store saving = store;
    ASSERT_TRUE(saving.save(dir.path, kAccount, kKey, clock).has_value());
    const std::string file = read_text(dir.store());
    ASSERT_GE(file.size(), 32u);
    // The nonce differs with each save, so it is taken from the file. With key, nonce and text
    // given, the sealed bytes are fixed and the rest of the file can be computed and compared.
    const Bytes nonce = to_bytes(file.substr(8, 24));
    Bytes expected = to_bytes(kMessageStoreMagic);
    expected.insert(expected.end(), nonce.begin(), nonce.end());
    const Bytes sealed = *crypto::aead_seal(crypto::Aead::xchacha20_poly1305, kKey, nonce, as_bytes(kMessageStoreMagic),
                                            as_bytes(store.serialize()));
    expected.insert(expected.end(), sealed.begin(), sealed.end());
    EXPECT_TRUE(to_bytes(file) == expected);
    EXPECT_EQ(Store::load(dir.path, kAccount, kKey, clock), store);
  }
}

// With the runtime's pool a large file is opened side by side and its conversations are read
// side by side: the same store as read in order, expired messages dropped after. A file with one
// byte changed, and a text one of whose conversations does not read, are set aside as in order.
TEST(StoreFile, ConversationsReadSideBySideOnThePoolGiveTheSameStore) {
  TempDir dir;
  ManualClock clock(kNow);
  // The pool is built on the runtime, so the runtime is declared first and is destroyed after it.
  Runtime runtime(3);
  const PoolParallel pool(runtime);
  Store store;
  for (std::uint8_t c = 0; c < 12; ++c) {
    Conversation conversation;
    for (std::uint8_t m = 0; m < 20; ++m) {
      // The number stays at or below 11 * 20 + 19 = 239, so it fits one byte and no identifier
      // repeats. Messages 3, 10 and 17 of each conversation have already expired.
      StoredMessage message_ = message(static_cast<std::uint8_t>(c * 20 + m), kNow - 100 + m,
                                       m % 7 == 3 ? std::optional<std::int64_t>(kNow - 1) : std::nullopt);
      // Over 4 MiB in all, which is where a file is opened side by side.
      message_.body = std::string(24000 + m, static_cast<char>('a' + c)) + " \"\u00e9\"";
      conversation.messages.push_back(message_);
    }
    store.conversations[*Uuid::from_bytes(Bytes(16, static_cast<std::uint8_t>(0xa0 + c)))] = conversation;
  }
  store.drafts[*Uuid::from_bytes(Bytes(16, 0xa0))] = "brouillon";
  Store expected = store;
  drop_expired(expected, clock);
  ASSERT_TRUE(Store(store).save(dir.path, kAccount, kKey, clock).has_value());
  // The save drops the 36 expired messages, which leaves 12 * 17 = 204 with at least 24,000 bytes
  // each. That is 4,896,000 bytes against a threshold of 4,194,304; smaller bodies could take the
  // test below it.
  ASSERT_GT(fs::file_size(dir.store()), std::uintmax_t{4} << 20);
  EXPECT_EQ(Store::load(dir.path, kAccount, kKey, clock, &pool), expected);
  EXPECT_EQ(Store::load(dir.path, kAccount, kKey, clock), expected);
  std::string altered = read_text(dir.store());
  // Flips one bit in the middle of the sealed text, so the tag no longer matches.
  altered[altered.size() / 2] ^= 0x04;
  for (const Parallel* parallel : {static_cast<const Parallel*>(&pool), static_cast<const Parallel*>(nullptr)}) {
    // Written again for each round, because the load before it moved the file away.
    write_bytes(dir.store(), as_bytes(altered));
    EXPECT_EQ(Store::load(dir.path, kAccount, kKey, clock, parallel), Store{});
    EXPECT_FALSE(fs::exists(dir.store())) << "set aside";
  }

  const std::string good = R"("a0a0a0a0-a0a0-a0a0-a0a0-a0a0a0a0a0a0":{"messages":[]})";
  const std::string bad = R"("a1a1a1a1-a1a1-a1a1-a1a1-a1a1a1a1a1a1":{"messages":5})";
  // This file opens correctly, but its second conversation has a number where a list belongs. The
  // readable first one must not survive alone: the whole store is refused.
  const Bytes unreadable = seal(R"({"conversations":{)" + good + "," + bad + "}}");
  for (const Parallel* parallel : {static_cast<const Parallel*>(&pool), static_cast<const Parallel*>(nullptr)}) {
    write_bytes(dir.store(), unreadable);
    EXPECT_EQ(Store::load(dir.path, kAccount, kKey, clock, parallel), Store{});
    EXPECT_FALSE(fs::exists(dir.store())) << "set aside";
  }
}

TEST(StoreFile, MissingFileGivesAnEmptyStoreAndNothingOnDisk) {
  TempDir dir;
  // A missing file is a new store and not an error, unlike a file that exists but cannot be read.
  EXPECT_EQ(Store::load(dir.path, kAccount, kKey), Store{});
  EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(StoreFile, UnreadableFileGivesAnEmptyStoreAndIsSetAsideWhole) {
  const Bytes valid = seal(sample_store().serialize());
  struct Case {
    std::string name;
    Bytes bytes;
  };
  // The cases fail at different stages: too short for magic and nonce, nothing sealed behind them,
  // another magic, a tag that does not match, and finally a text that opens but has no store in
  // it.
  std::vector<Case> cases = {
      {"magic and nonce only (32 bytes)", Bytes(valid.begin(), valid.begin() + 32)},
      {"31 bytes", Bytes(valid.begin(), valid.begin() + 31)},
      {"empty", {}},
      {"another magic", seal(sample_store().serialize(), kKey, "ENCMSG02")},
      {"another key", seal(sample_store().serialize(), Bytes(32, 0x22))},
      {"damaged", [&] {
         Bytes b = valid;
         // Byte 40 lies beyond the 32 bytes of magic and nonce, in the sealed text.
         b[40] ^= 1;
         return b;
       }()},
      {"plaintext that is no store", seal(R"({"profiles":{}})")},
  };
  for (const auto& c : cases) {
    // A folder of its own for each case, so the copy set aside always gets the plain name without
    // a number.
    TempDir dir;
    ManualClock clock(kNow);
    write_bytes(dir.store(), c.bytes);
    EXPECT_EQ(Store::load(dir.path, kAccount, kKey, clock), Store{}) << c.name;
    EXPECT_FALSE(fs::exists(dir.store())) << c.name;
    // The suffix is the time of the given clock in seconds, which the manual clock makes
    // predictable.
    const fs::path aside = dir.path / ("messages-" + kAccount + ".bin.unreadable-" + std::to_string(kNow));
    EXPECT_EQ(read_text(aside), std::string(as_text(c.bytes))) << c.name;

    // The next save writes a new file beside the one set aside.
    ASSERT_TRUE(sample_store().save(dir.path, kAccount, kKey, clock).has_value()) << c.name;
    EXPECT_EQ(read_text(aside), std::string(as_text(c.bytes))) << c.name;
    EXPECT_EQ(Store::load(dir.path, kAccount, kKey, clock), sample_store()) << c.name;
  }
}

// Only bytes that were read and did not open are set aside: a file that could not be read stays
// under its name and the load is the error, so that no empty store is saved over it.
TEST(StoreFile, AFileThatCannotBeReadStaysInPlaceAndIsTheError) {
  for (const auto& c : testsupport::unreadable_file_cases()) {
    TempDir dir;
    ManualClock clock(kNow);
    ASSERT_TRUE(sample_store().save(dir.path, kAccount, kKey, clock).has_value()) << c.name;
    auto loaded = [&] {
      // Whatever arrange returns is held until the load has finished and is released when the
      // lambda ends, before the folder is listed.
      auto held = c.arrange(dir.store());
      return Store::load(dir.path, kAccount, kKey, clock);
    }();
    ASSERT_FALSE(loaded.has_value()) << c.name;
    EXPECT_EQ(loaded.error(), c.error) << c.name;
    EXPECT_EQ(testsupport::names_in(dir.path), std::set<std::string>{dir.store().filename().string()})
        << c.name << ": nothing set aside";
  }

  TempDir dir;
  ManualClock clock(kNow);
  ASSERT_TRUE(sample_store().save(dir.path, kAccount, kKey, clock).has_value());
  {
    // The block limits the shortage to this one load; the load after it needs descriptors again.
    testsupport::DescriptorsExhausted out;
    EXPECT_FALSE(Store::load(dir.path, kAccount, kKey, clock).has_value());
  }
  EXPECT_EQ(Store::load(dir.path, kAccount, kKey, clock), sample_store()) << "read whole once descriptors are back";
  // A key of the wrong length is an error of the call. A wrong key of 32 bytes counts as an
  // unreadable file instead: empty store, file set aside.
  EXPECT_FALSE(Store::load(dir.path, kAccount, Bytes(31, 1), clock).has_value()) << "a key of the wrong size";
}

TEST(StoreFile, SetAsideNeverReplacesAnEarlierCopy) {
  TempDir dir;
  ManualClock clock(kNow);
  // The clock stands still, so all three copies want the same name. The first gets it, and the
  // later ones are numbered from 2.
  for (char c : std::string("abc")) {
    write_bytes(dir.store(), Bytes{static_cast<std::uint8_t>(c)});
    EXPECT_EQ(Store::load(dir.path, kAccount, kKey, clock), Store{});
  }
  const std::string base = "messages-" + kAccount + ".bin.unreadable-" + std::to_string(kNow);
  EXPECT_EQ(read_text(dir.path / base), "a");
  EXPECT_EQ(read_text(dir.path / (base + "-2")), "b");
  EXPECT_EQ(read_text(dir.path / (base + "-3")), "c");
}

TEST(StoreFile, ExpiredMessagesLeaveOnLoadAndOnSave) {
  Store store;
  Conversation c;
  // The second message expires exactly at kNow and counts as expired: a message stays only while
  // its expiry lies after the present second.
  c.messages = {message(1, kNow - 30, kNow - 1), message(2, kNow - 20, kNow), message(3, kNow - 10, kNow + 1),
                message(4, kNow - 5, std::nullopt)};
  store.conversations[*Uuid::from_bytes(Bytes(16, 0xc2))] = c;
  // Reads back the numbers given to message(), looking at the first conversation alone.
  auto kept_ids = [](const Store& s) {
    std::vector<int> ids;
    for (const auto& m : s.conversations.begin()->second.messages) ids.push_back(m.id.bytes()[0]);
    return ids;
  };

  TempDir dir;
  ManualClock clock(kNow);
  // Sealed by hand, because a save would remove the expired messages before the load could show
  // that it does so too.
  write_bytes(dir.store(), seal(store.serialize()));
  EXPECT_EQ(kept_ids(Store::load(dir.path, kAccount, kKey, clock).value()), (std::vector<int>{3, 4}));

  Store in_memory = store;
  ASSERT_TRUE(in_memory.save(dir.path, kAccount, kKey, clock).has_value());
  // The save also removes them from the store in memory, not just from the file.
  EXPECT_EQ(kept_ids(in_memory), (std::vector<int>{3, 4}));
  // One second later the clock reaches the expiry of message 3, so only the message without expiry
  // is left.
  clock.advance_seconds(1);
  EXPECT_EQ(kept_ids(Store::load(dir.path, kAccount, kKey, clock).value()), (std::vector<int>{4}));
}

TEST(StoreFile, FailedSaveReportsAndKeepsThePreviousFile) {
  TempDir dir;
  ManualClock clock(kNow);
  ASSERT_TRUE(sample_store().save(dir.path, kAccount, kKey, clock).has_value());
  const std::string before = read_text(dir.store());
  // The temporary file's name is taken by a folder.
  fs::create_directories(dir.path / ("messages-" + kAccount + ".tmp") / "x");
  Store changed = sample_store();
  changed.drafts.clear();
  auto saved = changed.save(dir.path, kAccount, kKey, clock);
  ASSERT_FALSE(saved.has_value());
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(read_text(dir.store()), before);
  // The temporary name is still blocked, yet the error is about the identifier: it is checked
  // before anything is written.
  EXPECT_EQ(sample_store().save(dir.path, "../elsewhere", kKey, clock).error(), "identifiant de compte invalide");
}

// ---- the wipes ---------------------------------------------------------------------------------

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  // Lists one level only, with folders by their names. A "files" folder left behind by a wipe
  // would therefore appear in the result.
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A profile of two accounts with state and store files, leftovers of saves and copies set aside.
// The contents are a mere "x", so the wipes have to go by name. "e2eefoo.bin" and "messagesX.bin"
// lack the hyphen after the prefix and must survive every wipe.
struct ProfileFolder : TempDir {
  const std::string a = std::string(32, 'a');
  const std::string b = std::string(32, 'b');
  ProfileFolder() {
    for (const std::string& name : std::vector<std::string>{"e2ee-" + a + ".bin", "e2ee-" + b + ".bin", "e2ee-" + a + ".tmp", "messages-" + a + ".bin",
          "messages-" + b + ".bin", "messages-" + a + ".tmp", "messages-" + a + ".bin.unreadable-1700000000",
          "e2ee-" + a + ".bin.unreadable-1700000000", "e2eefoo.bin", "messagesX.bin", "notes.txt"}) {
      write_bytes(path / name, as_bytes("x"));
    }
    fs::create_directories(path / "files" / "inner");
    write_bytes(path / "files" / "0b1c5a36-4b5b-4f63-9a53-1b5d0f0a7c11", as_bytes("blob"));
  }
};

TEST(LocalFiles, ForgettingTheLockWipesEveryAccountsStateAndStore) {
  ProfileFolder dir;
  wipe_local_files(dir.path);
  // Leftover temporary files, copies set aside and the "files" folder go along with the files of
  // both accounts.
  EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"e2eefoo.bin", "messagesX.bin", "notes.txt"}));
  wipe_local_files(dir.path / "absent");  // nothing to do, nothing to report
}

TEST(LocalFiles, DeletingAnAccountKeepsItsStateFileAndOtherAccounts) {
  ProfileFolder dir;
  delete_local_account_files(dir.path, dir.a);
  // Of this account, the store goes with its temporary file and the copy set aside, while
  // everything starting with "e2ee-" stays. The "files" folder is removed too, although its name
  // belongs to no account.
  EXPECT_EQ(names_in(dir.path),
            (std::set<std::string>{"e2ee-" + dir.a + ".bin", "e2ee-" + dir.b + ".bin", "e2ee-" + dir.a + ".tmp",
                                   "messages-" + dir.b + ".bin", "e2ee-" + dir.a + ".bin.unreadable-1700000000", "e2eefoo.bin", "messagesX.bin",
                                   "notes.txt"}));
}

TEST(LocalFiles, PathsStayInsideTheDataDirectory) {
  const fs::path dir = "/data";
  EXPECT_EQ(e2ee_state_path(dir, kAccount), dir / ("e2ee-" + kAccount + ".bin"));
  EXPECT_EQ(message_store_path(dir, kAccount), dir / ("messages-" + kAccount + ".bin"));
  // Separators of either kind are refused, and so is any dot, even where it could not lead out of
  // the folder, as in "a.b". The empty text is refused as well.
  for (std::string_view bad : {"", "..", "a/b", "a.b", "x\\y"}) {
    EXPECT_FALSE(e2ee_state_path(dir, bad).has_value()) << bad;
    EXPECT_FALSE(message_store_path(dir, bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quorvelle::core
