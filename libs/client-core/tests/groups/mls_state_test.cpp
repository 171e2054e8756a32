// The sealed MLS state: the container, its refusals, the account's file, and a state that goes on
// talking after a restart of its process.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "group_fixture.hpp"
#include "quorvelle/base/files.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/groups/mls_state_file.hpp"
#include "quorvelle/core/localstore/local_files.hpp"
#include "quorvelle/testsupport/child_process.hpp"
#include "quorvelle/testsupport/descriptors.hpp"
#include "quorvelle/testsupport/temp_dir.hpp"

namespace quorvelle::core {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Saves in these tests seal under this one 32-byte key. A wrong key of the same size counts as a
// file that does not open, while the 31-byte key used further down makes the read itself fail.
const Bytes kKey(32, 0x42);
// Refusals by load_mls_state carry this single text whatever the cause, so a failing case is told
// apart by its name and not by its message.
const std::string kUnreadable = "sauvegarde locale illisible ou clé incorrecte";

using TempDir = quorvelle::testsupport::TempDir;

// Fixes the random source and the clock, so that a case passes only the bytes and, where it
// matters, another key.
[[nodiscard]] std::expected<E2eeState, CryptoError> load(ByteView bytes, ByteView key = kKey) {
  return load_mls_state(bytes, key, system_random(), testing::test_clock());
}

TEST(MlsStateFile, FreshStateLoadsBackWithItsSignerAndNoGroups) {
  auto state = make_state(account('a'), device(1));
  auto bytes = save_mls_state(state, kKey);
  ASSERT_TRUE(bytes.has_value());
  // The first eight bytes of the container are readable without the key. The damage test relies on
  // that when it changes the last of them.
  EXPECT_EQ(as_text(ByteView(*bytes).first(8)), "ENCMLS01");
  auto plain = testing::decode_plaintext(testing::open_container(*bytes, kKey));
  EXPECT_EQ(plain.account, account('a'));
  EXPECT_EQ(plain.device, device(1));
  EXPECT_EQ(plain.signature_key, state.signature_public_key());
  EXPECT_TRUE(plain.groups.empty());
  // A state without groups still stores something: its signer lives among the entries, and the
  // "signer missing" case below removes it from there.
  EXPECT_GE(plain.entries.size(), 1u);

  auto loaded = load(*bytes);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->account_id(), account('a'));
  EXPECT_EQ(loaded->device_id(), device(1));
  EXPECT_EQ(loaded->credential(), state.credential());
  EXPECT_TRUE(loaded->group_ids().empty());
  EXPECT_EQ(loaded->key_store(), state.key_store());
}

TEST(MlsStateFile, ReloadedStateKeepsTalkingAndSealsTheSamePlaintext) {
  auto alice = make_state(account('a'), device(1));
  auto bob = make_state(account('b'), device(2));
  Bytes gid = group_of(alice, {&bob});
  ASSERT_EQ(relay(alice, bob, gid, "avant"), "avant");

  // Two saves with nothing sent or received between them. The containers must differ although the
  // state is the same, so sealing takes fresh randomness, while the equal plaintexts show that the
  // encoding itself is deterministic.
  auto first = save_mls_state(bob, kKey);
  auto second = save_mls_state(bob, kKey);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(testing::open_container(*first, kKey), testing::open_container(*second, kKey));

  auto reloaded = load(*first);
  ASSERT_TRUE(reloaded.has_value()) << reloaded.error().text();
  EXPECT_EQ(reloaded->group_ids(), std::vector<Bytes>{gid});
  // Bob opened "avant" before the save, so the reloaded state has to resume from that point of the
  // conversation and not from the join. Traffic is checked both ways because sending and receiving
  // each depend on stored secrets.
  EXPECT_EQ(relay(alice, *reloaded, gid, "après"), "après");
  EXPECT_EQ(relay(*reloaded, alice, gid, "réponse"), "réponse");
  EXPECT_EQ(*reloaded->delivery_token(gid), *alice.delivery_token(gid));
}

TEST(MlsStateFile, EveryDamageIsTheOneLocalStateError) {
  auto alice = make_state(account('a'), device(1));
  auto bob = make_state(account('b'), device(2));
  Bytes gid = group_of(alice, {&bob});
  // Each damaged case derives from this one container or from its decoded plaintext, which lists
  // exactly one group.
  Bytes good = *save_mls_state(alice, kKey);
  const auto plain = testing::decode_plaintext(testing::open_container(good, kKey));
  ASSERT_EQ(plain.groups.size(), 1u);
  // Seals an altered plaintext again under the right key. Decryption then succeeds, and the
  // refusal has to come from the checks on the content.
  auto sealed = [](const testing::StatePlaintext& p) {
    return testing::seal_container(testing::encode_plaintext(p), kKey);
  };
  // Drops the entries whose key starts with the given bytes. A complete key is a prefix of itself,
  // so the same helper removes one group record or whatever lies under "mls/signature/". The size
  // test comes first because std::equal would otherwise read past the end of a shorter key.
  auto without_entry = [&](ByteView key_prefix) {
    auto p = plain;
    std::erase_if(p.entries, [&](const auto& e) {
      return e.first.size() >= key_prefix.size() && std::equal(key_prefix.begin(), key_prefix.end(), e.first.begin());
    });
    return p;
  };
  const Bytes group_record = mls::Group::store_key(gid);

  struct Case {
    std::string name;
    Bytes bytes;
    Bytes key = kKey;
  };
  Bytes not_utf8 = [&] {
    auto p = plain;
    // The byte 0xff occurs nowhere in valid UTF-8, so one appended byte is enough to spoil the
    // device id.
    p.device += "\xff";
    return sealed(p);
  }();
  Bytes unknown_group = [&] {
    auto p = plain;
    // This id has no record among the entries. The known group beside it is intact, yet the load
    // fails as a whole and does not return the groups it could find.
    p.groups.push_back(Bytes{1, 2, 3});
    return sealed(p);
  }();
  Bytes wrong_magic = good;
  // Turns "ENCMLS01" into "ENCMLS02" and leaves the other bytes as they were.
  wrong_magic[7] = '2';
  // The first cases cut or alter the sealed container. The later ones seal a faulty plaintext, so
  // they get past decryption. 31 and 32 bytes sit on either side of the header's size: one byte
  // short of it, then a header with nothing after it.
  std::vector<Case> cases = {
      {"empty", {}},
      {"31 bytes", Bytes(good.begin(), good.begin() + 31)},
      {"header alone (32 bytes)", Bytes(good.begin(), good.begin() + 32)},
      {"truncated ciphertext", Bytes(good.begin(), good.end() - 1)},
      {"another magic", wrong_magic},
      {"another key", good, Bytes(32, 0x43)},
      {"no entry count", testing::seal_container(testing::encode_plaintext(plain, false), kKey)},
      {"entries cut short", [&] {
         Bytes p = testing::encode_plaintext(plain);
         // The cut is made before sealing, so the container is whole and only the last entry ends
         // three bytes early.
         p.resize(p.size() - 3);
         return testing::seal_container(p, kKey);
       }()},
      {"device not UTF-8", not_utf8},
      {"group record missing", sealed(without_entry(group_record))},
      {"an unknown group listed besides a known one", unknown_group},
      {"signer missing", sealed(without_entry(to_bytes("mls/signature/")))},
  };
  for (const auto& c : cases) {
    auto r = load(c.bytes, c.key);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text(), kUnreadable) << c.name;
  }
}

TEST(MlsStateFile, LaterDuplicateWinsAndTrailingBytesAreIgnored) {
  auto alice = make_state(account('a'), device(1));
  Bytes gid = *alice.create_group();
  auto plain = testing::decode_plaintext(testing::open_container(*save_mls_state(alice, kKey), kKey));
  // The group's record first as garbage, then as it is: the later one is the one that loads.
  auto record = std::find_if(plain.entries.begin(), plain.entries.end(),
                             [&](const auto& e) { return e.first == mls::Group::store_key(gid); });
  ASSERT_NE(record, plain.entries.end());
  // A copy, because the insertion below may move the vector's storage and leave the iterator
  // dangling.
  auto real = *record;
  // Goes directly in front of the real record. The swap further down counts on the two being
  // neighbours.
  plain.entries.insert(record, {real.first, Bytes{0xde, 0xad}});
  Bytes text = testing::encode_plaintext(plain);
  text.insert(text.end(), {9, 9, 9});
  auto loaded = load(testing::seal_container(text, kKey));
  ASSERT_TRUE(loaded.has_value());
  // A group that was created and has seen no commit is at epoch 0.
  EXPECT_EQ(*loaded->epoch(gid), 0u);

  // The other way round, the garbage wins and the group does not load.
  auto swapped = plain;
  auto at = std::find_if(swapped.entries.begin(), swapped.entries.end(),
                         [&](const auto& e) { return e.first == real.first; });
  // The search stops at the first match, which is the garbage, and the real record is the next
  // element. After the swap the order is real, then garbage.
  std::iter_swap(at, at + 1);
  EXPECT_EQ(error_text(load(testing::seal_container(testing::encode_plaintext(swapped), kKey))), kUnreadable);
}

TEST(MlsStateFile, LengthThatDoesNotFitIsRefusedNotWritten) {
  // 2^32 readable bytes that take no memory until touched.
  const std::size_t size = std::size_t{1} << 32;
  // The prefix is four bytes, so the largest length it can hold is 4294967295, and this region is
  // one byte longer. The mapping can be refused where address space is limited, hence the skip.
  void* region = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED) GTEST_SKIP() << "cannot map 4 GiB of address space";
  SecretBytes buffer{1, 2};
  // EXPECT and not ASSERT, so that a failure still reaches the munmap. The buffer must also be
  // unchanged afterwards: the length is checked before anything is appended.
  EXPECT_FALSE(write_len_prefixed(buffer, ByteView(static_cast<const std::uint8_t*>(region), size)));
  EXPECT_EQ(buffer, (SecretBytes{1, 2}));
  ::munmap(region, size);
  EXPECT_TRUE(write_len_prefixed(buffer, Bytes{7}));
  // The old content 1, 2 stays, then comes the length 1 as four bytes with the highest first, then
  // the byte 7.
  EXPECT_EQ(buffer, (SecretBytes{1, 2, 0, 0, 0, 1, 7}));
}

TEST(MlsStateFile, AccountFileIsWrittenWholeAndSetAsideWhenItDoesNotOpen) {
  TempDir dir;
  auto state = make_state(account('a'), device(1));
  // The result has two layers. The outer one fails when the read is an error; the inner one is
  // empty when there is no state to use, as here where no file exists yet.
  auto none = read_mls_state_file(dir.path, account('a'), device(1), kKey);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // The folder "nested" does not exist before this call, so writing has to create it.
  ASSERT_TRUE(write_mls_state_file(state, dir.path / "nested", kKey).has_value());
  const fs::path file = dir.path / "nested" / ("e2ee-" + account('a') + ".bin");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(dir.path / "nested" / ("e2ee-" + account('a') + ".tmp")));

  auto back = read_mls_state_file(dir.path / "nested", account('a'), device(1), kKey);
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ((*back)->key_store(), state.key_store());

  struct Case {
    std::string name;
    std::string device_id;
    Bytes key;
  };
  // The second case opens under its key, but the state inside belongs to device 1 while device 2
  // is asked for. It is treated like a file that does not open.
  std::vector<Case> cases = {
      {"another key", device(1), Bytes(32, 1)},
      {"another device's state", device(2), kKey},
  };
  for (const auto& c : cases) {
    // Written again in each round, because the round before moved the file away.
    ASSERT_TRUE(write_mls_state_file(state, dir.path, kKey).has_value());
    const fs::path here = dir.path / ("e2ee-" + account('a') + ".bin");
    std::ifstream in(here, std::ios::binary);
    std::string before((std::istreambuf_iterator<char>(in)), {});
    // The name of the file set aside ends in the clock's seconds. Moving the clock gives each
    // round a name of its own, so the second does not meet the first one's file.
    testing::test_clock().advance_seconds(1);
    auto set_aside = read_mls_state_file(dir.path, account('a'), c.device_id, c.key, system_random(),
                                         testing::test_clock());
    ASSERT_TRUE(set_aside.has_value()) << c.name;
    EXPECT_FALSE(set_aside->has_value()) << c.name;
    EXPECT_FALSE(fs::exists(here)) << c.name;
    const fs::path aside =
        dir.path / ("e2ee-" + account('a') + ".bin.unreadable-" + std::to_string(testing::test_clock().now_unix()));
    std::ifstream kept(aside, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), before) << c.name;
  }
  // The account id becomes part of the file name, so the write refuses one that is not shaped like
  // an id, even though the state itself could be made.
  auto bad_account = make_state("../escape", device(1));
  EXPECT_EQ(error_text(write_mls_state_file(bad_account, dir.path, kKey)), "identifiant de compte invalide");
}

// A file that could not be read is not a file that does not open: it stays under its name,
// and the read is the error, so that nobody makes a new state in its place.
TEST(MlsStateFile, AFileThatCannotBeReadStaysInPlaceAndIsTheError) {
  auto state = make_state(account('a'), device(1));
  for (const auto& c : testsupport::unreadable_file_cases()) {
    TempDir dir;
    ASSERT_TRUE(write_mls_state_file(state, dir.path, kKey).has_value());
    const fs::path file = dir.path / ("e2ee-" + account('a') + ".bin");
    // The condition set up by arrange lasts as long as `held`, which ends with the lambda. The
    // directory is therefore listed under normal conditions again.
    auto read = [&] {
      auto held = c.arrange(file);
      return read_mls_state_file(dir.path, account('a'), device(1), kKey);
    }();
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
    EXPECT_EQ(testsupport::names_in(dir.path), std::set<std::string>{file.filename().string()})
        << c.name << ": nothing set aside";
  }

  // Once descriptors are back, the same file reads whole.
  TempDir dir;
  ASSERT_TRUE(write_mls_state_file(state, dir.path, kKey).has_value());
  {
    testsupport::DescriptorsExhausted out;
    EXPECT_FALSE(read_mls_state_file(dir.path, account('a'), device(1), kKey).has_value());
  }
  auto back = read_mls_state_file(dir.path, account('a'), device(1), kKey);
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ((*back)->key_store(), state.key_store());
  EXPECT_FALSE(read_mls_state_file(dir.path, account('a'), device(1), Bytes(31, 1)).has_value())
      << "a key of the wrong size is the caller's fault";
}

// ---- a restart between two messages ---------------------------------------------------------

// The child side: Bob's state comes from the file, opens what Alice sent, answers, and saves.
TEST(MlsStateRestart, ChildOpensAndAnswers) {
  // Without the variable this is an ordinary run of the suite, and there is no folder to work in.
  const char* dir = std::getenv("QV_MLS_RESTART_DIR");
  if (!dir) GTEST_SKIP() << "runs as the child of ReloadedInANewProcessKeepsTalking";
  const fs::path folder(dir);
  auto read = read_mls_state_file(folder, account('b'), device(2), kKey);
  // Each step that can fail exits with a code of its own, from 10 to 14, which the parent puts in
  // the text it compares. Code 12, for instance, means that the message did not open.
  if (!read || !*read) std::exit(10);
  auto& bob = *read;
  auto incoming = read_whole_file(folder / "to-bob");
  if (!incoming) std::exit(11);
  auto opened = bob->process_message(*incoming);
  if (!opened) std::exit(12);
  std::string answer;
  if (auto* app = std::get_if<ProcessedMessage::Application>(&opened->value)) {
    answer = "reçu : " + std::string(as_text(app->plaintext.view()));
  } else if (auto* commit = std::get_if<ProcessedMessage::Commit>(&opened->value)) {
    answer = "membres ajoutés : " + std::to_string(commit->added.size());
  }
  auto gid = bob->group_ids().at(0);
  auto reply = bob->encrypt_for_group(gid, as_bytes(answer));
  if (!reply || !write_file_atomic(folder / "to-alice", *reply)) std::exit(13);
  // The next child starts from this file. Without the save it would resume from the state before
  // this message and answer.
  if (!write_mls_state_file(*bob, folder, kKey)) std::exit(14);
  std::exit(0);
}

TEST(MlsStateRestart, ReloadedInANewProcessKeepsTalking) {
  // With the variable set this process is already a child, and it must not start children itself.
  if (std::getenv("QV_MLS_RESTART_DIR")) GTEST_SKIP();
  TempDir dir;
  auto alice = make_state(account('a'), device(1));
  Bytes gid;
  {
    // Bob's object ends with this block, so from here on he exists only in the file.
    auto bob = make_state(account('b'), device(2));
    gid = group_of(alice, {&bob});
    ASSERT_TRUE(write_mls_state_file(bob, dir.path, kKey).has_value());
  }
  // One exchange: hand Bob a message, run a fresh process for him, and let Alice open his answer.
  // Failures come back as text, since ASSERT macros cannot be used in a lambda that returns a
  // value.
  auto round = [&](ByteView to_bob) -> std::string {
    EXPECT_TRUE(write_file_atomic(dir.path / "to-bob", to_bob));
    auto child = quorvelle::testsupport::run_self_in_child("MlsStateRestart.ChildOpensAndAnswers",
                                                           {"QV_MLS_RESTART_DIR=" + dir.path.string()});
    if (child.exit_code != 0) return "child exited with " + std::to_string(child.exit_code);
    auto answer = alice.process_message(*read_whole_file(dir.path / "to-alice"));
    if (!answer) return answer.error().text();
    return std::string(as_text(std::get<ProcessedMessage::Application>(answer->value).plaintext.view()));
  };
  EXPECT_EQ(round(*alice.encrypt_for_group(gid, as_bytes("un"))), "reçu : un");
  EXPECT_EQ(round(*alice.encrypt_for_group(gid, as_bytes("deux"))), "reçu : deux");
  auto carol = make_state(account('c'), device(3));
  auto added = alice.add_members(gid, {one_key_package(carol)});
  ASSERT_TRUE(added.has_value());
  // Bob takes in the commit and answers in the same process. Alice can open that answer only if
  // both have reached the new epoch.
  EXPECT_EQ(round(added->commit), "membres ajoutés : 1");
  ASSERT_TRUE(carol.join_from_welcome(added->welcome).has_value());
  // Carol joined after Bob's last save but one, so this message opens only if the commit he
  // processed in the previous child was stored.
  EXPECT_EQ(round(*carol.encrypt_for_group(gid, as_bytes("trois"))), "reçu : trois");
}

}  // namespace
}  // namespace quorvelle::core
