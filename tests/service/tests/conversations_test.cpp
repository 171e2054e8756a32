// The conversation traffic of the test service over HTTP: starting a direct conversation and
// answering its request, creating a group and changing its roles, deliveries under the epoch's delivery token, commits with their epoch
// check, leaving, the per-device inboxes with their notices, and the scripts that run after the
// route or hold answers back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <map>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/crypto/hash.hpp"
#include "quorvelle/testsupport/api/service.hpp"
#include "service_accounts.hpp"

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using nlohmann::json;
using quorvelle::testsupport::ServiceProcess;

namespace quorvelle::testservice {
namespace {

// Sends requests to a running service and checks both the answer and the state left behind, read
// back through the conversation list and the device inboxes. Static helpers build the bodies and
// file conversations; a small number n stands for a delivery token, giving the token a sender
// presents and the hash the service stores. A test files a conversation, acts on it with the
// bearers of its accounts and compares inboxes, which stay filled until acknowledged. Pending
// serves the tests whose answer is held or dropped. The service outlives the single test, so
// scripts, held answers and the request log are cleared after each one.
class ConversationTraffic : public ServiceAccountsTest {
 protected:
  // The order matters: the scripts go first so that no further answer is held, then whatever is
  // still held is let go, and the log goes last so that the exact counts in await_requests start
  // from zero in the next test.
  void TearDown() override {
    service_->clear_scripts();
    service_->call("POST", "/_test/release");
    service_->clear_requests();
  }



  static std::string b64(std::string_view text) { return base64url_encode(as_bytes(text)); }
  // A delivery token of 32 bytes and the hash the service keeps of it.
  static std::string token_of(std::uint8_t n) { return base64url_encode(Bytes(32, n)); }
  // Hashes the same 32 raw bytes that token_of(n) encodes, not their base64url text. A
  // conversation filed with hash_of(7) therefore takes token_of(7) and refuses token_of(8).
  static std::string hash_of(std::uint8_t n) {
    auto digest = crypto::sha256(Bytes(32, n));
    return base64url_encode(ByteView(digest.data(), digest.size()));
  }

  // A group of the given members (the first one its owner) at epoch 1 under token n.
  static std::string file_group(const std::vector<const TestAccount*>& members, std::uint8_t token) {
    json list = json::array();
    // The role is worked out before push_back grows the list, so list.empty() holds for the first
    // member alone: {&owner, &peer, &removed} become owner, member, member.
    for (const auto* m : members)
      list.push_back({{"account_id", m->id}, {"role", list.empty() ? "owner" : "member"}});
    // Goes through the test route without a bearer and sends no welcome, so the members' inboxes
    // start empty and tests can compare their full contents.
    auto r = call("POST", "/_test/conversations", {},
                  {{"kind", "group"}, {"mls_group_id", b64("group")}, {"members", list},
                   {"delivery_token_hash", hash_of(token)}});
    // A fatal ASSERT cannot be used in a function that returns a value. A refused filing is
    // recorded here, and if the answer has no id the conversion to a string below throws.
    EXPECT_EQ(r.status, 200u);
    return r.body["id"];
  }

  // The ttl is sent even when it is null, and it is taken as json rather than a number so that a
  // test can pass a wrong type such as text.
  static json delivery(const std::string& conversation, std::uint8_t token, std::string_view payload,
                       json ttl = nullptr) {
    return {{"conversation_id", conversation}, {"delivery_token", token_of(token)}, {"payload", b64(payload)},
            {"ttl_secs", ttl}};
  }
  // Sends no bearer, so the delivery token alone decides. Giving just the status lets a test write
  // the expected 204 or 403 in one line.
  static unsigned deliver(const std::string& conversation, std::uint8_t token, std::string_view payload) {
    return call("POST", "/v1/deliver", {}, delivery(conversation, token, payload)).status;
  }

  // `epoch` is the one the commit starts from, and `next_token` is the token that counts once it
  // is accepted. With epoch 1 and next_token 2, the conversation moves to epoch 2, takes token 2
  // and refuses token 1.
  static json commit_body(json change, std::int64_t epoch, std::uint8_t next_token, std::string_view commit = "commit",
                          const std::vector<std::string>& welcome_devices = {}) {
    // The welcome is null exactly when no device is listed, because the service refuses listed
    // devices without a welcome. Both arms are wrapped in json to give the conditional one type.
    json body = {{"change", std::move(change)}, {"epoch", epoch}, {"commit", b64(commit)},
                 {"welcome", welcome_devices.empty() ? json(nullptr) : json(b64("welcome"))},
                 {"welcome_devices", welcome_devices}, {"delivery_token_hash", hash_of(next_token)}};
    return body;
  }

  // The body of POST /v1/conversations towards `peer` under token n, welcoming those devices.
  static json direct_body(const TestAccount& peer, std::uint8_t token, const std::vector<std::string>& welcome_devices) {
    // Unlike in a commit, the welcome is sent even with an empty device list: this route answers a
    // null welcome with 400.
    return {{"peer_account_id", peer.id}, {"mls_group_id", b64("direct")}, {"delivery_token_hash", hash_of(token)},
            {"welcome", b64("welcome")}, {"welcome_devices", welcome_devices}};
  }
  // Starts a direct conversation from `by` and gives its id.
  static std::string start_direct(const TestAccount& by, const TestAccount& peer, std::uint8_t token,
                                  const std::vector<std::string>& welcome_devices = {}) {
    auto r = call("POST", "/v1/conversations", by.token(), direct_body(peer, token, welcome_devices));
    EXPECT_EQ(r.status, 200u) << r.body;
    // An error object without the key gives an empty id instead of throwing, so the status check
    // above stays the first failure reported.
    return r.body.value("conversation_id", "");
  }

  // Reading removes nothing, so two reads in a row give the same items. One answer holds at most
  // one batch, whose size test control can change.
  static json inbox(const std::string& token) {
    auto r = call("GET", "/v1/inbox", token);
    EXPECT_EQ(r.status, 200u) << r.body;
    return r.body;
  }
  // Each item of the device's inbox as "kind:payload", oldest first.
  static std::vector<std::string> inbox_texts(const std::string& token) {
    std::vector<std::string> out;
    for (const auto& item : inbox(token)) {
      auto payload = base64url_decode(item["payload"].get<std::string>());
      // A delivery of "first" reads as "message:first" and the helpers' welcome as
      // "welcome:welcome", so one comparison covers kind, payload, order and number of items.
      out.push_back(item["kind"].get<std::string>() + ":" + std::string(as_text(payload.value())));
    }
    return out;
  }
  // Reads and acknowledges everything in the device's inbox.
  static void empty_inbox(const std::string& token) {
    // One read may give only part of the inbox, so it reads and acknowledges until a read comes
    // back empty. The limit of 100 rounds keeps a service that fails to delete from looping the
    // test forever. A failed ASSERT leaves this helper, not the calling test.
    for (int round = 0; round < 100; ++round) {
      auto items = inbox(token);
      if (items.empty()) return;
      json ids = json::array();
      for (const auto& i : items) ids.push_back(i["id"]);
      ASSERT_EQ(call("POST", "/v1/inbox/ack", token, {{"ids", ids}}).status, 204u);
    }
  }

  // Looks in the account's own list, so the result is that account's view, with its my_role and
  // my_state. Null means the account does not see the conversation, which tests use to show that
  // someone left or never belonged.
  static json conversation_seen_by(const TestAccount& a, const std::string& id) {
    auto list = call("GET", "/v1/conversations", a.token()).body;
    for (const auto& c : list)
      if (c["id"] == id) return c;
    // Indexing a null json by key gives another null, so a check such as ["epoch"] == 1 on an
    // unseen conversation fails as a comparison instead of throwing.
    return nullptr;
  }
  static std::set<std::string> member_ids(const TestAccount& viewer, const std::string& id) {
    std::set<std::string> out;
    // Kept in a variable because the loop below walks a reference into it; looping over a
    // temporary's "members" would leave that reference dangling. An unseen conversation gives
    // null, which iterates as empty, so the result is an empty set.
    auto seen = conversation_seen_by(viewer, id);
    for (const auto& m : seen["members"]) out.insert(m["profile"]["account_id"]);
    return out;
  }

  // A request on its own connection, written at once, its answer read when asked for.
  class Pending {
   public:
    // Connects and writes before returning, and throws if either fails. Once it returns the
    // request has been handed to the connection, but the service may not have read it yet, which
    // is why tests wait for the log or the inbox before they count on it.
    Pending(std::string_view method, const std::string& target, const json& body, const std::string& bearer = {})
        : socket_(ctx_) {
      socket_.connect({asio::ip::make_address("127.0.0.1"), service_->port()});
      http::request<http::string_body> req(http::string_to_verb(method), target, 11);
      req.set(http::field::host, "127.0.0.1");
      if (!bearer.empty()) req.set(http::field::authorization, "Bearer " + bearer);
      req.set(http::field::content_type, "application/json");
      req.body() = body.dump();
      // Sets the Content-Length from the body, so it has to come after the body is assigned.
      req.prepare_payload();
      http::write(socket_, req);
    }
    // Bytes of an answer already waiting on the connection.
    std::size_t waiting() { return socket_.available(); }
    // The answer's status; none when the connection closed without one.
    std::optional<unsigned> answer() {
      boost::beast::flat_buffer buffer;
      http::response<http::string_body> res;
      boost::beast::error_code ec;
      // Blocks without a time limit until the whole response is in or the connection ends. A held
      // answer has to be released before this call, because the same thread would otherwise wait
      // for a release it can no longer send.
      http::read(socket_, buffer, res, ec);
      // Every read error counts as no answer, whether the service closed in an orderly way or
      // reset the connection.
      if (ec) return std::nullopt;
      return res.result_int();
    }

   private:
    // Declared before the socket, which is built from it and has to be destroyed first. The
    // context is never run, since the socket is used with blocking calls only.
    asio::io_context ctx_;
    asio::ip::tcp::socket socket_;
  };

  // Releases the held answers until `n` were released at once (the requests register their hold
  // once their route has run).
  static void release_when_held(std::size_t n) {
    // A release that comes too early frees 0 answers and does no harm, so it is repeated every 5
    // ms, for about 10 seconds at least. Counts are not added up between rounds: for n = 2,
    // freeing one and then another would not end the loop, so a larger n needs its answers held
    // together.
    for (int i = 0; i < 2000; ++i) {
      auto r = call("POST", "/_test/release");
      ASSERT_EQ(r.status, 200u);
      // More than n means that an answer from somewhere else was held too, and the test's picture
      // of the service would be wrong.
      ASSERT_LE(r.body["released"].get<std::size_t>(), n);
      if (r.body["released"] == n) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "no answer was held";
  }
  // Waits until the service has logged `n` requests to the path.
  static void await_requests(std::string_view method, std::string_view path, std::size_t n) {
    // Polls for about 10 seconds before the exact comparison below decides. The log has to be
    // clear of earlier requests to the same path, since an old entry would count towards n.
    for (int i = 0; i < 2000 && service_->requests_to(method, path).size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(service_->requests_to(method, path).size(), n);
  }

};

TEST_F(ConversationTraffic, DeliverChecksTheTokenAndReachesEveryLiveDeviceOfEveryMember) {
  auto a = make_account(3), b = make_account(1), outsider = make_account(1);
  auto id = file_group({&a, &b}, 7);
  // Revoked before anything is delivered, while the account's two other devices stay, so the
  // inboxes below tell a live device from a revoked one of the same member.
  ASSERT_EQ(call("DELETE", "/v1/me/devices/" + a.device(2), a.token(0)).status, 204u);

  struct Case {
    const char* name;
    json body;
    unsigned status;
    const char* code;
  };
  json short_token = delivery(id, 7, "m");
  // The byte is right and only the length is wrong. A token of 31 bytes is a malformed body and
  // gets 400, while a well-formed token of another value gets 403.
  short_token["delivery_token"] = base64url_encode(Bytes(31, 7));
  json bad_ttl = delivery(id, 7, "m", "soon");
  const Case refused[] = {
      {"unknown conversation", delivery("00000000-0000-4000-8000-000000000000", 7, "m"), 404, "not_found"},
      {"another token", delivery(id, 8, "m"), 403, "forbidden"},
      {"token of 31 bytes", short_token, 400, "invalid_request"},
      {"ttl as text", bad_ttl, 400, "invalid_request"},
  };
  // The refusals run before the first accepted delivery, so the exact inbox lists further down
  // also show that none of them was filed.
  for (const auto& c : refused) {
    auto r = call("POST", "/v1/deliver", {}, c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body["code"], c.code) << c.name;
  }

  // No bearer; ttl null or a number.
  EXPECT_EQ(call("POST", "/v1/deliver", {}, delivery(id, 7, "first", nullptr)).status, 204u);
  EXPECT_EQ(call("POST", "/v1/deliver", {}, delivery(id, 7, "second", 3600)).status, 204u);
  // The log keeps the authorization header as it arrived. An empty one on the last request shows
  // that its 204 was earned by the delivery token alone.
  auto logged = service_->requests_to("POST", "/v1/deliver");
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back()["authorization"], "");

  const std::vector<std::string> both = {"message:first", "message:second"};
  EXPECT_EQ(inbox_texts(a.token(0)), both);  // the sender's own devices too
  EXPECT_EQ(inbox_texts(a.token(1)), both);
  EXPECT_EQ(inbox_texts(b.token()), both);
  EXPECT_EQ(inbox_texts(outsider.token()), std::vector<std::string>{});
  auto item = inbox(b.token())[0];
  EXPECT_EQ(item["conversation_id"], id);
  EXPECT_TRUE(item["id"].is_string());
  EXPECT_TRUE(item["created_at"].is_number_integer());
  // The revoked device got nothing: a new session of it finds an empty inbox.
  auto revoked = service_->issue_session(a.id, a.device(2));
  EXPECT_EQ(inbox(revoked["access_token"]), json::array());
}

// The refusals come first, all against epoch 1, and the accepted commits follow in a chain. The
// removed and the added account have two devices each, so a commit or welcome that reached just
// one device of an account would show.
TEST_F(ConversationTraffic, CommitChecksMemberAndEpochThenFansOutAndChangesMembership) {
  auto owner = make_account(2), peer = make_account(1), removed = make_account(2), newcomer = make_account(2);
  auto id = file_group({&owner, &peer, &removed}, 1);
  const std::string url = "/v1/conversations/" + id + "/commit";

  struct Refusal {
    const char* name;
    std::string target;
    const TestAccount* by;
    json body;
    unsigned status;
    const char* code;
  };
  json no_hash = commit_body({{"type", "none"}}, 1, 2);
  no_hash["delivery_token_hash"] = b64("short");
  json devices_without_welcome = commit_body({{"type", "none"}}, 1, 2);
  // commit_body had no devices and therefore set the welcome to null. Adding a device afterwards
  // makes the pair that the helper never builds itself.
  devices_without_welcome["welcome_devices"] = {newcomer.device(0)};
  json epoch_text = commit_body({{"type", "none"}}, 1, 2);
  // The text holds the right epoch, so the type is the only thing left to refuse.
  epoch_text["epoch"] = "1";
  // The conversation stands at epoch 1 and a commit has to name exactly that: 0 and 2 both
  // conflict. The other bodies name epoch 1, so that their own defect or the caller decides the
  // status.
  const Refusal refusals[] = {
      {"not a member", url, &newcomer, commit_body({{"type", "none"}}, 1, 2), 403, "forbidden"},
      {"unknown conversation", "/v1/conversations/00000000-0000-4000-8000-000000000000/commit", &owner,
       commit_body({{"type", "none"}}, 1, 2), 404, "not_found"},
      {"stale epoch", url, &owner, commit_body({{"type", "none"}}, 0, 2), 409, "conflict"},
      {"future epoch", url, &owner, commit_body({{"type", "none"}}, 2, 2), 409, "conflict"},
      {"unknown change", url, &owner, commit_body({{"type", "rename"}}, 1, 2), 400, "invalid_request"},
      {"add without ids", url, &owner, commit_body({{"type", "add_members"}}, 1, 2), 400, "invalid_request"},
      {"hash not 32 bytes", url, &owner, no_hash, 400, "invalid_request"},
      {"devices without welcome", url, &owner, devices_without_welcome, 400, "invalid_request"},
      {"epoch as text", url, &owner, epoch_text, 400, "invalid_request"},
  };
  for (const auto& r : refusals) {
    auto answer = call("POST", r.target, r.by->token(), r.body);
    EXPECT_EQ(answer.status, r.status) << r.name;
    EXPECT_EQ(answer.body["code"], r.code) << r.name;
  }
  EXPECT_EQ(conversation_seen_by(owner, id)["epoch"], 1);  // nothing refused changed anything
  EXPECT_EQ(inbox(peer.token()), json::array());

  // Each commit in turn from the epoch before, with its effect on the members; the owner's first
  // device commits.
  struct Step {
    const char* name;
    json change;
    std::vector<std::string> welcome_devices;
    std::set<std::string> members_after;
  };
  // The order is fixed, since each step builds on the members the one before left: removal leaves
  // owner and peer, the addition makes three, and the last two steps keep those three. The four
  // steps take the epoch from 1 to 5.
  const Step steps[] = {
      {"remove_member", {{"type", "remove_member"}, {"account_id", removed.id}}, {},
       {owner.id, peer.id}},
      {"add_members", {{"type", "add_members"}, {"account_ids", {newcomer.id}}}, {newcomer.device(0), newcomer.device(1)},
       {owner.id, peer.id, newcomer.id}},
      {"none", {{"type", "none"}}, {}, {owner.id, peer.id, newcomer.id}},
      {"add_my_devices", {{"type", "add_my_devices"}}, {owner.device(1)}, {owner.id, peer.id, newcomer.id}},
  };
  // Both start where file_group left the conversation and rise together, so the token in force
  // always has the number of the epoch.
  std::uint8_t token = 1;
  std::int64_t epoch = 1;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // Taken before the commit, because a removed account still has to receive the commit that
    // removes it and is gone from the list afterwards.
    auto before = member_ids(owner, id);
    // The step's name is the commit payload, so an inbox shows which commit arrived. The first
    // step goes out with epoch 1 and the hash of token 2, and reads as "commit:remove_member".
    auto answer = call("POST", url, owner.token(0), commit_body(s.change, epoch, token + 1, s.name, s.welcome_devices));
    ASSERT_EQ(answer.status, 204u) << answer.body;
    ++epoch;
    ++token;
    EXPECT_EQ(conversation_seen_by(owner, id)["epoch"], epoch);
    EXPECT_EQ(member_ids(owner, id), s.members_after);
    // Only the new epoch's token is taken from now on.
    EXPECT_EQ(deliver(id, token - 1, "old"), 403u);

    // The commit reached every device of the members before it, and of the removed account,
    // but the committing device; the welcome reached exactly the listed devices.
    std::vector<const TestAccount*> everyone = {&owner, &peer, &removed, &newcomer};
    for (const auto* acct : everyone) {
      for (std::size_t d = 0; d < acct->sessions.size(); ++d) {
        // In the add_members step the newcomer is not yet in `before`, so its devices get the
        // welcome but not the commit. The owner's first device sends every commit and never gets
        // it back, while the owner's second device does.
        bool gets_commit = (before.contains(acct->id) || s.change.value("account_id", "") == acct->id) &&
                           !(acct == &owner && d == 0);
        bool gets_welcome = std::find(s.welcome_devices.begin(), s.welcome_devices.end(), acct->device(d)) !=
                            s.welcome_devices.end();
        std::vector<std::string> expected;
        // The order counts in the comparison. In the add_my_devices step the owner's second device
        // gets both items, the commit before the welcome.
        if (gets_commit) expected.push_back(std::string("commit:") + s.name);
        if (gets_welcome) expected.push_back("welcome:welcome");
        EXPECT_EQ(inbox_texts(acct->token(d)), expected) << acct->username << " device " << d;
        // Emptied after every step, so that the next step's expected list needs to name that
        // step's items only.
        empty_inbox(acct->token(d));
      }
    }
  }
  // Four commits after token 1, the current token is 5.
  EXPECT_EQ(deliver(id, token, "current"), 204u);
  // The newcomer was added as a member waiting to accept; the removed account no longer sees it.
  auto seen = conversation_seen_by(newcomer, id);
  EXPECT_EQ(seen["my_role"], "member");
  EXPECT_EQ(seen["my_state"], "request");
  EXPECT_TRUE(conversation_seen_by(removed, id).is_null());
  EXPECT_EQ(inbox_texts(removed.token(0)), std::vector<std::string>{});  // not a member: no delivery
  // A member who has not accepted yet receives deliveries like the others. The inbox was emptied
  // after the last step, so this message is its only item.
  EXPECT_EQ(inbox_texts(newcomer.token(1)), std::vector<std::string>{"message:current"});
}

TEST_F(ConversationTraffic, LeavingTellsTheRemainingMembersOnly) {
  auto owner = make_account(2), leaver = make_account(2), other = make_account(1), outsider = make_account(1);
  auto id = file_group({&owner, &leaver, &other}, 3);
  EXPECT_EQ(call("POST", "/v1/conversations/" + id + "/leave", outsider.token()).status, 403u);
  EXPECT_EQ(call("POST", "/v1/conversations/00000000-0000-4000-8000-000000000000/leave", owner.token()).status, 404u);
  // Sent from the leaver's second device. The inbox checks below show that its first device is not
  // told either: the notice goes by account, not by the device that asked.
  ASSERT_EQ(call("POST", "/v1/conversations/" + id + "/leave", leaver.token(1)).status, 204u);

  for (const auto& token : {owner.token(0), owner.token(1), other.token()}) {
    auto items = inbox(token);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["kind"], "system");
    EXPECT_EQ(items[0]["conversation_id"], id);
    auto payload = base64url_decode(items[0]["payload"].get<std::string>()).value();
    // The payload is parsed before it is compared, so the order of its keys does not matter.
    EXPECT_EQ(json::parse(as_text(payload)), (json{{"type", "left"}, {"account_id", leaver.id}}));
  }
  for (const auto& token : {leaver.token(0), leaver.token(1), outsider.token()}) EXPECT_EQ(inbox(token), json::array());
  EXPECT_TRUE(conversation_seen_by(leaver, id).is_null());
  EXPECT_EQ(member_ids(owner, id), (std::set<std::string>{owner.id, other.id}));
  // A second attempt gets 403, not 404: the conversation still exists, but the account is no
  // longer in it.
  EXPECT_EQ(call("POST", "/v1/conversations/" + id + "/leave", leaver.token()).status, 403u);
  // The removal commit for the account that left is accepted.
  auto removal = commit_body({{"type", "remove_member"}, {"account_id", leaver.id}}, 1, 4);
  // Leaving takes the account off the member list but does not move the epoch, so this commit
  // still starts from epoch 1. It may name an account that is no longer a member.
  EXPECT_EQ(call("POST", "/v1/conversations/" + id + "/commit", owner.token(), removal).status, 204u);
}

TEST_F(ConversationTraffic, StartingADirectConversationListsItForBothSidesAndWelcomesTheListedDevices) {
  auto creator = make_account(2), peer = make_account(2), outsider = make_account(1);
  // The peer's first device written in upper case: the service reads any standard UUID form.
  std::string peer_device_upper = peer.device(0);
  // Digits and hyphens stay as they are. The welcome found below in the inbox of peer.token(0)
  // shows that the upper-case form was matched to the same device.
  std::transform(peer_device_upper.begin(), peer_device_upper.end(), peer_device_upper.begin(), ::toupper);
  // Lists one device of each side: the peer's first and the creator's second. The creator's first
  // makes the request and the peer's second is left out, which gives both sides a device that must
  // stay without a welcome.
  auto r = call("POST", "/v1/conversations", creator.token(0),
                direct_body(peer, 21, {peer_device_upper, creator.device(1)}));
  ASSERT_EQ(r.status, 200u) << r.body;
  ASSERT_TRUE(r.body["conversation_id"].is_string());
  std::string id = r.body["conversation_id"];
  EXPECT_TRUE(Uuid::parse(id).has_value()) << id;

  struct Side {
    const TestAccount* viewer;
    const TestAccount* other;
    const char* my_state;
    const char* peer_state;
  };
  // The two views mirror each other: the creator is active at once and sees the peer as "request",
  // while the peer sees its own state as "request" and the creator as active. Neither side of a
  // direct conversation is an owner.
  for (const Side& side : {Side{&creator, &peer, "active", "request"}, Side{&peer, &creator, "request", "active"}}) {
    SCOPED_TRACE(side.viewer->username);
    auto seen = conversation_seen_by(*side.viewer, id);
    ASSERT_TRUE(seen.is_object());
    EXPECT_EQ(seen["kind"], "direct");
    EXPECT_EQ(seen["epoch"], 1);
    EXPECT_EQ(seen["mls_group_id"], b64("direct"));
    EXPECT_EQ(seen["my_state"], side.my_state);
    EXPECT_EQ(seen["my_role"], "member");
    EXPECT_EQ(seen["peer"]["account_id"], side.other->id);
    EXPECT_EQ(seen["peer"]["username"], side.other->username);
    EXPECT_EQ(seen["peer_state"], side.peer_state);
    EXPECT_EQ(member_ids(*side.viewer, id), (std::set<std::string>{creator.id, peer.id}));
    EXPECT_TRUE(seen["created_at"].is_number_integer());
  }
  EXPECT_TRUE(conversation_seen_by(outsider, id).is_null());

  // The welcome reached exactly the listed devices, under the new conversation.
  const std::vector<std::string> welcomed = {"welcome:welcome"}, nothing = {};
  EXPECT_EQ(inbox_texts(peer.token(0)), welcomed);
  EXPECT_EQ(inbox_texts(creator.token(1)), welcomed);
  EXPECT_EQ(inbox(peer.token(0))[0]["conversation_id"], id);
  EXPECT_EQ(inbox_texts(peer.token(1)), nothing);
  EXPECT_EQ(inbox_texts(creator.token(0)), nothing);
  EXPECT_EQ(inbox_texts(outsider.token()), nothing);

  // The stored hash is that of the given token: deliver takes it and refuses another.
  EXPECT_EQ(deliver(id, 22, "wrong"), 403u);
  EXPECT_EQ(deliver(id, 21, "first"), 204u);
  // This device was not welcomed, yet it gets the message: a delivery goes to the members' devices
  // whether or not they were listed. The text "wrong" is missing, so the refused delivery left
  // nothing.
  EXPECT_EQ(inbox_texts(peer.token(1)), std::vector<std::string>{"message:first"});
  // Its epoch is 1: a commit from epoch 1 is taken.
  EXPECT_EQ(call("POST", "/v1/conversations/" + id + "/commit", creator.token(0), commit_body({{"type", "none"}}, 1, 23))
                .status,
            204u);
}

TEST_F(ConversationTraffic, StartingADirectConversationRefusesOneselfUnknownPeersBlocksAndMalformedBodies) {
  auto me = make_account(1), peer = make_account(1), blocked = make_account(1), blocker = make_account(1),
       closed = make_account(1);
  // Sets up three reasons why `me` may not write to someone: a block in either direction and a
  // message policy of "nobody". The cases below expect the same 403 and code for all three, so the
  // answer does not tell a sender which one applies.
  ASSERT_EQ(call("POST", "/v1/me/blocks", me.token(), {{"account_id", blocked.id}}).status, 204u);
  ASSERT_EQ(call("POST", "/v1/me/blocks", blocker.token(), {{"account_id", me.id}}).status, 204u);
  ASSERT_EQ(call("PATCH", "/v1/me", closed.token(), {{"message_policy", "nobody"}}).status, 200u);

  const std::vector<std::string> welcome_to = {peer.device()};
  // Starts from a body that would be accepted and changes or drops a single key, so that this key
  // alone can cause the refusal. It gives text because the table also holds bodies that are not
  // JSON.
  auto with = [&](const TestAccount& to, const char* key, json value) {
    json body = direct_body(to, 31, welcome_to);
    // A discarded value marks a key to be dropped. Null cannot serve as the mark, since a null
    // welcome is a case of its own.
    if (value.is_discarded()) body.erase(key);
    else body[key] = std::move(value);
    return body.dump();
  };
  const json removed = json::value_t::discarded;
  struct Case {
    const char* name;
    std::string body;
    unsigned status;
    const char* code;
  };
  // A wrong shape gives 400, a well-formed id that no account has gives 404, and an account that
  // may not be written to gives 403. "a+b/" is ordinary base64; the URL form has '-' and '_' where
  // this has '+' and '/'.
  const Case cases[] = {
      {"oneself", direct_body(me, 31, {me.device()}).dump(), 400, "invalid_request"},
      {"unknown peer", with(peer, "peer_account_id", "nobodyhere"), 404, "not_found"},
      {"peer blocked by me", direct_body(blocked, 31, {blocked.device()}).dump(), 403, "forbidden"},
      {"peer who blocked me", direct_body(blocker, 31, {blocker.device()}).dump(), 403, "forbidden"},
      {"peer who takes no messages", direct_body(closed, 31, {closed.device()}).dump(), 403, "forbidden"},
      {"not JSON", "{peer", 400, "invalid_request"},
      {"an array", "[]", 400, "invalid_request"},
      {"no peer", with(peer, "peer_account_id", removed), 400, "invalid_request"},
      {"peer as number", with(peer, "peer_account_id", 5), 400, "invalid_request"},
      {"group id not base64url", with(peer, "mls_group_id", "a+b/"), 400, "invalid_request"},
      {"hash of 31 bytes", with(peer, "delivery_token_hash", base64url_encode(Bytes(31, 1))), 400, "invalid_request"},
      {"no hash", with(peer, "delivery_token_hash", removed), 400, "invalid_request"},
      {"welcome null", with(peer, "welcome", nullptr), 400, "invalid_request"},
      {"no welcome devices", with(peer, "welcome_devices", removed), 400, "invalid_request"},
      {"welcome device not a UUID", with(peer, "welcome_devices", json::array({"device"})), 400, "invalid_request"},
  };
  for (const auto& c : cases) {
    // Uses the service's raw call, which takes the body as text. The answer comes back as text too
    // and is parsed below.
    auto r = service_->call("POST", "/v1/conversations", c.body, me.token());
    EXPECT_EQ(r.status, c.status) << c.name;
    auto body = json::parse(r.body, nullptr, false);
    EXPECT_EQ(body.value("code", ""), c.code) << c.name;
    EXPECT_FALSE(body.value("message", "").empty()) << c.name;
  }
  // Nothing refused was filed or welcomed.
  for (const auto* a : {&me, &peer, &blocked, &blocker, &closed}) {
    EXPECT_EQ(call("GET", "/v1/conversations", a->token()).body, json::array()) << a->username;
    EXPECT_EQ(inbox(a->token()), json::array()) << a->username;
  }
  // The body is well formed, so the missing bearer alone explains the 401.
  EXPECT_EQ(call("POST", "/v1/conversations", {}, direct_body(peer, 31, {})).status, 401u);
}

TEST_F(ConversationTraffic, CreatingAGroupListsOwnerAndMembersAndWelcomesTheListedDevices) {
  auto creator = make_account(2), first = make_account(1), second = make_account(2);
  std::vector<std::string> others = {first.id, second.id};
  // The service takes member ids in ascending order and without repeats, and the order in which
  // accounts are made promises nothing about their ids, so they are sorted here.
  std::sort(others.begin(), others.end());
  auto group_body = [&](json members, json devices) {
    return json{{"member_account_ids", std::move(members)}, {"mls_group_id", b64("group")},
                {"delivery_token_hash", hash_of(41)}, {"welcome", b64("welcome")},
                {"welcome_devices", std::move(devices)}};
  };
  auto r = call("POST", "/v1/groups", creator.token(0),
                group_body(others, {first.device(), second.device(0), creator.device(1)}));
  ASSERT_EQ(r.status, 200u) << r.body;
  const std::string id = r.body["conversation_id"];
  struct Seen {
    const TestAccount* viewer;
    const char* role;
    const char* state;
  };
  for (const Seen& s : {Seen{&creator, "owner", "active"}, Seen{&first, "member", "request"},
                        Seen{&second, "member", "request"}}) {
    SCOPED_TRACE(s.viewer->username);
    auto seen = conversation_seen_by(*s.viewer, id);
    ASSERT_TRUE(seen.is_object());
    EXPECT_EQ(seen["kind"], "group");
    EXPECT_EQ(seen["epoch"], 1);
    EXPECT_EQ(seen["my_role"], s.role);
    EXPECT_EQ(seen["my_state"], s.state);
    EXPECT_EQ(member_ids(*s.viewer, id), (std::set<std::string>{creator.id, first.id, second.id}));
  }
  const std::vector<std::string> welcomed = {"welcome:welcome"}, nothing = {};
  EXPECT_EQ(inbox_texts(first.token()), welcomed);
  EXPECT_EQ(inbox_texts(second.token(0)), welcomed);
  EXPECT_EQ(inbox_texts(creator.token(1)), welcomed);
  EXPECT_EQ(inbox_texts(second.token(1)), nothing);
  EXPECT_EQ(inbox_texts(creator.token(0)), nothing);
  EXPECT_EQ(deliver(id, 41, "first"), 204u) << "the stored hash is the given one";

  // Two different ids in ascending order, read backwards, are out of order whatever ids the
  // accounts were given.
  std::vector<std::string> unsorted(others.rbegin(), others.rend());
  json too_many = json::array();
  // Gives "m1000" to "m1999". The equal number of digits keeps them ascending as text, so neither
  // order nor repeats explain the refusal. The expected 400 instead of 404 shows that the count is
  // judged before the accounts are looked up.
  for (int i = 0; i < 1000; ++i) too_many.push_back("m" + std::to_string(1000 + i));
  struct Case {
    const char* name;
    json members;
    unsigned status;
    const char* code;
  };
  const Case cases[] = {
      {"nobody else", json::array(), 400, "invalid_request"},
      {"unsorted", unsorted, 400, "invalid_request"},
      {"a repeat", json::array({first.id, first.id}), 400, "invalid_request"},
      {"the creator listed", json::array({creator.id}), 400, "invalid_request"},
      {"1,000 others", too_many, 400, "invalid_request"},
      {"an unknown account", json::array({"zzzznobody"}), 404, "not_found"},
  };
  for (const auto& c : cases) {
    // Every refused body lists the first member's device for a welcome, so a group filed by
    // mistake would leave a second welcome in the inbox read after the loop.
    auto refused = call("POST", "/v1/groups", creator.token(0), group_body(c.members, {first.device()}));
    EXPECT_EQ(refused.status, c.status) << c.name;
    EXPECT_EQ(refused.body.value("code", ""), c.code) << c.name;
  }
  EXPECT_EQ(inbox_texts(first.token()), (std::vector<std::string>{"welcome:welcome", "message:first"}))
      << "no refused group welcomed";
}

TEST_F(ConversationTraffic, OwnerAndAdminsChangeRolesButNobodyTheOwners) {
  auto owner = make_account(1), admin = make_account(1), member = make_account(2), outsider = make_account(1);
  const std::string id = file_group({&owner, &admin, &member}, 51);
  const std::string role_path = "/v1/conversations/" + id + "/role";
  // Gives the whole response, since the refusals below check the code and message as well as the
  // status.
  auto set_role = [&](const TestAccount& by, const std::string& whom, const char* role) {
    return call("PUT", role_path, by.token(), {{"account_id", whom}, {"role", role}});
  };
  ASSERT_EQ(set_role(owner, admin.id, "admin").status, 204u);
  EXPECT_EQ(conversation_seen_by(admin, id)["my_role"], "admin");
  // The others' devices hear of it, the changer's do not.
  const std::vector<std::string> roster = {R"(system:{"type":"roster_changed"})"};
  // The kind and the exact text of the payload are compared, so the JSON has to arrive without
  // spaces.
  EXPECT_EQ(inbox_texts(admin.token()), roster);
  EXPECT_EQ(inbox_texts(member.token(1)), roster);
  EXPECT_EQ(inbox_texts(owner.token()), std::vector<std::string>{});
  empty_inbox(admin.token());

  EXPECT_EQ(set_role(admin, member.id, "admin").status, 204u) << "an admin may too";
  // Sets the role back, because the cases below need this account as a plain member.
  EXPECT_EQ(set_role(admin, member.id, "member").status, 204u);
  struct Case {
    const char* name;
    const TestAccount* by;
    std::string whom;
    const char* role;
    unsigned status;
  };
  // Lacking the right to make the change gives 403, naming someone outside the group 404, and a
  // role that does not exist 400. An admin may change other members, but may neither touch the
  // owner's role nor name a new owner.
  const Case cases[] = {
      {"a plain member", &member, admin.id, "member", 403},
      {"an outsider", &outsider, member.id, "admin", 403},
      {"the owner's role", &admin, owner.id, "member", 403},
      {"an admin naming an owner", &admin, member.id, "owner", 403},
      {"not a member", &owner, outsider.id, "admin", 404},
      {"an unknown role", &owner, member.id, "chef", 400},
  };
  for (const auto& c : cases) {
    auto r = set_role(*c.by, c.whom, c.role);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_FALSE(r.body.value("code", "").empty()) << c.name;
    EXPECT_FALSE(r.body.value("message", "").empty()) << c.name;
  }
  EXPECT_EQ(conversation_seen_by(owner, id)["my_role"], "owner");
  EXPECT_EQ(conversation_seen_by(member, id)["my_role"], "member");

  // The owner passes the ownership: one owner still, the former one an admin.
  empty_inbox(admin.token());
  ASSERT_EQ(set_role(owner, member.id, "owner").status, 204u);
  EXPECT_EQ(conversation_seen_by(member, id)["my_role"], "owner");
  EXPECT_EQ(conversation_seen_by(owner, id)["my_role"], "admin");
  EXPECT_EQ(conversation_seen_by(admin, id)["my_role"], "admin");
  // The request changed two roles, but the other member's device got a single notice.
  EXPECT_EQ(inbox_texts(admin.token()), roster);
  // From here on the variable names no longer match the roles: `member` is the owner and `owner`
  // is an admin, so both calls are refused by the rules the admin met above.
  EXPECT_EQ(set_role(owner, member.id, "member").status, 403u) << "the new owner's role does not change";
  EXPECT_EQ(set_role(owner, admin.id, "owner").status, 403u) << "the former owner names no owner";
}

TEST_F(ConversationTraffic, AcceptAndDeclineSetTheBearersOwnStateOnly) {
  auto creator = make_account(2), accepter = make_account(2), decliner = make_account(1), outsider = make_account(1);
  auto accepted = start_direct(creator, accepter, 41);
  auto declined = start_direct(creator, decliner, 42);
  // A group where three members still wait: one answer changes that member only.
  auto group = call("POST", "/_test/conversations", {},
                    {{"kind", "group"},
                     {"mls_group_id", b64("group")},
                     {"members",
                      {{{"account_id", creator.id}, {"state", "request"}},
                       {{"account_id", accepter.id}, {"state", "request"}},
                       {{"account_id", decliner.id}, {"state", "request"}}}}})
                   .body["id"]
                   .get<std::string>();
  const std::string unknown = "/v1/conversations/00000000-0000-4000-8000-000000000000/";

  for (const char* action : {"accept", "decline"}) {
    SCOPED_TRACE(action);
    struct Refusal {
      std::string target;
      const TestAccount* by;
      unsigned status;
      const char* code;
    };
    // The decliner belongs to other conversations of the same creator but not to this one, so its
    // 403 shows that membership is checked per conversation. These run before any valid answer,
    // while all states are still the initial ones.
    for (const Refusal& r : {Refusal{"/v1/conversations/" + accepted + "/" + action, &outsider, 403, "forbidden"},
                             Refusal{"/v1/conversations/" + accepted + "/" + action, &decliner, 403, "forbidden"},
                             Refusal{unknown + action, &creator, 404, "not_found"}}) {
      auto answer = call("POST", r.target, r.by->token());
      EXPECT_EQ(answer.status, r.status) << r.target;
      EXPECT_EQ(answer.body["code"], r.code) << r.target;
    }
  }
  EXPECT_EQ(conversation_seen_by(accepter, accepted)["my_state"], "request");  // refusals changed nothing

  // The accepter answers here from its second device and in the group from its first. The inbox
  // checks below show that neither of its devices is told of either answer.
  ASSERT_EQ(call("POST", "/v1/conversations/" + accepted + "/accept", accepter.token(1)).status, 204u);
  ASSERT_EQ(call("POST", "/v1/conversations/" + declined + "/decline", decliner.token()).status, 204u);
  ASSERT_EQ(call("POST", "/v1/conversations/" + group + "/accept", accepter.token(0)).status, 204u);

  struct View {
    const TestAccount* viewer;
    std::string id;
    const char* my_state;
    const char* peer_state;  // none for the group
  };
  // Each direct answer is checked from both sides, since one side's my_state is the other's
  // peer_state: the decliner sees declined and active, the creator active and declined. In the
  // group the accepter alone moves to active.
  const View views[] = {
      {&accepter, accepted, "active", "active"}, {&creator, accepted, "active", "active"},
      {&decliner, declined, "declined", "active"}, {&creator, declined, "active", "declined"},
      {&accepter, group, "active", nullptr}, {&creator, group, "request", nullptr},
      {&decliner, group, "request", nullptr},
  };
  for (const auto& v : views) {
    SCOPED_TRACE(v.viewer->username + " in " + v.id);
    auto seen = conversation_seen_by(*v.viewer, v.id);
    EXPECT_EQ(seen["my_state"], v.my_state);
    if (v.peer_state) {
      EXPECT_EQ(seen["peer_state"], v.peer_state);
    }
  }
  std::map<std::string, std::string> group_states;
  // Held in a variable so that the loop below has something that lives on to walk over. The map
  // then makes the comparison independent of the order of the members.
  auto group_seen = conversation_seen_by(creator, group);
  for (const auto& m : group_seen["members"]) 
    group_states[m["profile"]["account_id"].get<std::string>()] = m["state"].get<std::string>();
  EXPECT_EQ(group_states, (std::map<std::string, std::string>{
                              {creator.id, "request"}, {accepter.id, "active"}, {decliner.id, "request"}}));

  // Each answer told the other members' devices that the roster changed, and no device of the
  // account that answered.
  const std::string roster = "system:" + json({{"type", "roster_changed"}}).dump();
  // The creator belongs to all three conversations and hears of one answer in each. The decliner
  // shares only the group with the accepter, so it hears of one. No devices were listed for a
  // welcome at the start, so nothing else is in these inboxes.
  const std::vector<std::string> three = {roster, roster, roster}, one = {roster}, none = {};
  EXPECT_EQ(inbox_texts(creator.token(0)), three);
  EXPECT_EQ(inbox_texts(creator.token(1)), three);
  EXPECT_EQ(inbox_texts(decliner.token()), one);  // the group answer
  EXPECT_EQ(inbox_texts(accepter.token(0)), none);
  EXPECT_EQ(inbox_texts(accepter.token(1)), none);
  EXPECT_EQ(inbox_texts(outsider.token()), none);
  // Emptied so that the next two reads show only what the repeated and the reversed answer cause:
  // first nothing, then one notice.
  empty_inbox(creator.token(0));

  // Answering again with the same state changes nothing and tells no one; the other answer
  // still turns it around.
  EXPECT_EQ(call("POST", "/v1/conversations/" + accepted + "/accept", accepter.token(0)).status, 204u);
  EXPECT_EQ(inbox_texts(creator.token(0)), none);
  ASSERT_EQ(call("POST", "/v1/conversations/" + accepted + "/decline", accepter.token(0)).status, 204u);
  EXPECT_EQ(conversation_seen_by(accepter, accepted)["my_state"], "declined");
  EXPECT_EQ(conversation_seen_by(creator, accepted)["peer_state"], "declined");
  EXPECT_EQ(inbox_texts(creator.token(0)), one);
}

TEST_F(ConversationTraffic, InboxGivesBatchesOldestFirstAndAckRemovesOnlyTheBearersItems) {
  auto a = make_account(2), b = make_account(1);
  auto id = file_group({&a, &b}, 5);
  for (const char* p : {"p1", "p2", "p3", "p4", "p5"}) ASSERT_EQ(deliver(id, 5, p), 204u);
  // With five messages and a batch of 2, a read shows only the two oldest. The setting belongs to
  // the service, not to this account, so it is raised again further down.
  ASSERT_EQ(call("PUT", "/_test/inbox-batch", {}, {{"size", 2}}).status, 204u);
  // Refused, and the batch stays at 2, as the next read shows.
  EXPECT_EQ(call("PUT", "/_test/inbox-batch", {}, {{"size", 0}}).status, 400u);

  auto first = inbox(a.token(0));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(inbox_texts(a.token(0)), (std::vector<std::string>{"message:p1", "message:p2"}));
  // Two strings in braces make a JSON array; nlohmann builds an object from braces only when every
  // element is itself a pair that starts with text.
  json ids = {first[0]["id"], first[1]["id"]};
  // Another device's ids and unknown ones change nothing there.
  EXPECT_EQ(call("POST", "/v1/inbox/ack", a.token(1), {{"ids", ids}}).status, 204u);
  EXPECT_EQ(call("POST", "/v1/inbox/ack", b.token(), {{"ids", ids}}).status, 204u);
  EXPECT_EQ(inbox_texts(a.token(1)), (std::vector<std::string>{"message:p1", "message:p2"}));
  EXPECT_EQ(inbox_texts(b.token()), (std::vector<std::string>{"message:p1", "message:p2"}));
  EXPECT_EQ(inbox_texts(a.token(0)), (std::vector<std::string>{"message:p1", "message:p2"}));
  // The owner's acknowledgement deletes them for good.
  ASSERT_EQ(call("POST", "/v1/inbox/ack", a.token(0), {{"ids", ids}}).status, 204u);
  EXPECT_EQ(inbox_texts(a.token(0)), (std::vector<std::string>{"message:p3", "message:p4"}));
  // Raises the batch again, so that the rest of the inbox comes in one read: five delivered less
  // two acknowledged leaves p3, p4 and p5.
  ASSERT_EQ(call("PUT", "/_test/inbox-batch", {}, {{"size", 100}}).status, 204u);
  EXPECT_EQ(inbox_texts(a.token(0)), (std::vector<std::string>{"message:p3", "message:p4", "message:p5"}));
  // Each device has its own copy of a delivery. The other device's acknowledgement left this one
  // with all five.
  EXPECT_EQ(inbox(a.token(1)).size(), 5u);

  // The ids have to be present, be a list and hold text; each body breaks one of these.
  for (const json& bad : {json{{"ids", "x"}}, json{{"ids", {1}}}, json::object()})
    EXPECT_EQ(call("POST", "/v1/inbox/ack", a.token(0), bad).status, 400u) << bad.dump();
}

TEST_F(ConversationTraffic, RevokedDeviceAndDeletedAccountLoseTheirInboxes) {
  auto a = make_account(2), gone = make_account(1);
  auto id = file_group({&a, &gone}, 9);
  ASSERT_EQ(deliver(id, 9, "kept?"), 204u);
  // Both inboxes are seen to hold the message first, so that finding them empty later comes from
  // the removal and not from a delivery that never arrived.
  ASSERT_EQ(inbox(a.token(1)).size(), 1u);
  ASSERT_EQ(inbox(gone.token()).size(), 1u);

  ASSERT_EQ(call("DELETE", "/v1/me/devices/" + a.device(1), a.token(0)).status, 204u);
  ASSERT_EQ(call("DELETE", "/v1/me", gone.token(), {{"confirm_username", gone.username}, {"totp_code", nullptr}}).status,
            204u);
  // New sessions under the same device ids find nothing left.
  EXPECT_EQ(inbox(service_->issue_session(a.id, a.device(1))["access_token"]), json::array());
  // An inbox can be read only with a bearer, and issue_session gives one for this device even
  // after its account was deleted.
  EXPECT_EQ(inbox(service_->issue_session(gone.id, gone.device())["access_token"]), json::array());
  // Revoking one device leaves the copy of the account's other device alone.
  EXPECT_EQ(inbox_texts(a.token(0)), std::vector<std::string>{"message:kept?"});
}

TEST_F(ConversationTraffic, TestControlPutsAnyItemIntoOneDevicesInbox) {
  auto a = make_account(2), b = make_account(1);
  const std::string conversation = "0b1c5a36-4b5b-4f63-9a53-1b5d0f0a7c11";  // need not exist
  auto put = [](const json& body) { return call("POST", "/_test/inbox", {}, body); };
  auto first = put({{"device_id", a.device(0)}, {"conversation_id", conversation}, {"kind", "system"},
                    {"payload", b64(R"({"type":"roster_changed"})")}, {"created_at", 1234}});
  ASSERT_EQ(first.status, 200u) << first.body;
  // Leaves out created_at and uses a kind the service never sends itself along with an empty
  // payload: both are stored and given back as they came.
  auto second = put({{"device_id", a.device(0)}, {"conversation_id", conversation}, {"kind", "odd-kind"},
                     {"payload", ""}});
  ASSERT_EQ(second.status, 200u) << second.body;
  EXPECT_NE(first.body["id"], second.body["id"]);

  auto items = inbox(a.token(0));
  ASSERT_EQ(items.size(), 2u);
  // The whole object is compared, so a further key in an inbox item would fail here too.
  EXPECT_EQ(items[0], (json{{"id", first.body["id"]}, {"conversation_id", conversation}, {"kind", "system"},
                            {"payload", b64(R"({"type":"roster_changed"})")}, {"created_at", 1234}}));
  EXPECT_EQ(items[1]["id"], second.body["id"]);
  EXPECT_EQ(items[1]["kind"], "odd-kind");
  EXPECT_EQ(items[1]["payload"], "");
  // Without created_at the item is dated now, like every other item.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  // The hour either way allows for a slow run, yet still fixes the unit as seconds: a time in
  // milliseconds would be about a thousand times larger.
  EXPECT_NEAR(items[1]["created_at"].get<std::int64_t>(), now, 3600);
  // Only that device has it.
  EXPECT_EQ(inbox(a.token(1)), json::array());
  EXPECT_EQ(inbox(b.token()), json::array());
  // The inbox has to be empty before the refusals, so that the last check of this test shows that
  // none of them filed an item.
  empty_inbox(a.token(0));
  EXPECT_EQ(inbox(a.token(0)), json::array());

  // Each body omits or spoils one field of an item that would otherwise be taken. "a+b=" has a
  // '+', which base64url does not use.
  const json refused[] = {
      {{"conversation_id", conversation}, {"kind", "message"}, {"payload", ""}},            // no device
      {{"device_id", a.device(0)}, {"kind", "message"}, {"payload", ""}},                  // no conversation
      {{"device_id", a.device(0)}, {"conversation_id", conversation}, {"payload", ""}},    // no kind
      {{"device_id", a.device(0)}, {"conversation_id", conversation}, {"kind", "message"}},  // no payload
      {{"device_id", a.device(0)}, {"conversation_id", conversation}, {"kind", "message"}, {"payload", "a+b="}},
      {{"device_id", a.device(0)}, {"conversation_id", conversation}, {"kind", "message"}, {"payload", ""},
       {"created_at", "soon"}},
  };
  for (const auto& body : refused) EXPECT_EQ(put(body).status, 400u) << body;
  // The body is complete and well formed, so a device nobody has is answered with 404 rather than
  // 400.
  EXPECT_EQ(put({{"device_id", "no-such-device"}, {"conversation_id", conversation}, {"kind", "message"},
                 {"payload", ""}}).status,
            404u);
  EXPECT_EQ(inbox(a.token(0)), json::array());
}

TEST_F(ConversationTraffic, ANewInboxItemSendsANoticeToTheDevicesSockets) {
  auto member = make_account(1), outsider = make_account(1);
  auto id = file_group({&member}, 11);
  // Declared before the sockets that use it, so that it is destroyed after them.
  asio::io_context ctx;
  auto open = [&](const TestAccount& a) { return open_notice_socket(ctx, a); };
  // Both sockets are open before anything is delivered, so each frame read below can be matched to
  // one new item.
  auto member_ws = open(member);
  auto outsider_ws = open(outsider);
  ASSERT_EQ(deliver(id, 11, "hello"), 204u);
  // The frame says only that something is in the inbox. Comparing the whole object shows that no
  // conversation, kind or payload comes with it.
  EXPECT_EQ(next_frame(*member_ws), (json{{"type", "inbox"}}));
  // A welcome filed by starting a conversation is announced the same way.
  start_direct(outsider, member, 12, {member.device()});
  EXPECT_EQ(next_frame(*member_ws), (json{{"type", "inbox"}}));
  // So is an item put by test control.
  ASSERT_EQ(call("POST", "/_test/inbox", {},
                 {{"device_id", member.device()}, {"conversation_id", id}, {"kind", "message"}, {"payload", b64("x")}})
                .status,
            200u);
  EXPECT_EQ(next_frame(*member_ws), (json{{"type", "inbox"}}));
  // The outsider's socket got no inbox notice: the next frame it reads is a later probe.
  call("POST", "/_test/notify", {}, {{"account_id", outsider.id}, {"frame", {{"type", "after"}}}});
  // That nothing was sent cannot be waited for. Frames arrive in the order they were sent, so an
  // earlier inbox notice would be read here in place of the probe.
  EXPECT_EQ(next_frame(*outsider_ws), (json{{"type", "after"}}));
}

TEST_F(ConversationTraffic, ScriptsAfterTheRouteKeepItsEffectAndDropTheAnswer) {
  auto a = make_account(2);
  auto id = file_group({&a}, 13);
  struct Case {
    const char* name;
    std::string path;
    // Functions rather than values: the effect can be checked only after the case's own request
    // has run.
    std::function<json()> body;
    std::function<void()> effect_present;
  };
  // The cases build on each other. The second device still holds the first case's message when the
  // commit arrives, so the second list names both. That device is read because the committing one
  // gets no copy of its own commit.
  const Case cases[] = {
      {"deliver", "/v1/deliver", [&] { return delivery(id, 13, "dropped"); },
       [&] { EXPECT_EQ(inbox_texts(a.token(1)), std::vector<std::string>{"message:dropped"}); }},
      {"commit", "/v1/conversations/" + id + "/commit",
       [&] { return commit_body({{"type", "none"}}, 1, 14, "lost"); },
       [&] {
         EXPECT_EQ(conversation_seen_by(a, id)["epoch"], 2);
         EXPECT_EQ(inbox_texts(a.token(1)), (std::vector<std::string>{"message:dropped", "commit:lost"}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_->script({{"method", "POST"}, {"path", c.path}, {"after_route", true}, {"drop", true}});
    Pending request("POST", c.path, c.body(), a.token(0));
    // With after_route the connection is dropped once the route has run, so when the missing
    // answer is noticed the effect is already there and needs no waiting.
    EXPECT_EQ(request.answer(), std::nullopt);
    c.effect_present();
  }
}

TEST_F(ConversationTraffic, HeldAnswersWaitForTheRelease) {
  auto a = make_account(1);
  auto id = file_group({&a}, 15);
  struct Case {
    const char* name;
    json script;
    std::optional<unsigned> answer;
    std::vector<std::string> inbox_after;  // did the route run
  };
  // The first two cases let the route run before the answer is held, so the message is in the
  // inbox even when the answer is then dropped. The scripted 503 takes the place of the route, so
  // nothing is delivered.
  const Case cases[] = {
      {"after the route", {{"after_route", true}, {"hold", true}}, 204u, {"message:held"}},
      {"after the route, then dropped", {{"after_route", true}, {"hold", true}, {"drop", true}}, std::nullopt,
       {"message:held"}},
      {"scripted status", {{"hold", true}, {"status", 503}, {"body", R"({"code":"busy","message":"x"})"}}, 503u, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json script = c.script;
    script["path"] = "/v1/deliver";
    service_->script(script);
    // An ordinary call would block here until the answer came, and the release that lets it go is
    // sent further down by this same thread.
    Pending request("POST", "/v1/deliver", delivery(id, 15, "held"));
    // The log shows that the request has arrived, not that its answer is held yet, so
    // release_when_held still has to keep trying.
    await_requests("POST", "/v1/deliver", 1);
    EXPECT_EQ(request.waiting(), 0u);
    release_when_held(1);
    EXPECT_EQ(request.answer(), c.answer);
    EXPECT_EQ(inbox_texts(a.token()), c.inbox_after);
    empty_inbox(a.token());
    // The next round again waits for exactly one logged request, which an entry left from this
    // round would satisfy too early.
    service_->clear_requests();
  }
}

TEST_F(ConversationTraffic, HoldUntilAnswersAllOnceTheLastRequestArrived) {
  auto a = make_account(1);
  auto id = file_group({&a}, 17);
  // Holds the answers until three requests have come in. Unlike a plain hold, the third arrival
  // lets them go, so this test never calls the release route.
  service_->script({{"path", "/v1/deliver"}, {"after_route", true}, {"hold_until", 3}});
  // Held by pointer because a Pending owns an io_context, which cannot be moved when a vector
  // grows.
  std::vector<std::unique_ptr<Pending>> requests;
  for (int i = 0; i < 2; ++i) requests.push_back(std::make_unique<Pending>("POST", "/v1/deliver", delivery(id, 17, "x")));
  // Both routes ran, and neither answer went out.
  for (int i = 0; i < 2000 && inbox(a.token()).size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(inbox(a.token()).size(), 2u);
  for (auto& r : requests) EXPECT_EQ(r->waiting(), 0u);
  requests.push_back(std::make_unique<Pending>("POST", "/v1/deliver", delivery(id, 17, "x")));
  // Reading blocks until an answer comes, so reaching the end of this loop shows that all three
  // were let go.
  for (auto& r : requests) EXPECT_EQ(r->answer(), 204u);
  // The script is used up: the next request is answered at once by the route.
  EXPECT_EQ(deliver(id, 17, "x"), 204u);
  // Three deliveries under the script and one after it: holding an answer back neither lost nor
  // repeated a message.
  EXPECT_EQ(inbox(a.token()).size(), 4u);
}

}  // namespace
}  // namespace quorvelle::testservice

namespace quorvelle::testservice {
namespace {

TEST_F(ConversationTraffic, CallTokensGoToMembersOnlyWithTheMediaAddressSet) {
  auto alice = make_account(), bob = make_account(), eve = make_account();
  const std::string id = file_group({&alice, &bob}, 41);
  const std::string path = "/v1/conversations/" + id + "/call-token";
  const json body = {{"call_id", "0190a000-0000-7000-8000-0000000000dd"}};

  auto first = call("POST", path, alice.token(), body);
  ASSERT_EQ(first.status, 200u);
  EXPECT_EQ(first.body["url"], "ws://127.0.0.1:9");
  // Another call of the same account: the token has to change while the identity stays, so the
  // identity depends on the account and not on the call.
  auto again = call("POST", path, alice.token(), {{"call_id", "0190a000-0000-7000-8000-0000000000ee"}});
  EXPECT_NE(first.body["token"], again.body["token"]) << "a fresh token for every request";
  EXPECT_EQ(first.body["identity"], again.body["identity"]) << "tied to the account";
  auto for_bob = call("POST", path, bob.token(), body);
  EXPECT_NE(for_bob.body["identity"], first.body["identity"]);
  for (const auto& reply : {first.body, for_bob.body}) {
    const std::string identity = reply["identity"];
    EXPECT_TRUE(identity.size() >= 1 && identity.size() <= 32) << identity;
    // The character is taken as unsigned char because std::isalnum is undefined for negative
    // values, which a plain char can hold.
    EXPECT_TRUE(std::all_of(identity.begin(), identity.end(), [](unsigned char c) { return std::isalnum(c) != 0; })) << identity;
  }

  // Changes the address while the service runs. The next token already carries it, so the address
  // is read for each request and not once at the start.
  ASSERT_EQ(call("POST", "/_test/media", {}, {{"url", "wss://media.test/rtc"}}).status / 100, 2u);
  EXPECT_EQ(call("POST", path, bob.token(), body).body["url"], "wss://media.test/rtc");
  // TearDown does not reset the media address, so it is set back here for tests that run later
  // against the same service.
  call("POST", "/_test/media", {}, {{"url", "ws://127.0.0.1:9"}});

  struct Refusal {
    const char* what;
    std::string path, token;
    json body;
    unsigned status;
  };
  // Each case departs from the accepted request in one point: the account, the conversation, the
  // body or the bearer.
  const std::vector<Refusal> refusals = {
      {"not a member", path, eve.token(), body, 403},
      {"unknown conversation", "/v1/conversations/0190a000-0000-7000-8000-0000000000ff/call-token", alice.token(), body, 404},
      {"no call id", path, alice.token(), json::object(), 400},
      {"no bearer", path, "", body, 401},
  };
  for (const auto& r : refusals) EXPECT_EQ(call("POST", r.path, r.token, r.body).status, r.status) << r.what;
}

}  // namespace
}  // namespace quorvelle::testservice
