/*
 * Exercises the command bridge from invocation to reply: name lookup, argument checks against the
 * command's declaration, the handler's run, and the conversion of its outcome into one Reply.
 * Tests register managed values and handlers, then invoke a command with a resolver that collects
 * what comes back. Asynchronous handlers make progress only while the io_context runs, so the
 * fixture's call helpers invoke first and run it afterwards. Synchronous ones are invoked without
 * running it, which shows that they answer on the spot.
 */
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/bridge.hpp"

namespace quorvelle::app {
namespace {

namespace asio = boost::asio;

struct Probe {
  std::string text;
};
// Because text is required, an empty object fails with "missing field `text`", which ArgumentKinds
// relies on.
QV_RECORD(Probe, req("text", &Self::text))

// The bridge never looks inside the managed state; commands under test do not touch it either.
Core& placeholder_core() {
  alignas(64) static std::byte storage[64];
  return *reinterpret_cast<Core*>(storage);
}

// Holds one bridge on one io_context. The bridge is declared after the context because it is built
// from the context's executor. The collected replies live here too, so a call should be answered
// before the test ends.
class BridgeTest : public ::testing::Test {
 protected:
  asio::io_context io;
  Bridge bridge{io.get_executor()};
  std::vector<Reply> replies;

  Resolver collect() {
    // Appends instead of overwriting, so a call that is answered twice leaves two entries and
    // fails the size check.
    return [this](Reply r) { replies.push_back(std::move(r)); };
  }

  // Invokes and runs the runtime until the call is answered.
  std::optional<Reply> call(std::string name, json::Value args, Headers headers = {}) {
    replies.clear();
    InvokeRequest req{std::move(name), std::move(args), std::move(headers)};
    // An empty result means that the bridge refused the name; a failure inside a known command
    // comes back as a Reply instead.
    if (!bridge.invoke(std::move(req), collect())) return std::nullopt;
    // A context that ran out of work stays stopped, and run would return at once on the second
    // call of a test without this.
    io.restart();
    io.run();
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? std::nullopt : std::optional<Reply>(replies.back());
  }

  // Same steps as call, but the payload is raw bytes, as for an upload.
  std::optional<Reply> call_raw(std::string name, Bytes body, Headers headers = {}) {
    replies.clear();
    InvokeRequest req{std::move(name), std::move(body), std::move(headers)};
    if (!bridge.invoke(std::move(req), collect())) return std::nullopt;
    io.restart();
    io.run();
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? std::nullopt : std::optional<Reply>(replies.back());
  }
};

// Echoes the arguments it received as one JSON text, so tests see exactly what was read.
asio::awaitable<Outcome> echo_send_message(Call& c) {
  json::Value out;
  out["id"] = c.arg<Uuid>("id").to_string();
  out["body"] = c.arg<std::string>("body");
  // A missing optional key gives an empty optional, which the echo writes as null so that the test
  // can see it.
  auto reply = c.opt<Uuid>("replyTo");
  out["replyTo"] = reply ? json::Value(reply->to_string()) : json::Value(nullptr);
  auto fwd = c.opt<bool>("forwarded");
  out["forwarded"] = fwd ? json::Value(*fwd) : json::Value(nullptr);
  co_return JsonReply{out.dump()};
}

TEST_F(BridgeTest, NamesMatchExactly) {
  bridge.manage(placeholder_core());
  bridge.route("send_message", AsyncHandler(echo_send_message));
  auto args = json::Value::parse(R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","body":"salut"})");
  // Near misses: wrong case, trailing space, one letter short, empty, and a trailing NUL. The last
  // needs the explicit length 13 (12 letters and the NUL), since a string built from the bare
  // literal would stop at the NUL and equal the right name.
  for (std::string wrong : {std::string("Send_message"), std::string("send_message "), std::string("send_messag"),
                            std::string(), std::string("send_message\0", 13)}) {
    replies.clear();
    EXPECT_FALSE(bridge.invoke(InvokeRequest{wrong, args, {}}, collect())) << wrong;
    // Runs the context even though the call was refused, so that a reply posted for later would
    // show up.
    io.restart();
    io.run();
    EXPECT_TRUE(replies.empty()) << "an unknown name is never answered by the bridge";
  }
  // A name of the table without a handler is unknown too.
  EXPECT_FALSE(bridge.invoke(InvokeRequest{"edit_message", args, {}}, collect()));
  auto r = call("send_message", args);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Reply::Kind::value);
  // Keys come out in alphabetical order, not in the order the handler sets them.
  EXPECT_EQ(r->json, R"({"body":"salut","forwarded":null,"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","replyTo":null})");
}

TEST_F(BridgeTest, ArgumentKinds) {
  bridge.manage(placeholder_core());
  // Never fails and reads nothing, so a rejection in the table below can only come from the
  // bridge's own checks.
  auto ok = [](Call&) -> asio::awaitable<Outcome> { co_return reply_null(); };
  for (auto name : {"lock_set_minutes", "usage_stats", "invite_create", "vote", "export_conversation",
                    "member_roles_set", "create_poll", "send_message"})
    bridge.route(name, AsyncHandler(ok));
  // A record argument needs a reader supplied with the route; here filter is read as a Probe.
  bridge.route("search_messages", AsyncHandler(ok), {{"filter", read_record_arg<Probe>}});

  struct Case {
    const char* command;
    const char* args;
    bool accepted;
    const char* error_part;  // part of the argument error's text
  };
  const char* id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const std::string base = std::string(R"("id":")") + id + "\"";
  // The numbers sit on the edges of their types: 4294967295 is the largest unsigned 32-bit value
  // and 4294967296 is refused, 2147483648 is one past signed 32 bits, 9223372036854775808 one past
  // signed 64 bits, and 255 and 256 straddle one byte. Null passes for the optional maxUses but
  // fails for the required autoMinutes. Keys are case-sensitive, so autominutes counts as missing,
  // while UUIDs may be upper case and in braces. The export_conversation row fails on app because
  // only core is managed here.
  const Case cases[] = {
      {"lock_set_minutes", R"({"autoMinutes":4294967295})", true, ""},
      {"lock_set_minutes", R"({"autoMinutes":0})", true, ""},
      {"lock_set_minutes", R"({"autoMinutes":-1})", false, "autoMinutes"},
      {"lock_set_minutes", R"({"autoMinutes":1.5})", false, "autoMinutes"},
      {"lock_set_minutes", R"({"autoMinutes":4294967296})", false, "autoMinutes"},
      {"lock_set_minutes", R"({"autoMinutes":"5"})", false, "autoMinutes"},
      {"lock_set_minutes", R"({"autoMinutes":null})", false, "autoMinutes"},
      {"lock_set_minutes", R"({})", false, "missing"},
      {"lock_set_minutes", R"({"autominutes":5})", false, "missing"},
      {"usage_stats", R"({"offsetMinutes":-9223372036854775808})", true, ""},
      {"usage_stats", R"({"offsetMinutes":9223372036854775808})", false, "offsetMinutes"},
      {"invite_create", R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","maxUses":null,"expiresIn":5})", true, ""},
      {"invite_create", R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","maxUses":2147483648})", false, "maxUses"},
      {"invite_create", R"({"id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}"})", true, ""},
      {"invite_create", R"({"id":"67e55044"})", false, "not a valid UUID"},
      {"vote", R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","target":"67e55044-10b1-426f-9247-bb680e5fe0c8","choices":[0,255]})", true, ""},
      {"vote", R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","target":"67e55044-10b1-426f-9247-bb680e5fe0c8","choices":[256]})", false, "choices"},
      {"export_conversation", R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","authors":{"a":"b"}})", false, "app"},
      {"member_roles_set", R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","accountId":"x","roleIds":["67e55044-10b1-426f-9247-bb680e5fe0c8"]})", true, ""},
      {"member_roles_set", R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","accountId":"x","roleIds":["nope"]})", false, "roleIds"},
      {"create_poll", R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","question":"q","options":["a",1],"multiple":false})", false, "options"},
      {"search_messages", R"({"query":"q"})", true, ""},
      {"search_messages", R"({"query":"q","filter":null})", true, ""},
      {"search_messages", R"({"query":"q","filter":{"text":"x"}})", true, ""},
      {"search_messages", R"({"query":"q","filter":{}})", false, "missing field `text`"},
      {"send_message", R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","body":"b","replyTo":null})", true, ""},
      {"send_message", R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","body":"b","replyTo":"x"})", false, "replyTo"},
      {"send_message", R"([1,2])", false, "missing"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, json::Value::parse(c.args));
    // Stops the test if the command was refused, because the reply is dereferenced below.
    ASSERT_TRUE(r) << c.command;
    if (c.accepted) {
      EXPECT_EQ(r->kind, Reply::Kind::value) << c.command << " " << c.args << ": " << r->json;
    } else {
      EXPECT_EQ(r->kind, Reply::Kind::argument_error) << c.command << " " << c.args;
      EXPECT_NE(r->json.find(c.error_part), std::string::npos) << r->json;
      EXPECT_EQ(r->json.front(), '"') << "an argument error is a JSON string";
      EXPECT_NE(r->json.find(c.command), std::string::npos) << "names the command: " << r->json;
    }
  }
}

TEST_F(BridgeTest, ArgumentsReadBeforeTheBodyRuns) {
  bridge.manage(placeholder_core());
  int runs = 0;
  bridge.route("edit_message", AsyncHandler([&](Call&) -> asio::awaitable<Outcome> {
                 ++runs;
                 co_return reply_null();
               }));
  // Both id and target are malformed. Only id, the first to fail, may appear in the error.
  auto r = call("edit_message", json::Value::parse(R"({"id":"not-a-uuid","target":"also-not","body":"x"})"));
  EXPECT_EQ(r->kind, Reply::Kind::argument_error);
  EXPECT_NE(r->json.find("invalid args `id` for command `edit_message`: "), std::string::npos)
      << "the first failing argument is named: " << r->json;
  // The handler counts its runs, so zero proves that a bad argument stops the call before any of
  // the body executes.
  EXPECT_EQ(runs, 0);
}

// The outer form is fixed for every command; the missing-key and raw-bytes texts are too.
TEST_F(BridgeTest, ArgumentErrorWording) {
  bridge.manage(placeholder_core());
  bridge.route("community_detail", AsyncHandler([](Call&) -> asio::awaitable<Outcome> { co_return reply_null(); }));
  struct Case {
    const char* what;
    // The alternative held decides which helper sends the case: bytes go through call_raw, JSON
    // through call.
    std::variant<json::Value, Bytes> payload;
    std::string expected;  // the JSON string
  };
  // A payload that is not an object is reported just like an object without the key, whereas raw
  // bytes have their own text.
  const Case cases[] = {
      {"no key", json::Value::object(),
       R"("invalid args `id` for command `community_detail`: command community_detail missing required key id")"},
      {"not an object", json::Value::array(),
       R"("invalid args `id` for command `community_detail`: command community_detail missing required key id")"},
      {"raw bytes", Bytes{1, 2},
       R"("invalid args `id` for command `community_detail`: command community_detail expected a value for key id but the IPC call used a bytes payload")"},
      {"not a UUID", json::Value::parse(R"({"id":"nope"})"),
       R"("invalid args `id` for command `community_detail`: not a valid UUID")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = std::holds_alternative<Bytes>(c.payload) ? call_raw("community_detail", std::get<Bytes>(c.payload))
                                                      : call("community_detail", std::get<json::Value>(c.payload));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, Reply::Kind::argument_error);
    EXPECT_EQ(r->json, c.expected);
  }
}

TEST_F(BridgeTest, PayloadShapes) {
  bridge.manage(placeholder_core());
  auto ok = [](Call&) -> asio::awaitable<Outcome> { co_return reply_null(); };
  bridge.route("files_list", AsyncHandler(ok));
  bridge.route("conversations_list", AsyncHandler(ok));
  // Raw bytes where JSON is expected fail even when every argument is optional.
  auto raw = call_raw("files_list", Bytes{1, 2, 3});
  EXPECT_EQ(raw->kind, Reply::Kind::argument_error);
  // A JSON payload that is not an object counts as having no keys, which is fine when the
  // arguments are optional. Raw bytes, above, are refused for the same command.
  EXPECT_EQ(call("files_list", json::Value::parse(R"("text")"))->kind, Reply::Kind::value);
  // A command whose only argument is core ignores whatever the payload is.
  EXPECT_EQ(call_raw("conversations_list", Bytes{9})->kind, Reply::Kind::value);
  EXPECT_EQ(call("conversations_list", json::Value(5))->kind, Reply::Kind::value);
}

TEST_F(BridgeTest, ManagedStateMissing) {
  // No manage call comes first: routing works without the value, and its absence is reported when
  // the command is invoked, as an argument error naming core.
  bridge.route("conversations_list",
               AsyncHandler([](Call&) -> asio::awaitable<Outcome> { co_return reply_null(); }));
  auto r = call("conversations_list", json::Value::object());
  EXPECT_EQ(r->kind, Reply::Kind::argument_error);
  EXPECT_NE(r->json.find("core"), std::string::npos);
}

TEST_F(BridgeTest, ErrorsAndRawReplies) {
  bridge.manage(placeholder_core());
  bridge.route("group_image", AsyncHandler([](Call&) -> asio::awaitable<Outcome> {
                 co_return BytesReply{ReplyBytes{0x89, 0x50, 0x4e, 0x47}};
               }));
  // A returned CommandError keeps its code and message in the reply.
  bridge.route("open_link", SyncHandler([](Call&) -> Outcome { return CommandError::invalid_input("Lien refusé."); }));
  // A thrown exception must not leak its text: "broken" is replaced by the generic internal error
  // checked at the end.
  bridge.route("request_attention", SyncHandler([](Call&) -> Outcome { throw std::runtime_error("broken"); }));
  auto img = call("group_image", json::Value::parse(R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})"));
  EXPECT_EQ(img->kind, Reply::Kind::bytes);
  EXPECT_EQ(img->bytes, (ReplyBytes{0x89, 0x50, 0x4e, 0x47}));

  // Synchronous commands answer before invoke returns. open_link needs the shell's handle.
  alignas(64) static std::byte app_storage[64];
  // Registered after the routes and still found, since managed values are looked up at the call.
  bridge.manage(*reinterpret_cast<AppHandle*>(app_storage));
  replies.clear();
  // Invoked directly instead of through call, which would run the context: a reply present now can
  // only have been given inside invoke.
  ASSERT_TRUE(bridge.invoke(InvokeRequest{"open_link", json::Value::parse(R"({"url":"x"})"), {}}, collect()));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, Reply::Kind::error);
  EXPECT_EQ(replies[0].json, R"({"code":"invalid_input","message":"Lien refusé."})");

  replies.clear();
  ASSERT_TRUE(bridge.invoke(InvokeRequest{"request_attention", json::Value::object(), {}}, collect()));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].json, R"({"code":"internal","message":"Erreur interne."})");
}

TEST_F(BridgeTest, EveryCallResolvesOnce) {
  bridge.manage(placeholder_core());
  bridge.route("logout", AsyncHandler([](Call&) -> asio::awaitable<Outcome> {
                 throw std::runtime_error("handler failed");
                 // Never reached, but its co_return makes the lambda a coroutine. Without it the
                 // exception would leave a plain function call instead of a running task.
                 co_return reply_null();
               }));
  auto thrown = call("logout", json::Value::object());
  EXPECT_EQ(thrown->kind, Reply::Kind::error);
  EXPECT_EQ(thrown->json, R"({"code":"internal","message":"Erreur interne."})");

  // A task destroyed before it finishes (the runtime goes away) still answers its call.
  std::vector<Reply> late;
  {
    // At the end of this block the bridge goes first, then the context, which destroys the
    // suspended task. The replies are collected in a vector outside the block so that they outlive
    // both.
    asio::io_context short_lived;
    Bridge b(short_lived.get_executor());
    b.manage(placeholder_core());
    b.route("me", AsyncHandler([](Call&) -> asio::awaitable<Outcome> {
              // An hour is far beyond the 20 ms the context runs, so the task is certain to be
              // suspended here when it is destroyed.
              asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
              co_await t.async_wait(asio::use_awaitable);
              co_return reply_null();
            }));
    ASSERT_TRUE(b.invoke(InvokeRequest{"me", json::Value::object(), {}}, [&](Reply r) { late.push_back(std::move(r)); }));
    short_lived.run_for(std::chrono::milliseconds(20));
    // Nothing has been answered yet, so the single reply found after the block comes from the
    // teardown.
    EXPECT_TRUE(late.empty());
  }
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].kind, Reply::Kind::error);
}

TEST_F(BridgeTest, HeadersCaseInsensitiveAndPrintable) {
  bridge.manage(placeholder_core());
  std::string seen;
  bridge.route("set_profile_image", AsyncHandler([&](Call& c) -> asio::awaitable<Outcome> {
                 auto which = c.header("x-which");
                 seen = which ? std::string(*which) : std::string("(missing)");
                 // Records the upload's size, or ":json" when the call carried no raw body.
                 seen += c.body() ? ":" + std::to_string(c.body()->size()) : ":json";
                 co_return reply_null();
               }));
  // Sent as X-Which and read as x-which. Parentheses make three zero bytes; braces would make one
  // byte of value 3.
  call_raw("set_profile_image", Bytes(3), Headers{{"X-Which", "avatar"}});
  EXPECT_EQ(seen, "avatar:3");
  // A line break makes the whole value unreadable: the header counts as absent and is not cut
  // short at the break.
  call_raw("set_profile_image", Bytes(3), Headers{{"x-which", "ava\ntar"}});
  EXPECT_EQ(seen, "(missing):3");
  // A tab is accepted although it is a control character.
  call_raw("set_profile_image", Bytes(3), Headers{{"x-which", "a\tb"}});
  EXPECT_EQ(seen, "a\tb:3");
  // The bridge lets a JSON payload through to an upload command, so the handler itself has to
  // check that a body is there.
  call("set_profile_image", json::Value::object());
  EXPECT_EQ(seen, "(missing):json");
}

// Mistakes in the wiring show up as std::logic_error at registration, before any call is made. No
// managed value is needed because nothing is invoked.
TEST(BridgeRouting, ProgrammingErrorsAreCaught) {
  asio::io_context io;
  Bridge b(io.get_executor());
  auto ok = [](Call&) -> asio::awaitable<Outcome> { co_return reply_null(); };
  EXPECT_THROW(b.route("no_such_command", AsyncHandler(ok)), std::logic_error);
  EXPECT_THROW(b.route("open_link", AsyncHandler(ok)), std::logic_error);  // open_link is synchronous
  EXPECT_THROW(b.route("search_messages", AsyncHandler(ok)), std::logic_error);  // filter needs a reader
  b.route("me", AsyncHandler(ok));
  // A second handler for a routed command is refused; it does not replace the first.
  EXPECT_THROW(b.route("me", AsyncHandler(ok)), std::logic_error);
}

}  // namespace
}  // namespace quorvelle::app
