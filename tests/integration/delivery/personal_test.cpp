// Personal data through the command bridge against the test service: the sealed copy's exact
// bytes (checked against an independent sealer in Node), two devices of one account changing it
// at once, conflicts, offline changes across a restart, and a device without the signing key.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>

#include "delivery_fixture.hpp"
#include "lib/command_error.hpp"
#include "quorvelle/base/bytes.hpp"
#include "quorvelle/core/records/personal.hpp"
#include "quorvelle/core/runtime/block_on.hpp"
#include "secure/local_files.hpp"

namespace quorvelle::app::testing {
namespace {

// The secure store entry whose text the tests pass to the Node sealer as the seed. Removing it
// leaves a device signed in but unable to open or seal the personal copy; setting the same text
// back restores both.
constexpr std::string_view kKeyEntry = "device-signing-key";
// Shared by SwitchRandom and the nonce handed to the Node sealer: the two blobs can match only if
// both sides use the same byte.
constexpr std::uint8_t kNonceByte = 0x5a;

// The system's generator, or a stream of one repeated byte once `fixed` is set: the nonce of the
// next sealing is then 24 such bytes.
class SwitchRandom final : public Random {
 public:
  // While `fixed` is set, each draw is repeated, whatever it is for, so a test sets it after
  // registration and clears it once the sealings are compared.
  void fill(std::span<std::uint8_t> out) override {
    if (fixed.load()) std::fill(out.begin(), out.end(), kNonceByte);
    else system_random().fill(out);
  }
  // Atomic, so the test can flip it while another thread is inside fill.
  std::atomic<bool> fixed{false};
};

// The sealed blob computed by tests/interop/settings/seal.mjs (Node, @noble/ciphers and
// @noble/hashes), base64url.
std::string sealed_by_node(const std::filesystem::path& dir, const std::string& seed, const std::string& account,
                           std::int64_t version, const std::string& nonce_hex, const std::string& text) {
  const auto input = dir / "seal-input.json";
  // The stream is a temporary, closed at the end of this statement. The text is thus flushed to
  // disk before the shell opens the file as the sealer's input.
  std::ofstream(input) << Json{{"seed", seed}, {"account_id", account}, {"version", version},
                               {"nonce", nonce_hex}, {"json", text}}
                              .dump();
  const std::string command = std::string(QV_NODE) + " " + QV_SETTINGS_SEALER + " < " + input.string();
  std::FILE* pipe = ::popen(command.c_str(), "r");
  // An empty result reports no failure here; it shows up in the caller, when compared with a real
  // ciphertext or stored on the service.
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // Called after reading to the end of the output, so Node can't block on a full pipe. A non-zero
  // exit fails the test, yet the output is still returned, untrimmed: the script must print the
  // blob without a newline.
  EXPECT_EQ(::pclose(pipe), 0) << "node failed";
  return out;
}

// Changes go in through the command bridge, and the outcome is read in three places: the device's
// own state (state_of), the service's sealed copy (service_copy) and the pushes seen on the way
// (puts). A push carries the device's version plus one; `dirty` marks local data the service has
// not yet accepted.
class PersonalSync : public DeliveryTest {
 public:
  static Json pin(const Uuid& c, bool on = true) { return {{"op", "pin"}, {"conversation", c.to_string()}, {"on", on}}; }
  static Json archive(const Uuid& c) { return {{"op", "archive"}, {"conversation", c.to_string()}, {"on", true}}; }
  // The id is null, so the folder's final form must be taken from the answer to the change, not
  // predicted by the test.
  static Json folder(const std::string& name, const std::vector<Uuid>& conversations) {
    // Starting from an array matters for an empty list: a default Json would be sent as null, not
    // [].
    Json list = Json::array();
    for (const auto& c : conversations) list.push_back(c.to_string());
    return {{"op", "save_folder"}, {"id", nullptr}, {"name", name}, {"conversations", list}};
  }
  // The fixed username and null nickname are repeated literally in text_with of the sealing test;
  // change both together or the byte counts there no longer hold.
  static Json contact(const std::string& account, const std::string& note) {
    return {{"op", "save_contact"}, {"account_id", account}, {"username", "u"}, {"nickname", nullptr}, {"note", note}};
  }
  static Answer change(Client& c, const Json& ch) { return c.invoke("personal_change", {{"change", ch}}); }

  // The device's copy as its store holds it (loaded from its file when needed).
  static core::PersonalState state_of(Client& c) {
    // try_lock doesn't wait, so call this with no command in flight. If the lock is taken the test
    // fails but goes on with a default state, which can make later checks fail too.
    auto held = c.core().local_state.try_lock();
    EXPECT_TRUE(held);
    if (!held) return {};
    core::Store scratch;
    auto store = c.core().account_store(**held, c.account_id(), scratch);
    EXPECT_TRUE(store);
    // Returned by value, so the data is copied out while the lock and `scratch` still exist.
    return store ? (*store)->personal : core::PersonalState{};
  }
  // The service's copy of the account.
  static Json service_copy(Client& c) {
    auto [status, body] = call_service("GET", "/v1/me/sync", nullptr, c.access_token());
    EXPECT_EQ(status, 200u) << body;
    return body;
  }
  // Pushes in order of arrival since the last clear_requests, refused ones included: four scripted
  // 409 answers count as four.
  std::vector<Json> puts() {
    std::vector<Json> out;
    for (const auto& r : service().requests_to("PUT", "/v1/me/sync"))
      out.push_back(Json::parse(r["body"].get<std::string>()));
    return out;
  }
  // The entry must exist, as the result of get is dereferenced. The text is copied, so a test can
  // take it before removing the entry and set it back later.
  static std::string seed_of(Client& c) { return std::string(c.store().get(kKeyEntry)->view()); }
  // Each element answers one PUT with a 409 without the service's stored copy changing, so its
  // version stays where it was.
  static Json conflict(int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
      list.push_back({{"method", "PUT"}, {"path", "/v1/me/sync"}, {"status", 409},
                      {"body", R"({"code":"conflict","message":"Version dépassée."})"}});
    return list;
  }
  std::filesystem::path dir(Client& c) { return c.data_dir().parent_path(); }
};

// No test here creates conversations with these ids: personal data can name a conversation the
// device doesn't hold.
const Uuid kC1 = *Uuid::parse("00000000-0000-4000-8000-000000000001");
const Uuid kC2 = *Uuid::parse("00000000-0000-4000-8000-000000000002");
const Uuid kC3 = *Uuid::parse("00000000-0000-4000-8000-000000000003");

// Three saves bring the copy to version 3. With the nonce then fixed, two more saves are compared
// byte for byte with Node's result, one on each side of a padding boundary.
TEST_F(PersonalSync, TheSealedCopyIsTheOneAnotherDeviceWouldWrite) {
  SwitchRandom random;
  Core::Options options;
  options.random = &random;
  Client& a = registered("perso", options);
  const std::string account = a.account_id();

  // The JSON text as another device writes it, members in their order; the last note fills it
  // up to exactly 1,020 bytes, so that with its 4-byte length it makes one whole kilobyte.
  auto text_with = [](const std::vector<std::string>& notes) {
    std::string contacts;
    for (std::size_t i = 0; i < notes.size(); ++i)
      contacts += (i ? "," : "") + std::string(R"("c)") + std::to_string(i + 1) +
                  R"(":{"username":"u","nickname":null,"note":")" + notes[i] + R"("})";
    return R"({"pinned":[],"archived":[],"muted":{},"folders":[],"contacts":{)" + contacts +
           R"(},"quick_reactions":[],"styles":{}})";
  };
  std::vector<std::string> notes(3, std::string(300, 'n'));
  notes[2].clear();
  // Measured with the last note empty: 241 bytes of structure and two notes of 300 make 841, so
  // fill is 179. Were the text already over 1020, the unsigned subtraction would wrap to a huge
  // number, which the next assertion catches.
  const std::size_t fill = 1020 - text_with(notes).size();
  ASSERT_LT(fill, 300u);
  notes[2] = std::string(fill, 'n');
  // One push for each card, hence versions 1, 2 and 3 and the starting value of `version` below.
  for (std::size_t i = 0; i < notes.size(); ++i)
    ASSERT_TRUE(change(a, contact("c" + std::to_string(i + 1), notes[i])).ok);
  service().clear_requests();

  struct Step {
    std::string last_note;
    std::size_t json_bytes;
    std::size_t sealed_bytes;
  };
  // The JSON and its 4-byte length are padded to whole kilobytes: 1020 + 4 = 1024 fits one, for a
  // blob of 1064 bytes; 1021 + 4 = 1025 needs two, for 2088. The 24 bytes are the nonce.
  const Step steps[] = {{notes[2], 1020, 24 + 1024 + 16}, {notes[2] + "n", 1021, 24 + 2048 + 16}};
  random.fixed = true;
  std::int64_t version = 3;
  for (const auto& step : steps) {
    notes[2] = step.last_note;
    const std::string expected = text_with(notes);
    ASSERT_EQ(expected.size(), step.json_bytes);
    service().clear_requests();
    // Saving the same card again pushes the copy once more, under the next version.
    ASSERT_TRUE(change(a, contact("c3", step.last_note)).ok);
    auto sent = puts();
    ASSERT_EQ(sent.size(), 1u);
    // Raised before the comparison because the version goes into the sealing: the same text under
    // another version gives another blob.
    ++version;
    EXPECT_EQ(sent[0]["version"], version);
    const auto bytes = base64url_decode(sent[0]["ciphertext"].get<std::string>());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), step.sealed_bytes);
    // Equality also proves the order of the JSON members, since text_with writes them by hand.
    EXPECT_EQ(sent[0]["ciphertext"], sealed_by_node(dir(a), seed_of(a), account, version,
                                                    hex_encode(Bytes(24, kNonceByte)), expected))
        << step.json_bytes;
  }
  random.fixed = false;
  EXPECT_EQ(state_of(a).version, version);
  EXPECT_FALSE(state_of(a).dirty);
}

// First B reads what A pushed, then both change the data from version 2 at the same time. The
// checks don't say which device wins, since that depends on timing.
TEST_F(PersonalSync, TwoDevicesOfOneAccountShareTheirChanges) {
  Client& a = registered("perso");
  Client& b = linked_device(a);
  ASSERT_TRUE(change(a, pin(kC1)).ok);
  auto made = change(a, folder("Travail", {kC2, kC1}));
  ASSERT_TRUE(made.ok) << made.value;
  auto seen = b.invoke("personal_get");
  ASSERT_TRUE(seen.ok);
  EXPECT_EQ(seen.value["pinned"], Json::array({kC1.to_string()}));
  EXPECT_EQ(seen.value["folders"], made.value["folders"]);
  EXPECT_EQ(seen.value["max_pins"], 50);
  EXPECT_EQ(seen.value["max_folders"], 30);
  EXPECT_EQ(state_of(b).version, 2);

  // Both push version 3 at once: the service stores one, refuses the other, which fetches the
  // stored copy, applies its change again and pushes version 4.
  service().clear_requests();
  service().script({{"method", "PUT"}, {"path", "/v1/me/sync"}, {"after_route", true}, {"hold_until", 2}});
  // The async policy gives each change its own thread. A deferred one would run inside get(), so
  // A's push would be alone while the script holds for two.
  auto from_a = std::async(std::launch::async, [&] { return change(a, pin(kC3)); });
  auto from_b = std::async(std::launch::async, [&] { return change(b, archive(kC2)); });
  ASSERT_TRUE(from_a.get().ok);
  ASSERT_TRUE(from_b.get().ok);
  auto sent = puts();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["version"], 3);
  EXPECT_EQ(sent[1]["version"], 3);
  EXPECT_EQ(sent[2]["version"], 4);
  // Only the refused device fetches. This is counted before service_copy, which sends such a GET
  // itself.
  EXPECT_EQ(requests_to("GET", "/v1/me/sync"), 1u);
  EXPECT_EQ(service_copy(a)["version"], 4);

  // The newest pin comes first. The order is the same whichever device lost, because the loser
  // applies its change over the fetched copy instead of overwriting it.
  const Json both_pins = Json::array({kC3.to_string(), kC1.to_string()});
  // The winner still holds version 3 at this point; its personal_get brings it to 4.
  for (Client* c : {&a, &b}) {
    auto read = c->invoke("personal_get");
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.value["pinned"], both_pins);
    EXPECT_EQ(read.value["archived"], Json::array({kC2.to_string()}));
    EXPECT_EQ(read.value["folders"][0]["name"], "Travail");
    EXPECT_EQ(state_of(*c).version, 4);
    EXPECT_FALSE(state_of(*c).dirty);
  }
}

// A change gives up after four refused pushes and still answers ok, with the data kept as dirty.
// The next personal_get pushes it.
TEST_F(PersonalSync, FourConflictsKeepTheChangeForTheNextRead) {
  Client& a = registered("perso");
  // The count matches the attempts exactly: with three the last attempt would get through, and a
  // fifth would be left to refuse the read's push.
  service().script(conflict(4));
  auto changed = change(a, pin(kC1));
  ASSERT_TRUE(changed.ok) << changed.value;
  EXPECT_EQ(changed.value["pinned"], Json::array({kC1.to_string()}));
  EXPECT_EQ(puts().size(), 4u);
  EXPECT_TRUE(state_of(a).dirty);
  EXPECT_EQ(state_of(a).version, 0);

  service().clear_requests();
  auto read = a.invoke("personal_get");
  ASSERT_TRUE(read.ok);
  ASSERT_EQ(puts().size(), 1u);
  // The conflicts were scripted and the service holds no copy, so the device is still at version 0
  // and sends 1.
  EXPECT_EQ(puts()[0]["version"], 1);
  EXPECT_FALSE(state_of(a).dirty);
  EXPECT_EQ(state_of(a).version, 1);
}

TEST_F(PersonalSync, AFailedFetchAfterAConflictKeepsTheChange) {
  Client& a = registered("perso");
  service().script(conflict(1));
  service().script({{"method", "GET"}, {"path", "/v1/me/sync"}, {"status", 503},
                    {"body", R"({"code":"unavailable","message":"Plus tard."})"}});
  ASSERT_TRUE(change(a, pin(kC1)).ok);
  // No second attempt: without the fetched copy there is nothing to apply the change to and no
  // newer version to build on.
  EXPECT_EQ(puts().size(), 1u);
  EXPECT_TRUE(state_of(a).dirty);
  Client& again = restart(a);
  ASSERT_TRUE(again.invoke("auth_state").ok);
  // Read through state_of, since personal_get would contact the service and could push the pending
  // change.
  EXPECT_EQ(state_of(again).data.pinned, std::vector<Uuid>{kC1}) << "kept and saved";
}

TEST_F(PersonalSync, AnOfflineChangeSurvivesARestartAndReachesTheService) {
  Client& a = registered("perso");
  Client& b = linked_device(a);
  // The push is lost on the way, not refused, so the change succeeds locally and stays pending.
  service().script({{"method", "PUT"}, {"path", "/v1/me/sync"}, {"drop", true}});
  auto offline = change(a, pin(kC1));
  ASSERT_TRUE(offline.ok) << offline.value;
  EXPECT_TRUE(state_of(a).dirty);

  ASSERT_TRUE(change(b, archive(kC3)).ok);
  // Version 1, because A's push never arrived. A, still at version 0, will therefore collide with
  // it.
  EXPECT_EQ(service_copy(b)["version"], 1);

  Client& again = restart(a);
  ASSERT_TRUE(again.invoke("auth_state").ok);
  EXPECT_TRUE(state_of(again).dirty);
  EXPECT_EQ(state_of(again).data.pinned, std::vector<Uuid>{kC1});

  service().clear_requests();
  // The new pin travels with the one left from before the restart: one push carries all the local
  // data.
  ASSERT_TRUE(change(again, pin(kC2)).ok);
  auto sent = puts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["version"], 1);  // refused: B's copy is there
  EXPECT_EQ(sent[1]["version"], 2);
  EXPECT_FALSE(state_of(again).dirty);

  auto read = b.invoke("personal_get");
  ASSERT_TRUE(read.ok);
  // Both of A's pins survived the conflict, the later one first.
  EXPECT_EQ(read.value["pinned"], Json::array({kC2.to_string(), kC1.to_string()}));
  EXPECT_EQ(state_of(b).version, 2);
}

TEST_F(PersonalSync, WithoutTheSigningKeyNothingIsReadOrPushed) {
  Client& a = registered("perso");
  const std::string seed = seed_of(a);
  const std::string account = a.account_id();
  // Another device's copy at version 5.
  const std::string other = R"({"pinned":[")" + kC2.to_string() +
                            R"("],"archived":[],"muted":{},"folders":[],"contacts":{},"quick_reactions":["🙂"],"styles":{}})";
  const std::string sealed = sealed_by_node(dir(a), seed, account, 5, std::string(48, '0'), other);
  // The version sent must be the one given to the sealer, as the copy is opened under the version
  // the service reports.
  auto [status, body] = call_service("PUT", "/v1/me/sync", {{"version", 5}, {"ciphertext", sealed}}, a.access_token());
  ASSERT_EQ(status, 204u) << body;

  a.store().remove(kKeyEntry);
  service().clear_requests();
  auto read = a.invoke("personal_get");
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.value["pinned"], Json::array());
  // A copy that can't be opened is not taken over, not even its version number: the device stays
  // at 0 and the read still answers ok.
  EXPECT_EQ(state_of(a), core::PersonalState{});
  EXPECT_TRUE(puts().empty());

  // A change keeps its data locally: its push is refused here, which is no conflict.
  auto changed = change(a, pin(kC1));
  ASSERT_TRUE(changed.ok) << changed.value;
  EXPECT_EQ(changed.value["pinned"], Json::array({kC1.to_string()}));
  EXPECT_TRUE(puts().empty());
  EXPECT_TRUE(state_of(a).dirty);
  EXPECT_EQ(state_of(a).version, 0);
  // The other device's copy stays intact, because a device without the key sends no PUT at all.
  EXPECT_EQ(service_copy(a)["ciphertext"], sealed);

  // With the key back the read round takes version 5 and puts the pending pin over it.
  a.store().set(kKeyEntry, seed);
  auto back = a.invoke("personal_get");
  ASSERT_TRUE(back.ok);
  // Not [kC1, kC2]: on a read, the pending local pins replace the fetched list. During a conflict
  // in a change, by contrast, the change is applied again to the fetched data.
  EXPECT_EQ(back.value["pinned"], Json::array({kC1.to_string()}));
  ASSERT_EQ(puts().size(), 1u);
  EXPECT_EQ(puts()[0]["version"], 6);
  EXPECT_FALSE(state_of(a).dirty);
}

// The counterpart of the test above, with no change pending: the fetched copy is adopted as it is,
// at version 5, and nothing is pushed back.
TEST_F(PersonalSync, WithTheKeyBackTheOtherDevicesCopyIsRead) {
  Client& a = registered("perso");
  const std::string seed = seed_of(a);
  const std::string other = R"({"pinned":[")" + kC2.to_string() +
                            R"("],"archived":[],"muted":{},"folders":[],"contacts":{},"quick_reactions":["🙂"],"styles":{}})";
  const std::string sealed = sealed_by_node(dir(a), seed, a.account_id(), 5, std::string(48, '0'), other);
  ASSERT_EQ(call_service("PUT", "/v1/me/sync", {{"version", 5}, {"ciphertext", sealed}}, a.access_token()).first, 204u);
  a.store().remove(kKeyEntry);
  ASSERT_TRUE(a.invoke("personal_get").ok);
  EXPECT_EQ(state_of(a).version, 0);
  a.store().set(kKeyEntry, seed);
  service().clear_requests();
  auto read = a.invoke("personal_get");
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.value["pinned"], Json::array({kC2.to_string()}));
  EXPECT_EQ(read.value["quick_reactions"], Json::array({"🙂"}));
  EXPECT_EQ(state_of(a).version, 5);
  EXPECT_TRUE(puts().empty());
  EXPECT_EQ(service_copy(a)["ciphertext"], sealed);
}

// Sealed for version 7 but stored as 8, the copy doesn't open although the key is present. Unlike
// a device without its key, this one then pushes its own data over it, as version 9.
TEST_F(PersonalSync, ACopySealedForAnotherVersionIsReplaced) {
  Client& a = registered("perso");
  ASSERT_TRUE(change(a, pin(kC1)).ok);
  // Holds no pins, so adopting it by mistake would show as an empty list where kC1 is expected.
  const std::string text = R"({"pinned":[],"archived":[],"muted":{},"folders":[],"contacts":{},"quick_reactions":[],"styles":{}})";
  const std::string sealed = sealed_by_node(dir(a), seed_of(a), a.account_id(), 7, std::string(48, '1'), text);
  ASSERT_EQ(call_service("PUT", "/v1/me/sync", {{"version", 8}, {"ciphertext", sealed}}, a.access_token()).first, 204u);
  service().clear_requests();
  auto read = a.invoke("personal_get");
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.value["pinned"], Json::array({kC1.to_string()}));
  ASSERT_EQ(puts().size(), 1u);
  EXPECT_EQ(puts()[0]["version"], 9);
  EXPECT_EQ(state_of(a).version, 9);
  EXPECT_FALSE(state_of(a).dirty);
}

TEST_F(PersonalSync, RefusalsBeforeAnyChange) {
  Client& nobody = client();
  EXPECT_EQ(nobody.invoke("personal_get").message(), "Non connecté.");
  EXPECT_EQ(change(nobody, pin(kC1)).message(), "Non connecté.");

  Client& a = registered("perso");
  struct Bad {
    const char* why;
    Json change;
  };
  // Malformed changes, stopped with the code "argument" before anything is applied. The second
  // lacks "on"; the third has a conversation that isn't a UUID.
  const Bad bad[] = {
      {"unknown op", {{"op", "star"}, {"conversation", kC1.to_string()}}},
      {"missing member", {{"op", "pin"}, {"conversation", kC1.to_string()}}},
      {"not a uuid", {{"op", "pin"}, {"conversation", "c1"}, {"on", true}}},
      {"no op", {{"conversation", kC1.to_string()}, {"on", true}}},
  };
  for (const auto& b : bad) EXPECT_EQ(change(a, b.change).code(), "argument") << b.why;

  // Well formed, but a name of spaces alone counts as empty. It gets its own code and a message
  // meant for the user.
  auto blank = change(a, folder("   ", {}));
  EXPECT_EQ(blank.code(), "invalid_input");
  EXPECT_EQ(blank.message(), "Donne un nom au dossier.");
  // Nothing was cleared since registration, so this covers the four malformed changes and the
  // blank folder together.
  EXPECT_TRUE(puts().empty());

  ASSERT_TRUE(a.store().enable_lock("123456", 0));
  a.store().lock();
  // Being signed in is not enough: with the store locked, reading and changing are both refused,
  // and no push leaves the device.
  EXPECT_EQ(a.invoke("personal_get").code(), "locked");
  EXPECT_EQ(change(a, pin(kC1)).code(), "locked");
  EXPECT_TRUE(puts().empty());
}

}  // namespace
}  // namespace quorvelle::app::testing
