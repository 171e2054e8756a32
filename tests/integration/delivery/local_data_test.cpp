// Drafts, scheduled messages and their sender, stars, the files list, usage figures and the
// conversation export, through the bridge against the test service. The sender runs on manual
// timers: time moves only when the test advances it, and the wall clock moves with it.
#include "delivery_fixture.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "extras/local_commands.hpp"
#include "quorvelle/base/clock.hpp"
#include "quorvelle/core/runtime/block_on.hpp"
#include "quorvelle/core/runtime/timers.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::app::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using core::StoredMessage;

// All due times are written relative to this second. It falls at 08:00 UTC, or 22:00 at the
// 840-minute offset, so the usage test finds the same day number in both.
constexpr std::int64_t kStart = 1'800'000'000;

// Byte 13 is set here and left zero by mid(), so an id made here never equals one made there. The
// tests use nth(9) as an id that no store holds.
Uuid nth(std::uint8_t a, std::uint8_t b = 0) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = 0x01;
  bytes[13] = 0x55;
  bytes[14] = a;
  bytes[15] = b;
  return Uuid(bytes);
}

// The body is derived from the time, so a seeded message can be recognised in the output: sent_at
// 300 gives "m300", the text the export test expects.
StoredMessage message(Uuid id, std::string author, std::int64_t sent_at, bool mine = false) {
  StoredMessage m;
  m.id = id;
  m.author = std::move(author);
  m.mine = mine;
  m.body = "m" + std::to_string(sent_at);
  m.sent_at = sent_at;
  return m;
}

// Takes the message by value and returns it, so calls can be nested around message(). The blob id
// holds just the low byte of the size: files whose sizes differ by 256 share one, so tell messages
// apart by their own id.
StoredMessage with_file(StoredMessage m, std::uint64_t size, std::string name = "f.pdf") {
  core::Attachment a;
  a.kind = core::AttachmentKind::file;
  a.blob = core::BlobRef{nth(250, static_cast<std::uint8_t>(size)), Bytes(32, 1), Bytes(32, 2), size};
  a.name = std::move(name);
  a.mime = "application/pdf";
  m.attachment = std::move(a);
  return m;
}

// Message `i` of conversation `c` (ids that sort as they are made).
Uuid mid(std::uint8_t c, std::uint16_t i) {
  // The index is stored high byte first so that ids compare in the order of i: 299 becomes 0x01
  // 0x2b and sorts after 255. Index 0xffff serves as the id of the conversation itself, so keep
  // message indexes below it.
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = 0x01;
  bytes[12] = c;
  bytes[14] = static_cast<std::uint8_t>(i >> 8);
  bytes[15] = static_cast<std::uint8_t>(i);
  return Uuid(bytes);
}

// The commands of this area, each with arguments it accepts.
std::vector<std::pair<std::string, Json>> area_commands(const std::string& id) {
  // One id stands in for the conversation, the message and the scheduled entry alike. That is
  // enough because both callers expect a refusal, whatever the id refers to. A command added to
  // this area belongs here too, so that the locked and the signed-out tests cover it.
  return {
      {"draft_set", {{"id", id}, {"text", "x"}}},
      {"schedule_message", {{"id", id}, {"body", "x"}, {"sendAt", kStart + 100}}},
      {"scheduled_list", Json::object()},
      {"scheduled_cancel", {{"id", id}}},
      {"star_message", {{"id", id}, {"message", id}, {"on", true}}},
      {"starred_list", Json::object()},
      {"files_list", {{"conversation", nullptr}}},
      {"usage_stats", {{"offsetMinutes", 0}}},
      {"export_conversation", {{"id", id}, {"name", "chat"}, {"authors", Json::object()}}},
  };
}

// Polls in real time, not on the manual clock: 4,000 pauses of 5 ms give the other threads at
// least 20 s. The condition runs on the calling thread and is tried once more after the last
// pause.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 4000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// n counts copies, not bytes: 4,000 copies of "é" are 4,000 characters but 8,000 bytes in UTF-8.
// The length tests rely on that difference to show that limits count characters.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// The scheduled sender of one client, as the setup step spawns it, but with an end: it is
// cancelled and waited for before its client goes.
class Sender {
 public:
  // The task gets a strand of its own, so that its cancellation can be emitted in the same
  // sequence as its steps.
  explicit Sender(Client& c) : strand_(asio::make_strand(ClientTest::runtime().executor())) {
    // The completion handler captures this and the slot belongs to cancel_, so the object must
    // neither move nor go away while the task runs. The handler fulfils the promise however the
    // task ends.
    asio::co_spawn(strand_, extras::scheduled_messages_task(c.app(), c.core()),
                   asio::bind_cancellation_slot(cancel_.slot(), [this](std::exception_ptr) { ended_.set_value(); }));
  }
  ~Sender() {
    // A cancellation signal may not be emitted while its coroutine is running on another thread;
    // posting to the strand puts the emit between two of its steps.
    asio::post(strand_, [this] { cancel_.emit(asio::cancellation_type::terminal); });
    // Blocks until the completion handler has run. Without the wait the task could still use the
    // client, the signal or the promise after they were destroyed.
    ended_.get_future().wait();
  }

 private:
  asio::strand<asio::any_io_executor> strand_;
  asio::cancellation_signal cancel_;
  std::promise<void> ended_;
};

// Gives the delivery tests one manual clock with timers tied to it, and owns the senders. Several
// helpers use ASSERT in a void function: a failure there leaves the helper, not the test that
// called it.
class LocalData : public DeliveryTest {
 public:
  // The senders go first: each holds references to a client's app and core, so it has to end
  // before the base class tears its part down.
  void TearDown() override {
    senders_.clear();
    DeliveryTest::TearDown();
  }

  // Declared before the timers, which keep its address, so it is built first and destroyed last.
  ManualClock clock{kStart};
  core::ManualTimers timers{&clock};
  // The options carry plain pointers to fixture members. A client restarted with timed() therefore
  // resumes on the same clock, at the time already reached, rather than at kStart.
  Core::Options timed() {
    Core::Options o;
    o.clock = &clock;
    o.timers = &timers;
    return o;
  }

  struct Direct {
    Client* alice;
    Client* bob;
    std::string id;
  };
  // Alice (on the manual clock and timers) and Bob in a direct conversation that Bob accepted.
  Direct direct() {
    // Alice alone gets the manual clock; Bob runs on the default options, so advancing time does
    // not move his.
    Client& alice = registered("alice", timed());
    Client& bob = registered("bob");
    Direct d{&alice, &bob, call(alice, "start_conversation", {{"identifier", username_of(bob)}}).get<std::string>()};
    // Bob has to sync before he can accept, since the conversation was started on Alice's side.
    // The two calls after that empty his inbox and her event queue, so that a test counts only
    // what it causes itself.
    call(bob, "sync_messages");
    call(bob, "accept_conversation", {{"id", d.id}});
    texts_from_inbox(bob);
    alice.app().take();
    return d;
  }

  // Held through unique_ptr because the vector may reallocate, while the address of a Sender has
  // to stay fixed for its completion handler.
  Sender& start_sender(Client& c) { return *senders_.emplace_back(std::make_unique<Sender>(c)); }
  void stop_senders() { senders_.clear(); }
  // The sender asleep, then one pause of manual time and the round that follows, until it sleeps
  // again.
  void round() {
    // Wait for the sleeper before advancing: time moved while the sender is still working would
    // wake nobody, and the round would be lost. The exact count of 1 also means that only one
    // sender may be asleep on these timers.
    ASSERT_TRUE(eventually([&] { return timers.sleeping() == 1; }));
    timers.advance(extras::kSchedulerPeriod);
    // This cannot be satisfied by the old sleep, because advance() has already released the
    // sleeper when it returns; a count of 1 means that the round is over and the next pause has
    // begun.
    ASSERT_TRUE(eventually([&] { return timers.sleeping() == 1; }));
  }

  // For commands expected to succeed. A refusal is recorded as a failure, but the value is still
  // returned, so the test goes on; use invoke() directly to examine a refusal.
  static Json call(Client& c, const std::string& command, Json args = Json::object()) {
    auto r = c.invoke(command, std::move(args));
    EXPECT_TRUE(r.ok) << command << ": " << r.value;
    return r.value;
  }
  // Returns the whole answer, not just the value, because callers check refusals as well as the
  // returned list.
  static Answer schedule(Client& c, const std::string& id, const std::string& body, std::int64_t at) {
    return c.invoke("schedule_message", {{"id", id}, {"body", body}, {"sendAt", at}});
  }
  // Changes the client's local store (loaded for its account first).
  static void seed(Client& c, const std::function<void(core::Store&)>& change) {
    // Holds the lock on the local state for the whole change, so no command can see it half done.
    // If something else holds the lock, the helper fails at once and the change does not run. It
    // does not save: a test that needs the change after a restart calls save_local_state itself.
    // Reading through it works too, as the draft helper does.
    auto held = c.core().local_state.try_lock();
    ASSERT_TRUE(held);
    core::Store scratch;
    auto store = c.core().account_store(**held, c.account_id(), scratch);
    ASSERT_TRUE(store);
    change(**store);
  }
  // take() empties the queue, so each call reports only the events since the last one, and events
  // of other names are lost with it. The payload is the conversation's id, one event for each
  // scheduled message that was settled.
  static std::vector<std::string> scheduled_events(Client& c) {
    std::vector<std::string> out;
    for (auto& e : c.app().take())
      if (e.name == "scheduled") out.push_back(e.payload.get<std::string>());
    return out;
  }
  std::filesystem::path store_file(Client& c) { return c.data_dir() / ("messages-" + c.account_id() + ".bin"); }
  // Reads in binary so that comparisons are exact. A file that cannot be opened reads as an empty
  // string.
  static std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The message ids of a list of hits, in reply order.
  static std::vector<std::string> ids_of(const Json& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h["message"]["id"]);
    return out;
  }

 private:
  std::vector<std::unique_ptr<Sender>> senders_;
};

// --- drafts -----------------------------------------------------------------------------------

TEST_F(LocalData, DraftsAreKeptCutAndClearedBySendingOrScheduling) {
  auto d = direct();
  Client& alice = *d.alice;
  // Null stands for "no draft", which keeps it distinct from a draft whose text is empty.
  auto draft = [&](Client& c) {
    Json out = nullptr;
    seed(c, [&](core::Store& store) {
      if (auto it = store.drafts.find(*Uuid::parse(d.id)); it != store.drafts.end()) out = it->second;
    });
    return out;
  };
  // Two spaces and 4,098 letters make 4,100 characters. The cut to 4,000 leaves the two spaces and
  // 3,998 letters; a cut at 4,000 bytes would leave about half as many letters.
  const std::string long_text = "  " + repeat("é", 4098);
  call(alice, "draft_set", {{"id", d.id}, {"text", long_text}});
  EXPECT_EQ(draft(alice), "  " + repeat("é", 3998)) << "the first 4,000 characters, leading spaces included";
  // Text made only of white space counts as no draft and removes the one kept before.
  call(alice, "draft_set", {{"id", d.id}, {"text", " \n\t \r\n "}});
  EXPECT_EQ(draft(alice), nullptr);

  call(alice, "draft_set", {{"id", d.id}, {"text", " à suivre\n"}});
  // The old reference is not used after this point. The restarted client has to find the draft in
  // its file, and auth_state comes first so that the account is back before the store is read.
  Client& again = restart(alice, timed());
  call(again, "auth_state");
  EXPECT_EQ(draft(again), " à suivre\n") << "kept across a restart, as given";

  ASSERT_TRUE(again.invoke("send_message", {{"id", d.id}, {"body", "envoyé"}}).ok);
  EXPECT_EQ(draft(again), nullptr);
  call(again, "draft_set", {{"id", d.id}, {"text", "programmé"}});
  ASSERT_TRUE(schedule(again, d.id, "plus tard", kStart + 60).ok);
  EXPECT_EQ(draft(again), nullptr);

  // Clearing writes the store only when a draft went.
  const auto file = store_file(again);
  const std::string before = file_bytes(file);
  // Scheduling has just removed the draft, so this call finds none. The file is compared byte for
  // byte to show that it was left alone; the second half repeats the call with a draft present and
  // expects a change.
  core::block_on(runtime(), again.core().clear_draft(*Uuid::parse(d.id)));
  EXPECT_EQ(file_bytes(file), before) << "nothing to clear, nothing written";
  call(again, "draft_set", {{"id", d.id}, {"text", "x"}});
  const std::string with_draft = file_bytes(file);
  core::block_on(runtime(), again.core().clear_draft(*Uuid::parse(d.id)));
  EXPECT_NE(file_bytes(file), with_draft);
}

// --- scheduling -------------------------------------------------------------------------------

TEST_F(LocalData, ScheduledMessagesKeepTheirLimits) {
  Client& alice = registered("alice", timed());
  const std::string c1 = nth(1).to_string();
  struct Case {
    const char* what;
    std::string body;
    std::int64_t at;
    const char* refusal;  // null: kept
  };
  // The order matters, because accepted entries stay and are counted below. The window runs from
  // 30 s to 366 days ahead, both ends included: 366 × 86,400 = 31,622,400. The body is trimmed
  // before it is measured, so 4,000 letters with four blanks around them pass.
  const std::vector<Case> cases = {
      {"29 s ahead", "a", kStart + 29, "Choisis une date à venir."},
      {"in the past", "a", kStart - 1, "Choisis une date à venir."},
      {"30 s ahead", "trente", kStart + 30, nullptr},
      {"366 days ahead", "loin", kStart + 31'622'400, nullptr},
      {"a second more", "a", kStart + 31'622'401, "Choisis une date à venir."},
      {"4,000 characters in spaces", " \n" + repeat("é", 4000) + "  ", kStart + 100, nullptr},
      {"4,001 characters", repeat("é", 4001), kStart + 100, "message invalide"},
      {"blank", " \n ", kStart + 100, "message invalide"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = schedule(alice, c1, c.body, c.at);
    if (c.refusal) {
      EXPECT_EQ(r.code(), "invalid_input");
      EXPECT_EQ(r.message(), c.refusal);
    } else {
      EXPECT_TRUE(r.ok) << r.value;
    }
  }
  // The list is sorted by due time, not by the order of the calls: +30 s, +100 s, then 366 days,
  // although the last of these was scheduled second.
  Json list = call(alice, "scheduled_list");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["body"], "trente");
  EXPECT_EQ(list[1]["body"], repeat("é", 4000)) << "kept trimmed";
  EXPECT_EQ(list[2]["body"], "loin") << "soonest first";
  EXPECT_EQ(list[0]["conversation"], c1);
  EXPECT_EQ(list[0]["send_at"], kStart + 30);

  Json last;
  // Starts at 3 because three entries were kept above; 97 more bring the total to 100. Each reply
  // is the full list, so the last one shows all of them.
  for (int i = 3; i < 100; ++i) last = schedule(alice, nth(2).to_string(), "n" + std::to_string(i), kStart + 1000).value;
  ASSERT_EQ(last.size(), 100u);
  // The first conversation holds just three entries, so this refusal shows that the limit of 100
  // is for the account as a whole, not for each conversation.
  auto refused = schedule(alice, c1, "un de trop", kStart + 1000);
  EXPECT_EQ(refused.message(), "Trop de messages programmés.");
  std::set<std::string> ids;
  for (const auto& e : last) {
    const std::string id = e["id"];
    // In the text form of a UUID, index 14 is the version digit: eight digits, a dash, four
    // digits, a dash. A 7 means a time-ordered id.
    EXPECT_EQ(id[14], '7') << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 100u);

  const Json before = call(alice, "scheduled_list");
  EXPECT_EQ(call(alice, "scheduled_cancel", {{"id", nth(9).to_string()}}), before) << "an unknown id changes nothing";
  // Cancelling the entry at index 1 moves the one at index 2 into its place, which shows that
  // exactly the named entry went.
  Json after = call(alice, "scheduled_cancel", {{"id", before[1]["id"]}});
  ASSERT_EQ(after.size(), 99u);
  EXPECT_EQ(after[1], before[2]);
}

TEST_F(LocalData, TheSenderSendsWhenTheTimeHasComeInSchedulingOrder) {
  auto d = direct();
  start_sender(*d.alice);
  ASSERT_TRUE(schedule(*d.alice, d.id, "à l'heure", kStart + 30).ok);
  ASSERT_TRUE(schedule(*d.alice, d.id, "un", kStart + 40).ok);
  // Due at the same second as the one before, so only the order of scheduling can decide which
  // goes first.
  ASSERT_TRUE(schedule(*d.alice, d.id, "deux", kStart + 40).ok);
  // A round is 5 s, so five of them bring the clock to 25 s, five short of the first due time.
  for (int i = 0; i < 5; ++i) round();
  EXPECT_TRUE(texts_from_inbox(*d.bob).empty()) << "25 s: not yet";
  EXPECT_TRUE(scheduled_events(*d.alice).empty());
  // The sixth round lands on 30 s exactly: an entry is due at its own second, not one round later.
  round();
  EXPECT_EQ(texts_from_inbox(*d.bob), (std::vector<std::string>{"à l'heure"}));
  EXPECT_EQ(scheduled_events(*d.alice), (std::vector<std::string>{d.id}));
  EXPECT_EQ(call(*d.alice, "scheduled_list").size(), 2u);
  // Two more rounds reach 40 s, when both remaining entries are due. They leave in the same round
  // but raise one event each, hence the same id twice below.
  round();
  round();
  EXPECT_EQ(texts_from_inbox(*d.bob), (std::vector<std::string>{"un", "deux"}));
  EXPECT_EQ(scheduled_events(*d.alice), (std::vector<std::string>{d.id, d.id}));
  EXPECT_EQ(call(*d.alice, "scheduled_list"), Json::array());
  round();
  EXPECT_TRUE(texts_from_inbox(*d.bob).empty()) << "each goes once";
}

TEST_F(LocalData, NothingGoesOutWhileLockedAndTheDueMessageFollowsTheUnlock) {
  auto d = direct();
  Client& alice = *d.alice;
  const std::string code = "c0de-Secr3t-7781";
  // The lock straight on the store: the command would first ask for the phrase's backup.
  ASSERT_TRUE(alice.store().enable_lock(code, 0));
  // Scheduled before the lock closes, since schedule_message is itself among the commands refused
  // while locked.
  ASSERT_TRUE(schedule(alice, d.id, "après", kStart + 30).ok);
  start_sender(alice);
  ASSERT_TRUE(alice.invoke("lock_now").ok);

  for (const auto& [command, args] : area_commands(d.id)) {
    auto r = alice.invoke(command, args);
    EXPECT_EQ(r.code(), "locked") << command;
    EXPECT_EQ(r.message(), "L'application est verrouillée.") << command;
  }

  // Counted beforehand because the setup has made deliveries of its own; only the difference
  // matters.
  const std::size_t before = requests_to("POST", "/v1/deliver");
  ASSERT_TRUE(eventually([&] { return timers.sleeping() == 1; }));
  // Makes the message long overdue. The sender wakes, finds the store locked and waits on the lock
  // instead of on a timer, which is why the sleeper count drops to zero and the second advance has
  // nobody to wake.
  timers.advance(24h);
  EXPECT_EQ(timers.sleeping(), 0u) << "waiting for the unlock";
  timers.advance(24h);
  EXPECT_EQ(requests_to("POST", "/v1/deliver"), before);

  // Opening the lock releases the sender; auth_state then brings the session back. Both are needed
  // before anything can be delivered.
  ASSERT_TRUE(alice.invoke("lock_open", {{"code", code}}).ok);
  call(alice, "auth_state");
  ASSERT_TRUE(eventually([&] { return timers.sleeping() == 1; }));
  // Reading the events also removes them, so the check inside this branch can only be met by an
  // event from the extra round.
  if (scheduled_events(alice).empty()) {
    // The first round may have met the session before it was back; the next one sends.
    timers.advance(extras::kSchedulerPeriod);
    ASSERT_TRUE(eventually([&] { return timers.sleeping() == 1; }));
    EXPECT_EQ(scheduled_events(alice), (std::vector<std::string>{d.id}));
  }
  EXPECT_EQ(texts_from_inbox(*d.bob), (std::vector<std::string>{"après"}));
}

TEST_F(LocalData, RefusedEntriesAreDroppedAndOthersWaitAcrossARestart) {
  auto d = direct();
  const Uuid conversation = *Uuid::parse(d.id);
  start_sender(*d.alice);
  for (const char* code : {"forbidden", "not_found"}) {
    SCOPED_TRACE(code);
    // Taken from the clock, not from kStart, because the first pass of the loop has already moved
    // time on by 30 s.
    ASSERT_TRUE(schedule(*d.alice, d.id, code, clock.now_unix() + 30).ok);
    // Scripts the service's answer to a delivery. Both refusals are final: the entry leaves the
    // list and its event is still raised, so the interface learns of the change, though Bob
    // receives nothing.
    service().script({{"method", "POST"}, {"path", "/v1/deliver"}, {"status", std::string(code) == "forbidden" ? 403 : 404},
                      {"body", Json{{"code", code}, {"message", "refusé"}}.dump()}});
    for (int i = 0; i < 6; ++i) round();
    EXPECT_EQ(call(*d.alice, "scheduled_list"), Json::array());
    EXPECT_EQ(scheduled_events(*d.alice), (std::vector<std::string>{d.id}));
  }
  EXPECT_TRUE(texts_from_inbox(*d.bob).empty());

  // The service unreachable: the entry stays, in the sealed file too.
  call(*d.alice, "set_disappearing", {{"id", d.id}, {"seconds", 3600}});
  // Clears whatever the change of delay sent to Bob, so that the count of one envelope further
  // down covers the scheduled message alone.
  texts_from_inbox(*d.bob);
  ASSERT_TRUE(schedule(*d.alice, d.id, "plus tard", clock.now_unix() + 30).ok);
  // Here the connection is dropped with no answer. Unlike a refusal, that settles nothing: the
  // entry stays and no event is raised.
  service().script({{"method", "POST"}, {"path", "/v1/deliver"}, {"drop", true}});
  for (int i = 0; i < 6; ++i) round();
  EXPECT_EQ(call(*d.alice, "scheduled_list").size(), 1u);
  EXPECT_TRUE(scheduled_events(*d.alice).empty());
  // The sender refers to the client that is about to be replaced, so it has to end before the
  // restart.
  stop_senders();

  Client& again = restart(*d.alice, timed());
  call(again, "auth_state");
  start_sender(again);
  // One round is enough, since the entry read back from the file has been due since before the
  // restart.
  round();
  // Envelopes, not plain texts, because the expiry delay has to be checked as well as the body.
  auto envelopes = envelopes_from_inbox(*d.bob);
  ASSERT_EQ(envelopes.size(), 1u);
  const auto* text = std::get_if<core::content::Text>(&envelopes[0].content);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->body, "plus tard");
  EXPECT_EQ(text->expires_in, 3600u) << "with the conversation's delay";
  EXPECT_EQ(scheduled_events(again), (std::vector<std::string>{conversation.to_string()}));
  EXPECT_EQ(call(again, "scheduled_list"), Json::array());
}

// --- stars ------------------------------------------------------------------------------------

TEST_F(LocalData, StarsAreOnePerMessageAndListedNewestFirst) {
  auto d = direct();
  Client& alice = *d.alice;
  ASSERT_TRUE(alice.invoke("send_message", {{"id", d.id}, {"body", "à garder"}}).ok);
  const Json page = call(alice, "conversation_messages", {{"id", d.id}});
  const std::string sent = page["messages"].back()["id"];
  // Starred twice on purpose: the second call succeeds too and must not add a second entry to the
  // list.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(call(alice, "star_message", {{"id", d.id}, {"message", sent}, {"on", true}}), nullptr);
  Json starred = call(alice, "starred_list");
  ASSERT_EQ(starred.size(), 1u);
  EXPECT_EQ(starred[0]["conversation_id"], d.id);
  EXPECT_EQ(starred[0]["message"]["body"], "à garder");
  // Unknown conversations and messages change nothing.
  call(alice, "star_message", {{"id", nth(9).to_string()}, {"message", sent}, {"on", false}});
  call(alice, "star_message", {{"id", d.id}, {"message", nth(9).to_string()}, {"on", false}});
  EXPECT_EQ(call(alice, "starred_list").size(), 1u);
  call(alice, "star_message", {{"id", d.id}, {"message", sent}, {"on", false}});
  EXPECT_EQ(call(alice, "starred_list"), Json::array());

  // 600 starred in two conversations, the same times in each.
  seed(alice, [&](core::Store& store) {
    // Each time from 1000 to 1299 occurs once in each conversation, so ties are everywhere. The
    // cap of 500 keeps 250 from each, messages 299 down to 50, which makes message 50 of the
    // second conversation the last one listed.
    for (std::uint8_t c : {1, 2})
      for (std::uint16_t i = 0; i < 300; ++i) {
        auto m = message(mid(c, i), "p1", 1000 + i);
        m.starred = true;
        store.conversations[mid(c, 0xffff)].messages.push_back(m);
      }
    // The newest message of all, so it would head the list if unstarred messages were let through.
    store.conversations[mid(1, 0xffff)].messages.push_back(message(mid(1, 999), "p1", 5000));  // not starred
  });
  starred = call(alice, "starred_list");
  ASSERT_EQ(starred.size(), 500u);
  auto ids = ids_of(starred);
  EXPECT_EQ(ids[0], mid(1, 299).to_string()) << "the newest, the first conversation visited first";
  EXPECT_EQ(ids[1], mid(2, 299).to_string());
  EXPECT_EQ(ids[2], mid(1, 298).to_string());
  EXPECT_EQ(ids[499], mid(2, 50).to_string()) << "the 500 newest";

  // A starred disappearing message goes with the store's expiry.
  seed(alice, [&](core::Store& store) {
    store.conversations.clear();
    auto m = message(mid(3, 1), "p1", kStart);
    m.starred = true;
    m.expires_at = kStart + 10;
    store.conversations[mid(3, 0xffff)].messages.push_back(m);
  });
  // seed() changes the store in memory; it has to be saved here for the restarted client to find
  // the message in its file.
  ASSERT_TRUE(core::block_on(runtime(), alice.core().save_local_state(alice.account_id())));
  EXPECT_EQ(call(alice, "starred_list").size(), 1u);
  // One second past the expiry at kStart + 10.
  clock.advance_seconds(11);
  Client& later = restart(alice, timed());
  call(later, "auth_state");
  EXPECT_EQ(call(later, "starred_list"), Json::array());
}

// --- files ------------------------------------------------------------------------------------

TEST_F(LocalData, TheFilesListShowsOneOrAllConversationsNewestFirst) {
  Client& alice = registered("alice", timed());
  const Uuid a = mid(1, 0xffff), b = mid(2, 0xffff), big = mid(3, 0xffff);
  seed(alice, [&](core::Store& store) {
    auto& ma = store.conversations[a].messages;
    // The times of the two conversations interleave, so the expected order 35, 30, 20, 10 comes
    // only from a merge across both. The deleted message at 40 and the one without a file at 50
    // would show up ahead of it if they were not filtered out.
    ma.push_back(with_file(message(mid(1, 1), "p1", 10), 11));
    ma.push_back(with_file(message(mid(1, 2), "p1", 30), 12));
    auto gone = with_file(message(mid(1, 3), "p1", 40), 13);
    gone.deleted = true;
    ma.push_back(gone);
    ma.push_back(message(mid(1, 4), "p1", 50));  // no file
    auto& mb = store.conversations[b].messages;
    mb.push_back(with_file(message(mid(2, 1), "p1", 20), 14, "photo.png"));
    mb.push_back(with_file(message(mid(2, 2), "p1", 35), 15));
  });
  Json all = call(alice, "files_list", {{"conversation", nullptr}});
  EXPECT_EQ(ids_of(all), (std::vector<std::string>{mid(2, 2).to_string(), mid(1, 2).to_string(), mid(2, 1).to_string(),
                                                   mid(1, 1).to_string()}));
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[2]["conversation_id"], b.to_string());
  EXPECT_EQ(all[2]["message"]["attachment"]["name"], "photo.png");
  EXPECT_EQ(all[2]["message"]["attachment"]["size"], 14);
  EXPECT_EQ(all[2]["message"]["attachment"]["kind"], "file");
  EXPECT_EQ(ids_of(call(alice, "files_list", {{"conversation", a.to_string()}})),
            (std::vector<std::string>{mid(1, 2).to_string(), mid(1, 1).to_string()}));
  EXPECT_EQ(call(alice, "files_list", {{"conversation", nth(9).to_string()}}), Json::array());
  EXPECT_EQ(call(alice, "files_list"), all) << "no conversation is all of them";

  seed(alice, [&](core::Store& store) {
    // Times run from 100 to 799. The 500 newest are 300 to 799, which are the two ends checked
    // below.
    for (std::uint16_t i = 0; i < 700; ++i) store.conversations[big].messages.push_back(with_file(message(mid(3, i), "p1", 100 + i), i));
  });
  Json many = call(alice, "files_list", {{"conversation", big.to_string()}});
  ASSERT_EQ(many.size(), 500u);
  EXPECT_EQ(many.front()["message"]["sent_at"], 799);
  EXPECT_EQ(many.back()["message"]["sent_at"], 300);
}

// --- usage ------------------------------------------------------------------------------------

TEST_F(LocalData, UsageFiguresCountTheLocalStoreInLocalTime) {
  Client& alice = registered("alice", timed());
  const std::string me = alice.account_id();
  constexpr std::int64_t kOffset = 840 * 60;
  // The number of the local day since the epoch: the offset is added before dividing, so days
  // change at local midnight. Here it gives 20833.
  const std::int64_t today = (kStart + kOffset) / 86'400;
  // The window is 30 days with today included, hence 29 days back.
  const std::int64_t first = today - 29;
  // Turns a local day and second into the UTC time to store: 23:30 at +14 h is stored as 09:30 UTC
  // of the same day number.
  auto at = [&](std::int64_t day, std::int64_t second_of_day) { return day * 86'400 + second_of_day - kOffset; };
  const Uuid a = mid(1, 0xffff), deleted_only = mid(2, 0xffff), c = mid(3, 0xffff);
  seed(alice, [&](core::Store& store) {
    auto& ma = store.conversations[a].messages;
    ma.push_back(message(mid(1, 1), me, at(today, 23 * 3600 + 1800), true));  // 23:30 on the last day
    ma.push_back(message(mid(1, 2), "p1", at(today, 10 * 3600)));
    // Outside the window, so it is missing from "days", but it still counts in "sent", in "hours"
    // at 5 and in the total of 3 for its conversation.
    ma.push_back(message(mid(1, 3), me, at(first - 1, 5 * 3600), true));  // before the window
    // Four deleted messages outnumber any other conversation here, so it would lead "top" if
    // deleted ones were counted.
    for (std::uint16_t i = 0; i < 4; ++i) {
      auto m = message(mid(2, i), me, at(today, 3600), true);
      m.deleted = true;
      store.conversations[deleted_only].messages.push_back(m);
    }
    // Sits on the first second of the window, which shows that this bound is included.
    store.conversations[c].messages.push_back(with_file(message(mid(3, 1), "p2", at(first, 0)), 1234));
  });
  Json hours = Json::array();
  // Only the user's own messages count by hour: the received ones at 10:00 and at midnight leave
  // their slots at zero.
  for (int h = 0; h < 24; ++h) hours.push_back(h == 5 || h == 23 ? 1 : 0);
  // Each day holds a pair, sent then received, and days without messages are absent. "top" pairs a
  // conversation with its number of messages, largest first.
  const Json expected = {{"sent", 2},
                         {"received", 2},
                         {"files", 1},
                         {"file_bytes", 1234},
                         {"days", {{std::to_string(first), {0, 1}}, {std::to_string(today), {1, 1}}}},
                         {"hours", hours},
                         {"top", Json::array({Json::array({a.to_string(), 3}), Json::array({c.to_string(), 1})})}};
  EXPECT_EQ(call(alice, "usage_stats", {{"offsetMinutes", 840}}), expected);
  EXPECT_EQ(call(alice, "usage_stats", {{"offsetMinutes", 2000}}), expected) << "counted as 840";
  // In UTC the 23:30 message is at 09:30 and the window starts later by no day.
  Json utc = call(alice, "usage_stats", {{"offsetMinutes", 0}});
  EXPECT_EQ(utc["hours"][9], 1);
  EXPECT_EQ(utc["sent"], 2);
}

// --- export -----------------------------------------------------------------------------------

class Export : public LocalData {
 public:
  void SetUp() override {
    // The base setup comes first because the paths below are taken from the client's data
    // directory.
    LocalData::SetUp();
    config = client().data_dir().parent_path() / "config";
    downloads = client().data_dir().parent_path() / "Téléchargements";
    std::filesystem::create_directories(config);
    // The XDG user directories file decides where downloads go; pointing it below the test's own
    // directory keeps exports out of the real folder. The downloads folder itself is not created
    // here.
    std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    // An empty optional records that the variable was not set at all.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_config = old;
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so later tests would inherit the changed
    // folder. A variable that was unset before is removed, not left empty.
    if (saved_config) ::setenv("XDG_CONFIG_HOME", saved_config->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    LocalData::TearDown();
  }
  // Returns the path of the written file, or an empty string after recording a failure.
  std::string export_of(Client& c, const Uuid& id, const std::string& name, Json authors = Json::object()) {
    auto r = c.invoke("export_conversation", {{"id", id.to_string()}, {"name", name}, {"authors", authors}});
    EXPECT_TRUE(r.ok) << r.value;
    return r.ok ? r.value.get<std::string>() : std::string();
  }
  std::string in_downloads(const std::string& name) { return (downloads / name).string(); }

  std::filesystem::path config, downloads;
  std::optional<std::string> saved_config;
};

TEST_F(Export, TheFileHoldsTheKeptMessagesUnderAFreeName) {
  Client& alice = registered("alice", timed());
  const std::string me = alice.account_id();
  const Uuid chat = mid(1, 0xffff), fleeting = mid(2, 0xffff);
  core::Poll poll{{"oui", "non"}, false, {{"p2", Bytes{1}}}};
  seed(alice, [&](core::Store& store) {
    auto& m = store.conversations[chat].messages;
    m.push_back(message(mid(1, 1), me, 100, true));
    // The line break and the quotes check that the text is escaped in the JSON.
    m.back().body = "bonjour\n\"toi\"";
    m.back().edited = true;
    m.push_back(with_file(message(mid(1, 2), "p1", 200), 5, "doc.pdf"));
    m.back().body = "";
    m.push_back(message(mid(1, 3), "p2", 300));
    m.back().poll = poll;
    m.push_back(message(mid(1, 4), "p1", 400));
    m.back().deleted = true;
    m.push_back(message(mid(1, 5), "p1", 500));
    // Still an hour from expiring, yet it must be missing from the file: having an expiry at all
    // is what excludes a message, as the second conversation confirms.
    m.back().expires_at = kStart + 3600;
    auto& f = store.conversations[fleeting].messages;
    f.push_back(message(mid(2, 1), "p1", 600));
    f.back().expires_at = kStart + 3600;
  });
  // "p2" is left out of the names on purpose, so its raw id appears as the author in the file.
  const std::string path = export_of(alice, chat, "chat", {{me, "Alice"}, {"p1", "Paul"}});
  EXPECT_EQ(path, in_downloads("chat.json"));
  const std::string written = file_bytes(path);
  // Compared as exact text, because the layout is part of what is checked: two-space indent,
  // message keys in alphabetical order, poll keys as options, multiple, votes, and no line break
  // at the end.
  const std::string expected = std::string("[\n") +
                               "  {\n"
                               "    \"author\": \"Alice\",\n"
                               "    \"date\": 100,\n"
                               "    \"edited\": true,\n"
                               "    \"file\": null,\n"
                               "    \"poll\": null,\n"
                               "    \"text\": \"bonjour\\n\\\"toi\\\"\"\n"
                               "  },\n"
                               "  {\n"
                               "    \"author\": \"Paul\",\n"
                               "    \"date\": 200,\n"
                               "    \"edited\": false,\n"
                               "    \"file\": \"doc.pdf\",\n"
                               "    \"poll\": null,\n"
                               "    \"text\": \"\"\n"
                               "  },\n"
                               "  {\n"
                               "    \"author\": \"p2\",\n"
                               "    \"date\": 300,\n"
                               "    \"edited\": false,\n"
                               "    \"file\": null,\n"
                               "    \"poll\": {\n"
                               "      \"options\": [\n"
                               "        \"oui\",\n"
                               "        \"non\"\n"
                               "      ],\n"
                               "      \"multiple\": false,\n"
                               "      \"votes\": {\n"
                               "        \"p2\": [\n"
                               "          1\n"
                               "        ]\n"
                               "      }\n"
                               "    },\n"
                               "    \"text\": \"m300\"\n"
                               "  }\n"
                               "]";
  EXPECT_EQ(written, expected);
  EXPECT_EQ(export_of(alice, chat, "chat"), in_downloads("chat (2).json"));
  EXPECT_EQ(file_bytes(export_of(alice, fleeting, "court")), "[]") << "only disappearing messages";
  EXPECT_EQ(file_bytes(export_of(alice, nth(9), "rien")), "[]") << "an unknown conversation";
}

TEST_F(Export, ATitleNeverLeavesTheDownloadsFolderNorOverwrites) {
  Client& alice = registered("alice", timed());
  const Uuid id = mid(1, 0xffff);
  struct Case {
    std::string name, file;
  };
  // The order matters: the first three titles all reduce to "x", so each takes the next free
  // number. A title with nothing left becomes "conversation". The long one is cut to 195 letters,
  // which with ".json" makes 200 characters.
  const std::vector<Case> cases = {
      {"../../x", "x.json"}, {"..\\..\\x", "x (2).json"}, {"/etc/x", "x (3).json"}, {"..", "conversation.json"},
      {" .cachée ", "cachée.json"}, {"a:b*c?", "abc.json"}, {repeat("n", 300), repeat("n", 195) + ".json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(export_of(alice, id, c.name), in_downloads(c.file));
  }
  // One entry for each case shows that nothing was overwritten and that no temporary file stayed
  // behind. It has to run before the link below adds an entry.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads), {}), static_cast<long>(cases.size()));

  // A link in the way is neither followed nor replaced.
  const auto outside = downloads.parent_path() / "ailleurs.txt";
  std::ofstream(outside) << "garde";
  // The link already holds the name "lien.json". Writing through it would change the file outside,
  // and replacing it would remove the link; the export has to move on to the next name.
  std::filesystem::create_symlink(outside, downloads / "lien.json");
  EXPECT_EQ(export_of(alice, id, "lien"), in_downloads("lien (2).json"));
  EXPECT_EQ(file_bytes(outside), "garde");
  EXPECT_TRUE(std::filesystem::is_symlink(downloads / "lien.json"));

  // Two exports at once take two names.
  auto first = std::async(std::launch::async, [&] { return export_of(alice, id, "pair"); });
  auto second = std::async(std::launch::async, [&] { return export_of(alice, id, "pair"); });
  // Collected in a set because either thread may win the plain name; what counts is that the two
  // paths differ.
  const std::set<std::string> paths{first.get(), second.get()};
  EXPECT_EQ(paths, (std::set<std::string>{in_downloads("pair.json"), in_downloads("pair (2).json")}));
}

// --- without a session, and sealed ------------------------------------------------------------

TEST_F(Export, SignedOutEveryCommandRefusesAndSealedNothingIsShownOrKept) {
  for (const auto& [command, args] : area_commands(nth(1).to_string())) {
    auto r = client().invoke(command, args);
    EXPECT_EQ(r.code(), "invalid_input") << command;
    EXPECT_EQ(r.message(), "Non connecté.") << command;
  }

  Client& alice = registered("alice", timed());
  const Uuid id = mid(1, 0xffff);
  // The store gets a starred file and a plain message, so an empty answer in the table below
  // cannot come from an empty store.
  seed(alice, [&](core::Store& store) {
    auto m = with_file(message(mid(1, 1), alice.account_id(), 100, true), 7);
    m.starred = true;
    store.conversations[id].messages.push_back(m);
    store.conversations[id].messages.push_back(message(mid(1, 2), "p1", 200));
  });
  ASSERT_TRUE(alice.store().enable_lock("123456", 0));
  const std::string c = id.to_string();
  Json zero_hours = Json::array();
  for (int h = 0; h < 24; ++h) zero_hours.push_back(0);
  struct Case {
    std::string command;
    Json args;
    Json sealed;
  };
  const std::vector<Case> cases = {
      {"starred_list", Json::object(), Json::array()},
      {"files_list", {{"conversation", nullptr}}, Json::array()},
      {"scheduled_list", Json::object(), Json::array()},
      {"usage_stats", {{"offsetMinutes", 0}},
       {{"sent", 0}, {"received", 0}, {"files", 0}, {"file_bytes", 0}, {"days", Json::object()}, {"hours", zero_hours}, {"top", Json::array()}}},
      {"draft_set", {{"id", c}, {"text", "scellé"}}, nullptr},
      {"star_message", {{"id", c}, {"message", mid(1, 2).to_string()}, {"on", true}}, nullptr},
      // Its reply is a second admission, which the sealed store's gate refuses.
      {"schedule_message", {{"id", c}, {"body", "scellé"}, {"sendAt", kStart + 100}},
       {{"code", "locked"}, {"message", "L'application est verrouillée."}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.command);
    // Holding the local state makes the command stop after it was admitted but before it reads the
    // store. That opens the gap this test is about: admitted while open, run while sealed.
    auto held = alice.core().local_state.try_lock();
    ASSERT_TRUE(held);
    auto answering = std::async(std::launch::async, [&] { return alice.invoke(k.command, k.args); });
    // The command must be seen waiting before the store is sealed; sealed any earlier, it would be
    // refused at the door and this path would not be exercised.
    ASSERT_TRUE(eventually([&] { return alice.core().local_state.waiting() == 1; })) << "admitted, waiting";
    alice.store().lock();
    // Released only after the lock, so the command resumes on a sealed store, and before get(),
    // which would otherwise wait for a command that cannot proceed.
    held.reset();
    const Answer answer = answering.get();
    EXPECT_EQ(answer.value, k.sealed);
    // Opened again so that the next command in the table is admitted.
    ASSERT_TRUE(alice.store().unlock("123456"));
  }
  // Open again: the store is as it was.
  EXPECT_EQ(ids_of(call(alice, "starred_list")), (std::vector<std::string>{mid(1, 1).to_string()}));
  // The sealed answers alone do not show that nothing was written, so the writes are checked here:
  // no entry was scheduled, no draft was kept, and the second message, the one the table tried to
  // star, is still unstarred.
  EXPECT_EQ(call(alice, "scheduled_list"), Json::array());
  seed(alice, [&](core::Store& store) {
    EXPECT_TRUE(store.drafts.empty());
    EXPECT_FALSE(store.conversations[id].messages.at(1).starred);
  });
}

}  // namespace
}  // namespace quorvelle::app::testing
