// The typed request against the test service over real HTTP: reply decoding, error bodies,
// what goes on the wire, and network failures.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace quorvelle::core::testing {
namespace {

using Json = nlohmann::json;
using Kind = ClientError::Kind;

// The smallest profile the cases use: two text fields and three nulls. It decodes as
// PublicProfile, while "{}" does not, so some of these fields are required.
const std::string kProfile = R"({"account_id":"acct","username":"alice","display_name":null,"bio":null,"status_text":null})";

class TypedRequest : public ServiceTest {};

// What one scripted answer becomes, per reply type.
struct ReplyCase {
  // Shown by SCOPED_TRACE, to tell which row failed.
  std::string name;
  int status;
  std::string body;
  std::string content_type = "application/json";
  // Expected: an error kind with code, message and status, or success with/without a reply.
  std::optional<Kind> error;
  // Compared when an error is expected; success rows leave both empty.
  std::string code, message;
  // Tells a decoded reply from a success without a body: a 200 with "null" has a reply for
  // NoPayload, an empty 200 has none.
  bool has_reply = false;
};

// Scripts one answer for "/v1/probe", requests it as Reply and compares the outcome with the row.
// It returns void because the ASSERT macros return from the enclosing function; a failed row
// therefore ends this call, and the caller's loop goes on to the next one.
template <class Reply>
void check(TypedRequest& t, const ReplyCase& c) {
  SCOPED_TRACE(c.name);
  t.service().script({{"path", "/v1/probe"}, {"status", c.status}, {"body", c.body}, {"content_type", c.content_type}});
  auto r = t.run(t.api().request<Reply>(HttpMethod::get, "/v1/probe"));
  if (c.error) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), *c.error);
    EXPECT_EQ(r.error().code(), c.code);
    EXPECT_EQ(r.error().message(), c.message);
    // The status is compared for server errors alone; a protocol error comes from a 2xx answer
    // whose body did not decode.
    if (*c.error == Kind::server) {
      EXPECT_EQ(r.error().status(), c.status);
    }
  } else {
    ASSERT_TRUE(r.has_value()) << r.error().code() << " " << r.error().message();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->reply.has_value(), c.has_reply);
  }
}

// The status picks the path first: 200 to 299 decodes the body as the reply type, anything else
// reads it as an error body.
TEST_F(TypedRequest, RecordReplies) {
  const std::string protocol = "réponse inattendue du serveur";
  // Examples of the limits: 299 with a profile succeeds, while 300 with the same body is a server
  // error, "unknown" with "erreur 300". An error body needs both code and message, so {"code":"x"}
  // also falls back to "unknown". Unknown extra fields are ignored, and the array form
  // ["c","m",null] is read by position. Blanks around a record are accepted, other trailing text
  // is not.
  const ReplyCase cases[] = {
      {"record", 200, kProfile, "application/json", std::nullopt, "", "", true},
      {"blanks around", 201, " \r\n\t" + kProfile + "\n ", "application/json", std::nullopt, "", "", true},
      {"299 is success", 299, kProfile, "application/json", std::nullopt, "", "", true},
      {"empty 200", 200, "", "application/json", std::nullopt, "", "", false},
      {"204", 204, "", "", std::nullopt, "", "", false},
      {"trailing text", 200, kProfile + " x", "application/json", Kind::protocol, "protocol", protocol},
      {"not json", 200, "<html>", "text/html", Kind::protocol, "protocol", protocol},
      {"wrong shape", 200, "{}", "application/json", Kind::protocol, "protocol", protocol},
      {"error body in a 2xx is a reply", 200, R"({"code":"x","message":"y"})", "application/json", Kind::protocol,
       "protocol", protocol},
      {"error body", 404, R"({"code":"not_found","message":"Introuvable.","request_id":"r-1"})", "application/json",
       Kind::server, "not_found", "Introuvable."},
      {"invented code", 409, R"({"code":"conflit_maison","message":"Déjà pris.","extra":1})", "application/json",
       Kind::server, "conflit_maison", "Déjà pris."},
      {"html 502", 502, "<html>Bad Gateway</html>", "text/html", Kind::server, "unknown", "erreur 502"},
      {"empty 500", 500, "", "application/json", Kind::server, "unknown", "erreur 500"},
      {"no message", 500, R"({"code":"x"})", "application/json", Kind::server, "unknown", "erreur 500"},
      {"array form", 400, R"(["c","m",null])", "application/json", Kind::server, "c", "m"},
      {"300 takes the error path", 300, kProfile, "application/json", Kind::server, "unknown", "erreur 300"},
      {"401 is only an error here", 401, R"({"code":"unauthorized","message":"Session expirée."})",
       "application/json", Kind::server, "unauthorized", "Session expirée."},
  };
  for (const auto& c : cases) check<PublicProfile>(*this, c);
  // A user that needs the reply reports an empty one as a protocol error.
  service().script({{"path", "/v1/probe"}, {"status", 200}, {"body", ""}});
  // The request alone counts an empty 200 as success without a reply; required_reply turns that
  // into an error.
  auto needed = required_reply(run(api().request<PublicProfile>(HttpMethod::get, "/v1/probe")));
  ASSERT_FALSE(needed.has_value());
  EXPECT_EQ(needed.error().kind(), Kind::protocol);
}

// NoPayload accepts null and nothing else as a body, json::Value takes any shape, and a typed list
// is checked element by element.
TEST_F(TypedRequest, RepliesWithoutPayloadAndUntypedValues) {
  // "{}" and "false" are valid JSON but still protocol errors: a reply type without payload does
  // not mean that the body goes unread.
  const ReplyCase no_payload[] = {
      {"null", 200, "null", "application/json", std::nullopt, "", "", true},
      {"null with blanks", 200, " \n null \r\n", "application/json", std::nullopt, "", "", true},
      {"empty", 200, "", "application/json", std::nullopt, "", "", false},
      {"204", 204, "", "", std::nullopt, "", "", false},
      {"empty object", 200, "{}", "application/json", Kind::protocol, "protocol", "réponse inattendue du serveur"},
      {"false", 200, "false", "application/json", Kind::protocol, "protocol", "réponse inattendue du serveur"},
  };
  for (const auto& c : no_payload) check<NoPayload>(*this, c);
  service().script({{"path", "/v1/probe"}, {"body", R"({"any":[1,"two",null]})"}});
  auto value = run(api().request<json::Value>(HttpMethod::get, "/v1/probe"));
  ASSERT_TRUE(value && value->reply);
  EXPECT_EQ((*value->reply)["any"][1], "two");
  // The first element is a well-formed UUID and the second is not; one bad element fails the whole
  // list, with no partial result.
  service().script({{"path", "/v1/probe"}, {"body", R"(["0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","nope"])"}});
  auto ids = run(api().request<std::vector<Uuid>>(HttpMethod::get, "/v1/probe"));
  ASSERT_FALSE(ids.has_value());
  EXPECT_EQ(ids.error().kind(), Kind::protocol);
}

// Compares what the service received for a PUT with body and token against a POST and a DELETE
// with neither.
TEST_F(TypedRequest, HeadersAndBodyOnTheWire) {
  service().script(Json::array({{{"path", "/v1/a"}, {"status", 204}}, {{"path", "/v1/b"}, {"status", 204}},
                                {{"path", "/v1/c"}, {"status", 204}}}));
  // ErrorBody serves here as a record to encode. The accented letter must stay as UTF-8, the quote
  // and newline must be escaped, and the empty optional must be written as null, not left out.
  ErrorBody body{"c\u00e9", "m\"\n", std::nullopt};
  ASSERT_TRUE(run(api().request<NoPayload>(HttpMethod::put, "/v1/a", body, "tok-1")));
  ASSERT_TRUE(run(api().request<NoPayload>(HttpMethod::post, "/v1/b")));
  ASSERT_TRUE(run(api().request<NoPayload>(HttpMethod::delete_, "/v1/c")));
  auto log = service().requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["method"], "PUT");
  EXPECT_EQ(log[0]["authorization"], "Bearer tok-1");
  EXPECT_EQ(log[0]["content_type"], "application/json");
  EXPECT_EQ(log[0]["body"], "{\"code\":\"c\u00e9\",\"message\":\"m\\\"\\n\",\"request_id\":null}");
  EXPECT_EQ(log[0]["user_agent"], "Quorvelle");
  // No bearer, no authorization header; no body, no content type.
  EXPECT_EQ(log[1]["method"], "POST");
  // The log shows a missing authorization as an empty string, but a missing content type as null.
  EXPECT_EQ(log[1]["authorization"], "");
  EXPECT_EQ(log[1]["content_type"], nullptr);
  // A POST without a body still announces its length as zero.
  EXPECT_EQ(log[1]["content_length"], "0");
  EXPECT_EQ(log[1]["body"], "");
  EXPECT_EQ(log[2]["method"], "DELETE");
  EXPECT_EQ(log[2]["content_type"], nullptr);
}

// Targets must reach the service character for character, with neither the query nor the
// percent-encoding rewritten on the way.
TEST_F(TypedRequest, PathsAndQueriesReachTheServiceExactlyAsBuilt) {
  // The path in the base URL is dropped: requests arrive as "/v1/..." without "/api/ignored".
  auto with_path = make_client({}, service().base_url() + "/api/ignored/");
  for (std::string target : std::vector<std::string>{"/v1/channels/c1/messages?before=0190a1b2", "/v1/users/" + encode_path_segment("..") + "/keys",
                             "/v1/invites/" + encode_path_segment("a b/é")}) {
    // Scripts are matched without the query. With no '?', find returns npos and substr keeps the
    // whole target.
    std::string path = target.substr(0, target.find('?'));
    service().script({{"path", path}, {"status", 204}});
    ASSERT_TRUE(run(with_path->request<NoPayload>(HttpMethod::get, target)));
    auto log = service().requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["target"], target);
  }
  // The log was not cleared in the loop, so index 1 is the second target. Left as plain "..", the
  // segment could be resolved away as a step up to the parent path.
  EXPECT_EQ(service().requests()[1]["target"], "/v1/users/%2E%2E/keys");
}

// Refused connection, time-out, dropped connection and unsendable header all give the same code
// and message; what differs goes into detail.
TEST_F(TypedRequest, NetworkFailuresAreNetworkErrors) {
  auto expect_network = [](const ClientResult<ApiReply<NoPayload>>& r) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "network");
    EXPECT_EQ(r.error().message(), "serveur injoignable");
    EXPECT_FALSE(r.error().detail().empty());
  };
  // Nothing listens.
  auto refused = make_client({}, "http://127.0.0.1:" + std::to_string(testsupport::unused_port()));
  expect_network(run(refused->request<NoPayload>(HttpMethod::get, "/v1/app")));
  // The service takes longer than the (shortened) total time-out.
  ApiClientOptions quick;
  // The limit is 300 ms against an answer due after 3000 ms. Finishing in under 2 s shows that the
  // time-out ended the call, not the answer.
  quick.request_timeout = std::chrono::milliseconds(300);
  auto impatient = make_client(quick);
  service().script({{"path", "/v1/slow"}, {"delay_ms", 3000}, {"status", 204}});
  auto started = std::chrono::steady_clock::now();
  expect_network(run(impatient->request<NoPayload>(HttpMethod::get, "/v1/slow")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  // The connection is dropped without an answer.
  service().script({{"path", "/v1/drop"}, {"drop", true}});
  expect_network(run(api().request<NoPayload>(HttpMethod::get, "/v1/drop")));
  // A token that is no header value never leaves.
  service().clear_requests();
  // A carriage return and line feed would end the header line and let the rest pass as a header of
  // its own. The log was cleared just before, so its being empty proves that nothing was sent.
  expect_network(run(api().request<NoPayload>(HttpMethod::get, "/v1/app", std::string_view("a\r\nX-Evil: 1"))));
  EXPECT_TRUE(service().requests().empty());
}

// Starts 40 requests on one client before waiting for any of them, so they overlap.
TEST_F(TypedRequest, ManyConcurrentRequestsShareTheClient) {
  std::vector<std::future<ClientResult<ApiReply<json::Value>>>> all;
  for (int i = 0; i < 40; ++i)
    all.push_back(boost::asio::co_spawn(runtime().executor(), api().request<json::Value>(HttpMethod::get, "/v1/app"),
                                        boost::asio::use_future));
  // get waits for its request and rethrows an exception that escaped the coroutine.
  for (auto& f : all) {
    auto r = f.get();
    ASSERT_TRUE(r && r->reply);
    EXPECT_TRUE(r->reply->contains("settings"));
  }
}

// Cancellation emitted from outside must end a request in progress promptly and leave the client
// usable.
TEST_F(TypedRequest, CancellingTheCallerAbandonsTheTransfer) {
  service().script({{"path", "/v1/slow"}, {"delay_ms", 1500}, {"status", 204}});
  // The signal and the promise are used by reference from the runtime, so this function must not
  // return before the coroutine has set the outcome; the wait on the future ensures that.
  boost::asio::cancellation_signal cancel;
  std::promise<std::string> outcome;
  boost::asio::co_spawn(
      boost::asio::make_strand(runtime().executor()),
      [&]() -> Task<void> {
        try {
          // Cancellation leaves this call as an exception, not as an error in the result, hence
          // the catch below.
          co_await api().request<NoPayload>(HttpMethod::get, "/v1/slow");
          outcome.set_value("finished");
        } catch (const boost::system::system_error& e) {
          outcome.set_value(e.code() == boost::asio::error::operation_aborted ? "aborted" : "other");
        }
      },
      boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::detached));
  // Cancel once the request has reached the service.
  for (int i = 0; i < 200 && service().requests_to("GET", "/v1/slow").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The wait above lasts about a second at most, less than the 1500 ms delay, so the answer is
  // still pending here. The clock starts after it and measures the cancellation alone.
  auto started = std::chrono::steady_clock::now();
  // Posted so that the signal is emitted from the runtime and not from the test thread.
  boost::asio::post(runtime().executor(), [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
  auto f = outcome.get_future();
  EXPECT_EQ(f.get(), "aborted");
  // When the request is seen quickly, its answer is still some 1500 ms away, so ending within 1000
  // ms means the transfer was abandoned and not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
  // The client still works afterwards.
  EXPECT_TRUE(run(api().request<json::Value>(HttpMethod::get, "/v1/app")));
}

}  // namespace
}  // namespace quorvelle::core::testing
