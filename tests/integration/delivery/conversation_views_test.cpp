// The conversation list, the conversation page and the message search through the bridge, with
// the conversations filed on the test service and the local store seeded in the client's Core.
#include "delivery_fixture.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "quorvelle/json/json.hpp"

namespace quorvelle::app::testing {
namespace {

using core::Attachment;
using core::AttachmentKind;
using core::BlobRef;
using core::StoredMessage;

// Files conversations on the test service, puts matching local contents into the client's store,
// and checks what the list, page and search commands make of the two. The id returned by `file` is
// the key under which `seed` stores messages, drafts and settings, and that shared id is how a
// list item joins both sources. Ids and blobs are built from small numbers, so expected values can
// be written out: `nth(1, 2)` is the same id wherever it appears. Two tests hold a lock or a
// service reply on purpose, to stop a command halfway while another thread acts.
Uuid nth(std::uint8_t a, std::uint8_t b = 0) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[14] = a;
  bytes[15] = b;
  return Uuid(bytes);
}

// The ids start from 200, away from the message and conversation ids of these tests. The size
// follows the number as well: `blob(4)` is 1004 bytes, the value in the exact page JSON.
BlobRef blob(std::uint8_t n) { return BlobRef{nth(200, n), Bytes(32, n), Bytes(32, 1), 1000u + n}; }

// `n` picks the blob and matters only where a test looks at the id or size.
Attachment attachment(AttachmentKind kind, std::string name, std::uint8_t n = 1) {
  return Attachment{kind, blob(n), std::move(name), kind == AttachmentKind::image ? "image/png" : "application/pdf"};
}

// `mine` is not derived from `author`, so a message of the client's own account has to pass both.
StoredMessage message(Uuid id, std::string author, std::string body, std::int64_t sent_at, bool mine = false) {
  StoredMessage m;
  m.id = id;
  m.author = std::move(author);
  m.mine = mine;
  m.body = std::move(body);
  m.sent_at = sent_at;
  return m;
}

class Views : public DeliveryTest {
 public:
  // Files a conversation of `kind` for the given members (the first one is the owner).
  static Uuid file(const std::string& kind, const std::vector<std::string>& members) {
    Json list = Json::array();
    for (std::size_t i = 0; i < members.size(); ++i)
      list.push_back({{"account_id", members[i]}, {"role", i == 0 ? "owner" : "member"}});
    // Static, so the filings of one test run get different MLS group ids: sixteen bytes of 1, then
    // sixteen of 2, and so on. The byte wraps around after 255 filings.
    static std::uint8_t group = 0;
    Json body{{"kind", kind}, {"mls_group_id", base64url_encode(Bytes(16, ++group))}, {"members", list}};
    auto filed = call_service("POST", "/_test/conversations", body);
    EXPECT_EQ(filed.first, 200u) << filed.second;
    return *Uuid::parse(filed.second["id"].get<std::string>());
  }
  // Changes the client's local store (loaded for its account first).
  static void seed(Client& c, const std::function<void(core::Store&)>& change) {
    // `try_lock` reports a command still using the store as a failure instead of waiting for it.
    auto held = c.core().local_state.try_lock();
    // A failed ASSERT leaves this helper only; the calling test carries on.
    ASSERT_TRUE(held);
    core::Store scratch;
    auto store = c.core().account_store(**held, c.account_id(), scratch);
    ASSERT_TRUE(store);
    // Runs with the local-state lock held, so `change` must not invoke a command of the same
    // client that needs the store.
    change(**store);
  }
  static Json call(Client& c, const std::string& command, Json args = Json::object()) {
    auto r = c.invoke(command, std::move(args));
    EXPECT_TRUE(r.ok) << command << ": " << r.value;
    return r.value;
  }
  static Json item_of(const Json& list, const Uuid& id) {
    for (const auto& item : list)
      if (item["id"] == id.to_string()) return item;
    // Records the failure and returns a null value, so the caller's field checks fail as well and
    // the test still runs to its end.
    ADD_FAILURE() << "no item " << id.to_string();
    return Json();
  }
};

// One conversation per row: what the store holds for it, and the item fields it must show.
TEST_F(Views, TheListShowsWhatOnlyThisDeviceKnows) {
  Client& alice = registered("alice");
  const std::string me = alice.account_id();
  struct Row {
    std::string name;
    std::string kind;
    std::vector<std::string> others;
    std::function<void(core::Conversation&, core::Store&)> local;
    Json expected;  // the fields checked
  };
  // "é" takes two bytes in UTF-8, so this text is 240 bytes long. A cut at 80 bytes would leave 40
  // characters; the expected 80 characters are 160 bytes, and no character is split.
  const std::string multibyte_120 = [] {
    std::string s;
    for (int i = 0; i < 120; ++i) s += "é";
    return s;
  }();
  std::string multibyte_80;
  for (int i = 0; i < 80; ++i) multibyte_80 += "é";
  // The rows share one store, so what a callback writes to `s` is seen by the other rows, while
  // `c` belongs to its row alone.
  const std::vector<Row> rows = {
      {"of five the last two deleted, the third is last", "group", {"p1"},
       [](core::Conversation& c, core::Store&) {
         // The messages are sent at 101 to 105. With m4 and m5 deleted, m3 at 103 is the last one
         // and three remain unread.
         for (std::uint8_t i = 1; i <= 5; ++i) c.messages.push_back(message(nth(1, i), "p1", "m" + std::to_string(i), 100 + i));
         c.messages[3].deleted = c.messages[4].deleted = true;
       },
       {{"last", "m3"}, {"last_at", 103}, {"last_author", "p1"}, {"last_attachment", nullptr}, {"unread", 3}}},
      {"an image with an empty body shows its name", "group", {"p1"},
       [](core::Conversation& c, core::Store&) {
         auto m = message(nth(2, 1), "p1", "", 200);
         m.attachment = attachment(AttachmentKind::image, "vacances.png");
         c.messages.push_back(m);
       },
       {{"last", "vacances.png"}, {"last_attachment", "image"}, {"last_at", 200}}},
      {"120 multibyte characters are cut to 80", "group", {"p1"},
       [&](core::Conversation& c, core::Store&) { c.messages.push_back(message(nth(3, 1), "p1", multibyte_120, 300)); },
       {{"last", multibyte_80}}},
      {"an empty body without attachment is the empty text", "group", {"p1"},
       [](core::Conversation& c, core::Store&) { c.messages.push_back(message(nth(4, 1), "p1", "", 400)); },
       {{"last", ""}, {"last_attachment", nullptr}}},
      {"the marker on message 3 of 5 leaves one unread", "group", {"p1"},
       [&](core::Conversation& c, core::Store&) {
         // Messages 1 to 3 are covered by the marker, 4 is unread, and 5 is Alice's own and never
         // counts as unread, although it is the one shown as last.
         for (std::uint8_t i = 1; i <= 3; ++i) c.messages.push_back(message(nth(5, i), "p1", "x", 500 + i));
         c.messages.push_back(message(nth(5, 4), "p1", "x", 504));
         c.messages.push_back(message(nth(5, 5), me, "x", 505, true));
         c.my_read_up_to = nth(5, 3);
       },
       {{"unread", 1}, {"last_author", me}}},
      {"a marker on a message no longer stored counts all of the other side's", "group", {"p1"},
       [&](core::Conversation& c, core::Store&) {
         // The marker matches nothing, so counting starts from the beginning: 1 and 3 count, 2 is
         // Alice's own and 4 is deleted, which gives 2.
         c.messages.push_back(message(nth(6, 1), "p1", "x", 601));
         c.messages.push_back(message(nth(6, 2), me, "x", 602, true));
         c.messages.push_back(message(nth(6, 3), "p1", "x", 603));
         c.messages.push_back(message(nth(6, 4), "p1", "x", 604));
         c.messages.back().deleted = true;
         c.my_read_up_to = nth(99, 99);
       },
       {{"unread", 2}}},
      {"group information without an image", "group", {"p1", "p2"},
       [](core::Conversation& c, core::Store& s) {
         // p2 has a banner but no avatar and is therefore missing from `member_avatars`. Alice's
         // entry there, blob 11, is set by the last row.
         c.group = core::GroupMeta{"Équipe", "notre groupe", std::nullopt};
         s.profiles["p1"].avatar = blob(7);
         s.profiles["p2"].banner = blob(8);
       },
       {{"title", "Équipe"}, {"description", "notre groupe"}, {"peer_avatar", nullptr}, {"peer_banner", nullptr},
        {"member_avatars", {{"p1", blob(7).id.to_string()}, {me, blob(11).id.to_string()}}}, {"last", nullptr},
        {"unread", 0}}},
      {"a direct peer's avatar and banner", "direct", {"p3"},
       [](core::Conversation&, core::Store& s) {
         // Nothing is put into the conversation itself: for a direct one, the images come from the
         // peer's stored profile.
         s.profiles["p3"] = core::Profile{blob(9), blob(10)};
       },
       {{"title", nullptr}, {"peer_avatar", blob(9).id.to_string()}, {"peer_banner", blob(10).id.to_string()},
        {"peer_state", "active"}}},
      {"my own avatar comes from my_profile (in every conversation)", "group", {"p4"},
       [&](core::Conversation&, core::Store& s) {
         // Both places hold an image for Alice, and blob 12 must not appear. The draft lies under
         // an id that no row has, so this row's draft stays null.
         s.my_profile.avatar = blob(11);
         s.profiles[me].avatar = blob(12);
         s.drafts[nth(0)] = "sans rapport";
       },
       {{"member_avatars", {{me, blob(11).id.to_string()}}}, {"draft", nullptr}}},
  };
  std::vector<Uuid> ids;
  for (const auto& row : rows) {
    std::vector<std::string> members = {me};
    members.insert(members.end(), row.others.begin(), row.others.end());
    ids.push_back(file(row.kind, members));
  }
  seed(alice, [&](core::Store& s) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      core::Conversation c;
      rows[i].local(c, s);
      // Skips conversations the callback left empty. The last two rows therefore have no entry in
      // the store and check that the list still shows them.
      if (!c.messages.empty() || c.group) s.conversations[ids[i]] = std::move(c);
    }
    // The draft is cut for the list just as a message is; the page gives it whole.
    s.drafts[ids[2]] = multibyte_120;
  });

  const Json list = call(alice, "conversations_list");
  ASSERT_EQ(list.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const Json item = item_of(list, ids[i]);
    // Compares only the fields a row names, so a row stays silent about the rest.
    for (const auto& [key, value] : rows[i].expected.items()) EXPECT_EQ(item[key], value) << key;
  }
  EXPECT_EQ(item_of(list, ids[2])["draft"], multibyte_80);

  // Conversations with messages, newest first, then the others in the service's order.
  auto [status, served] = call_service("GET", "/v1/conversations", nullptr, alice.access_token());
  ASSERT_EQ(status, 200u);
  std::vector<std::string> expected_order;
  // The last messages that are not deleted were sent at 103, 200, 300, 400, 505 and 603 for rows 0
  // to 5, so newest first is the reverse of the row order.
  for (std::size_t i : {5u, 4u, 3u, 2u, 1u, 0u}) expected_order.push_back(ids[i].to_string());
  // Appends the rows without messages in the order the service really answered, which need not be
  // the order of filing.
  for (const auto& c : served)
    if (std::find(expected_order.begin(), expected_order.end(), c["id"]) == expected_order.end())
      expected_order.push_back(c["id"]);
  std::vector<std::string> order;
  for (const auto& item : list) order.push_back(item["id"]);
  EXPECT_EQ(order, expected_order);
}

TEST_F(Views, OneListItemAndOnePageAsExactJson) {
  Client& alice = registered("alice");
  const std::string me = alice.account_id();
  const std::string name = username_of(alice);
  const Uuid id = file("group", {me, "zed"});
  seed(alice, [&](core::Store& s) {
    auto& c = s.conversations[id];
    // A group's own image appears in the list as `peer_avatar`, so blob 3 is expected there.
    c.group = core::GroupMeta{"Équipe", std::nullopt, blob(3)};
    c.messages.push_back(message(nth(1, 1), me, "bonjour", 1'700'000'000, true));
    auto photo = message(nth(1, 2), "zed", "", 1'700'000'060);
    photo.attachment = attachment(AttachmentKind::image, "photo.png", 4);
    // Only the width is set, so the height has to come out as null and not as 0.
    photo.attachment->width = 640;
    photo.reactions["👍"] = {me};
    c.messages.push_back(photo);
    c.pinned = {nth(1, 1)};
    c.disappearing = 3600;
    c.peer_read_up_to = nth(1, 1);
    // Alice has read up to her own first message, which leaves the photo as the single unread one.
    c.my_read_up_to = nth(1, 1);
    c.read_by["zed"] = nth(1, 1);
    // In a group a member's banner is not shown: blob 5 appears under `member_avatars`, while
    // `peer_banner` stays null in spite of blob 6.
    s.profiles["zed"] = core::Profile{blob(5), blob(6)};
    // Ninety characters, to tell the two views apart: the list shows 80 of them and the page all
    // 90.
    s.drafts[id] = std::string(90, 'd');
  });
  const std::string me_profile = R"({"account_id":")" + me + R"(","username":")" + name +
                                 R"(","display_name":null,"bio":null,"status_text":null})";
  // Compared as text, so the order of the fields and the nulls that are written out are fixed too.
  EXPECT_EQ(alice.invoke_text("conversations_list"),
            R"([{"id":")" + id.to_string() + R"(","kind":"group","peer":null,"my_state":"active","my_role":"owner",)"
            R"("peer_state":null,"community_id":null,"title":"Équipe","description":null,"members":[{"profile":)" +
                me_profile +
                R"(,"role":"owner","state":"active"},{"profile":{"account_id":"zed","username":"zed",)"
                R"("display_name":null,"bio":null,"status_text":null},"role":"member","state":"active"}],)"
                R"("last":"photo.png","last_attachment":"image","last_author":"zed","last_at":1700000060,)"
                R"("peer_avatar":")" +
                blob(3).id.to_string() + R"(","peer_banner":null,"member_avatars":{"zed":")" + blob(5).id.to_string() +
                R"("},"unread":1,"disappearing":3600,"draft":")" + std::string(80, 'd') + R"("}])");

  const std::string first = nth(1, 1).to_string();
  EXPECT_EQ(alice.invoke_text("conversation_messages", {{"id", id.to_string()}}),
            R"({"messages":[{"id":")" + first + R"(","author":")" + me +
                R"(","mine":true,"body":"bonjour","reply_to":null,"forwarded":false,"sent_at":1700000000,)"
                R"("edited":false,"deleted":false,"reactions":{},"expires_at":null,"attachment":null,"sticker":null,)"
                R"("poll":null,"starred":false},{"id":")" +
                nth(1, 2).to_string() +
                R"(","author":"zed","mine":false,"body":"","reply_to":null,"forwarded":false,"sent_at":1700000060,)"
                R"("edited":false,"deleted":false,"reactions":{"👍":[")" +
                me +
                R"("]},"expires_at":null,"attachment":{"kind":"image","name":"photo.png","mime":"image/png",)"
                R"("size":1004,"width":640,"height":null,"duration_ms":null,"waveform":null,"thumbnail":null},)"
                R"("sticker":null,"poll":null,"starred":false}],"pinned":[")" +
                first + R"("],"disappearing":3600,"peer_read_up_to":")" + first + R"(","read_by":{"zed":")" + first +
                R"("},"draft":")" + std::string(90, 'd') + R"("})");

  // Unknown to the store: no messages, the whole draft.
  const Uuid unknown = nth(77);
  // Gives the store a draft and no conversation entry, so the page has to take the draft from its
  // own place and fill in the rest with empty values.
  seed(alice, [&](core::Store& s) { s.drafts[unknown] = "à finir"; });
  EXPECT_EQ(alice.invoke_text("conversation_messages", {{"id", unknown.to_string()}}),
            R"({"messages":[],"pinned":[],"disappearing":null,"peer_read_up_to":null,"read_by":{},"draft":"à finir"})");
}

TEST_F(Views, LockedMisconfiguredAndSignedOut) {
  Client& alice = registered("alice");
  ASSERT_TRUE(alice.store().enable_lock("123456", 0));
  alice.store().lock();
  for (const char* command : {"conversations_list", "conversation_messages"}) {
    // Both commands get the same arguments for the sake of the loop; the list has no use for the
    // id.
    auto r = alice.invoke(command, {{"id", nth(1).to_string()}});
    EXPECT_EQ(r.code(), "locked") << command;
    EXPECT_EQ(r.message(), "L'application est verrouillée.") << command;
  }
  ASSERT_TRUE(alice.store().unlock("123456"));

  const auto dir = alice.data_dir().parent_path() / "misconfigured";
  // Built directly so that it can have a server address of the wrong scheme, with a data directory
  // of its own beside Alice's.
  Client refused(runtime(), "ftp://127.0.0.1", dir);
  for (const char* command : {"conversations_list", "conversation_messages"}) {
    auto r = refused.invoke(command, {{"id", nth(1).to_string()}});
    EXPECT_EQ(r.code(), "config") << command;
    // `rfind` with position 0 tests for a prefix; the detail after the colon is left open.
    EXPECT_EQ(r.message().rfind("Serveur mal configuré : ", 0), 0u) << r.message();
  }

  Client& nobody = new_client();
  auto r = nobody.invoke("conversations_list");
  // The list needs the service and so a session. The page and the search below read the local
  // store alone, and signed out they answer empty instead of failing.
  EXPECT_EQ(r.code(), "unauthorized");
  EXPECT_EQ(r.message(), "non connecté");
  // The empty account's store is empty, and answering it makes no local state key.
  EXPECT_EQ(call(nobody, "conversation_messages", {{"id", nth(1).to_string()}})["messages"], Json::array());
  EXPECT_EQ(call(nobody, "search_messages", {{"query", "bonjour"}}), Json::array());
  // Checked after the page and the search, since either of them could have created the key on
  // first use.
  EXPECT_FALSE(nobody.store().get(entry::state_key).has_value());
}

// The secure store seals after the gate has admitted a command and before the command has the
// local-state lock: the command still answers, with nothing of the store.
TEST_F(Views, SealedAfterAdmissionShowsNoLocalFields) {
  Client& alice = registered("alice");
  const Uuid id = file("group", {alice.account_id(), "p1"});
  seed(alice, [&](core::Store& s) {
    auto& c = s.conversations[id];
    c.group = core::GroupMeta{"Équipe", "notre groupe", blob(2)};
    c.messages.push_back(message(nth(1, 1), "p1", "réunion demain", 100));
    s.drafts[id] = "brouillon";
  });
  // Sets up the lock but leaves the store open, so that the command below can still pass the gate.
  ASSERT_TRUE(alice.store().enable_lock("123456", 0));

  struct Case {
    std::string command;
    Json args;
    Json sealed;  // the reply while sealed (for the list: the conversation's item fields)
  };
  // Fields from the local store become null, empty or 0. `my_state` comes from the service and
  // keeps its value.
  const std::vector<Case> cases = {
      {"conversations_list", Json::object(),
       {{"title", nullptr}, {"description", nullptr}, {"last", nullptr}, {"last_at", nullptr},
        {"peer_avatar", nullptr}, {"unread", 0}, {"draft", nullptr}, {"my_state", "active"}}},
      {"conversation_messages", {{"id", id.to_string()}},
       {{"messages", Json::array()}, {"pinned", Json::array()}, {"disappearing", nullptr},
        {"peer_read_up_to", nullptr}, {"read_by", Json::object()}, {"draft", nullptr}}},
      {"search_messages", {{"query", "réunion"}}, Json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Holding this lock stops the command at the one point under test: past the gate, before it
    // reads the store.
    auto held = alice.core().local_state.try_lock();
    ASSERT_TRUE(held);
    // The launch policy matters: a deferred call would not start until `get()`, and nothing would
    // ever be waiting for the lock.
    auto answering = std::async(std::launch::async, [&] { return alice.invoke(c.command, c.args); });
    // Polls until the command queues for the lock, for at most 3000 times 10 ms, about 30 seconds.
    for (int i = 0; i < 3000 && alice.core().local_state.waiting() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(alice.core().local_state.waiting(), 1u) << "admitted, waiting for the local state";
    // Has to come before `held.reset()`; in the other order the command could read the store while
    // it is still open.
    alice.store().lock();
    held.reset();
    const Answer answer = answering.get();
    ASSERT_TRUE(answer.ok) << answer.value;
    if (c.command == "conversations_list") {
      const Json item = item_of(answer.value, id);
      for (const auto& [key, value] : c.sealed.items()) EXPECT_EQ(item[key], value) << key;
    } else {
      EXPECT_EQ(answer.value, c.sealed);
    }
    // Opened again for the next case, whose command has to be admitted too.
    ASSERT_TRUE(alice.store().unlock("123456"));
  }
  // The loaded store was left alone: open again, everything is back.
  EXPECT_EQ(item_of(call(alice, "conversations_list"), id)["title"], "Équipe");
  EXPECT_EQ(call(alice, "conversation_messages", {{"id", id.to_string()}})["draft"], "brouillon");
  EXPECT_EQ(call(alice, "search_messages", {{"query", "réunion"}}).size(), 1u);
}

TEST_F(Views, ListAndPageAnswerWhileASendHoldsTheMlsState) {
  Pair p = alice_and_bob();
  // Gives the conversation one finished message, so there is something to tell apart from the text
  // still being sent.
  ASSERT_TRUE(send_text(*p.alice, p.conversation, "avant"));
  service().clear_requests();
  // The service keeps back its reply to the next delivery until it is told to release it, which
  // leaves the send unfinished for as long as the test needs.
  service().script({{"method", "POST"}, {"path", "/v1/deliver"}, {"after_route", true}, {"hold", true}});
  auto sending = std::async(std::launch::async, [&] {
    return p.alice->invoke("send_message", {{"id", p.conversation.to_string()}, {"body", "pendant"}});
  });
  // Waits up to about 20 seconds for the delivery to show in the log; from then on the send is
  // known to be under way.
  for (int i = 0; i < 1000 && service().requests_to("POST", "/v1/deliver").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(service().requests_to("POST", "/v1/deliver").size(), 1u);
  // Confirms the starting condition. If the state were free here, a quick answer below would prove
  // nothing.
  EXPECT_FALSE(p.alice->core().mls_state.try_lock()) << "the send holds the MLS state";

  // Runs in a thread of its own so that a list stuck behind the send shows as a timeout. Inside
  // the braces the list is asked first, then the page.
  auto reading = std::async(std::launch::async, [&] {
    return std::pair{p.alice->invoke("conversations_list"),
                     p.alice->invoke("conversation_messages", {{"id", p.conversation.to_string()}})};
  });
  // The outcome is kept and the reply released before anything is asserted. An early return with
  // the reply still held would block in the destructors of the two futures, which wait for their
  // threads.
  const bool answered = reading.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  service().call("POST", "/_test/release");
  service().clear_scripts();
  ASSERT_TRUE(answered) << "the list waited for the send";
  auto [list, page] = reading.get();
  ASSERT_TRUE(list.ok) << list.value;
  // "pendant" is not in the store until its delivery has been answered, so the list still ends
  // with "avant" and the page has one message. Once the send has finished there are two.
  EXPECT_EQ(item_of(list.value, p.conversation)["last"], "avant");
  ASSERT_TRUE(page.ok) << page.value;
  ASSERT_EQ(page.value["messages"].size(), 1u);
  EXPECT_TRUE(sending.get().ok);
  EXPECT_EQ(call(*p.alice, "conversation_messages", {{"id", p.conversation.to_string()}})["messages"].size(), 2u);
}

// Searches conversations that exist only in the local store. None is filed on the service, so a
// hit cannot depend on the service's list.
class Search : public Views {
 public:
  const Uuid a = nth(10), b = nth(11), c = nth(12);
  // Conversation a: texts, links, a poll, a file and a deleted image; b: 150 texts two by two at
  // the same time; c: one newer image.
  void seed_search(Client& client) {
    seed(client, [&](core::Store& s) {
      auto& m = s.conversations[a].messages;
      m.push_back(message(nth(1, 1), "bob", "Réunion demain", 1000));
      m.push_back(message(nth(1, 2), "bob", "", 1001));
      m.back().attachment = attachment(AttachmentKind::image, "vacances.png");
      // Three spellings of a link follow: lower-case https, upper-case schemes only, and
      // lower-case http. The link filter accepts the first and the third.
      m.push_back(message(nth(1, 3), "bob", "voir https://x.fr", 1002));
      m.push_back(message(nth(1, 4), "bob", "voir HTTPS://X.FR et HTTP://Y", 1003));
      m.push_back(message(nth(1, 5), "carol", "sur http://y.fr", 1004));
      m.push_back(message(nth(1, 6), "bob", "réunion annulée", 1005));
      // The text and the file name both contain the searched word and the attachment is an image,
      // so this message would turn up in several cases if deleted ones were not left out.
      m.back().deleted = true;
      m.back().attachment = attachment(AttachmentKind::image, "réunion.png");
      m.push_back(message(nth(1, 7), "bob", "voici", 1006));
      // The body does not contain the word, so a hit on this message can come only from the file
      // name.
      m.back().attachment = attachment(AttachmentKind::file, "Compte-rendu RÉUNION.pdf");
      m.push_back(message(nth(1, 8), "bob", "On vote ?", 1007));
      m.back().poll = core::Poll{{"oui", "non"}, false, {}};
      // Dividing by 2 gives neighbours the same time: lots 148 and 149 are both sent at 2074.
      for (int i = 0; i < 150; ++i)
        s.conversations[b].messages.push_back(
            message(nth(2, static_cast<std::uint8_t>(i)), "bob", "lot " + std::to_string(i), 2000 + i / 2));
      s.conversations[c].messages.push_back(message(nth(3, 1), "bob", "", 5000));
      s.conversations[c].messages.back().attachment = attachment(AttachmentKind::image, "Plage.png");
    });
  }
  // Keeps the order of the hits, so comparing with a list of ids checks the sorting as well.
  static std::vector<Uuid> ids_of(const Json& hits) {
    std::vector<Uuid> out;
    for (const auto& h : hits) out.push_back(*Uuid::parse(h["message"]["id"].get<std::string>()));
    return out;
  }
};

TEST_F(Search, Cases) {
  Client& alice = registered("alice");
  seed_search(alice);
  struct Case {
    std::string name;
    Json args;
    std::vector<Uuid> expected;
  };
  // A trimmed query of one character finds nothing unless a filter field has a value; a null
  // filter or a null field counts as none. The time range takes 1001 and 1002 and leaves out 1003,
  // hence messages 3 and 2. With `until` 1006, message 6 at 1005 is in range but deleted, so five
  // remain.
  const std::vector<Case> cases = {
      {"one character without a filter", {{"query", " r "}}, {}},
      {"one character with a null filter", {{"query", "r"}, {"filter", nullptr}}, {}},
      {"one character with only null fields", {{"query", "r"}, {"filter", {{"kind", nullptr}}}}, {}},
      {"one character with kind image passes", {{"query", "v"}, {"filter", {{"kind", "image"}}}}, {nth(1, 2)}},
      {"an empty query with kind image gives every image", {{"query", ""}, {"filter", {{"kind", "image"}}}},
       {nth(3, 1), nth(1, 2)}},
      {"upper case with accents finds lower case, and a file name alone", {{"query", "  RÉUNION "}},
       {nth(1, 7), nth(1, 1)}},
      {"link: lower-case http and https only", {{"query", ""}, {"filter", {{"kind", "link"}}}}, {nth(1, 5), nth(1, 3)}},
      {"a kind with an upper-case letter matches nothing", {{"query", ""}, {"filter", {{"kind", "Image"}}}}, {}},
      {"poll", {{"query", ""}, {"filter", {{"kind", "poll"}}}}, {nth(1, 8)}},
      {"author", {{"query", "http"}, {"filter", {{"author", "carol"}}}}, {nth(1, 5)}},
      {"from inclusive, until exclusive",
       {{"query", ""}, {"filter", {{"conversation", a.to_string()}, {"from", 1001}, {"until", 1003}}}},
       {nth(1, 3), nth(1, 2)}},
      {"deleted never match, even with a filter only",
       {{"query", ""}, {"filter", {{"conversation", a.to_string()}, {"until", 1006}}}},
       {nth(1, 5), nth(1, 4), nth(1, 3), nth(1, 2), nth(1, 1)}},
      {"an unknown conversation", {{"query", "lot"}, {"filter", {{"conversation", nth(99).to_string()}}}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(call(alice, "search_messages", c.args)), c.expected) << c.args;
  }

  // Of 150 hits the 100 newest, newest first; equal times keep the stored order.
  std::vector<Uuid> newest;
  // Fifty times with two messages each make 100 ids. The list begins 148, 149, 146, 147: times
  // fall while each pair keeps its stored order. Lots 0 to 49 are the ones cut off.
  for (int t = 74; t >= 25; --t)
    for (int k : {0, 1}) newest.push_back(nth(2, static_cast<std::uint8_t>(2 * t + k)));
  const Json hits = call(alice, "search_messages", {{"query", "LOT"}});
  EXPECT_EQ(ids_of(hits), newest);
  ASSERT_FALSE(hits.empty());
  // Rebuilds the newest hit from its seed values, so a hit is shown to hold the conversation id
  // and the usual message view and nothing more.
  EXPECT_EQ(hits[0], (Json{{"conversation_id", b.to_string()},
                           {"message", Json::parse(json::to_text(core::MessageView::from_stored(
                                           message(nth(2, 148), "bob", "lot 148", 2074))))}}));

  // A number given as text is an argument error; it is neither converted nor ignored.
  auto wrong = alice.invoke("search_messages", {{"query", "lot"}, {"filter", {{"from", "1000"}}}});
  EXPECT_EQ(wrong.code(), "argument") << wrong.value;
}

TEST_F(Search, ShortQueriesAnswerBeforeTheGate) {
  Client& alice = registered("alice");
  seed_search(alice);
  ASSERT_TRUE(alice.store().enable_lock("123456", 0));
  alice.store().lock();
  // The answer is empty whatever the store holds, so it is given even while the store is locked.
  EXPECT_EQ(call(alice, "search_messages", {{"query", "r"}}), Json::array());
  // The same length of query with a kind does need the store, so the command goes on to the gate
  // and is refused.
  auto gated = alice.invoke("search_messages", {{"query", "v"}, {"filter", {{"kind", "image"}}}});
  EXPECT_EQ(gated.code(), "locked");
  EXPECT_EQ(alice.invoke("search_messages", {{"query", "réunion"}}).code(), "locked");
  ASSERT_TRUE(alice.store().unlock("123456"));

  Client& nobody = new_client();
  EXPECT_EQ(call(nobody, "search_messages", {{"query", "r"}}), Json::array());
  // Being signed out is not being locked: this search does reach the store, which has nothing in
  // it.
  EXPECT_EQ(call(nobody, "search_messages", {{"query", "v"}, {"filter", {{"kind", "image"}}}}), Json::array());
}

}  // namespace
}  // namespace quorvelle::app::testing
