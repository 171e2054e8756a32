// Bodies sent while they are still being written, and replies written into a sink as they
// arrive, against the test service: the HTTP client's streamed body and reply sink, and the API
// client's request_streamed_bytes and download_bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "fixture.hpp"
#include "quorvelle/core/api/streamed_bytes.hpp"

namespace quorvelle::core::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using Kind = ClientError::Kind;

std::string pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 17 + i / 4099) & 0xff);
  return s;
}
std::string text_of(const StreamedBytes& s) { return std::string(as_text(s.bytes().first(s.ready()))); }
// Whether what the sink has published is the start of `whole`.
bool holds_prefix(const StreamedBytes& s, std::string_view whole) {
  return s.ready() <= whole.size() && text_of(s) == whole.substr(0, s.ready());
}

// Writes `bytes` into `body` (started with their length) in uneven pieces, with pauses long
// enough that the transfer runs out of bytes and waits, then ends it; `stop_at` ends it short.
void write_slowly(StreamedBytes& body, std::string_view bytes, std::size_t stop_at = std::string_view::npos) {
  static constexpr std::size_t kPieces[] = {1, 4093, 65'537, 300'000, 17, 1 << 20, 123'457};
  const std::size_t until = std::min(stop_at, bytes.size());
  std::this_thread::sleep_for(40ms);  // the request goes out with nothing to send yet
  auto out = body.writable();
  for (std::size_t at = 0, i = 0; at < until; ++i) {
    const std::size_t n = std::min(kPieces[i % std::size(kPieces)], until - at);
    std::memcpy(out.data() + at, bytes.data() + at, n);
    at += n;
    body.publish(at);
    if (i % 2 == 0) std::this_thread::sleep_for(15ms);
  }
  body.end();
}

class StreamedTransfer : public ServiceTest {
 public:
  template <class T>
  std::future<T> spawn(Task<T> task) {
    return asio::co_spawn(runtime().executor(), std::move(task), asio::use_future);
  }
  HttpRequest with_token(HttpRequest r, const SessionTokens& tokens) {
    r.authorization = SecretString("Bearer ");
    r.authorization.append(tokens.access_token.view());
    return r;
  }
  // The stored blob's bytes, read back whole.
  std::string stored(const BufferBytes& reply) {
    auto id = Json::parse(as_text(reply)).at("id").get<std::string>();
    auto back = run(api().request_bytes(HttpMethod::get, "/v1/blobs/" + id));
    EXPECT_TRUE(back.has_value());
    return back ? std::string(as_text(*back)) : std::string();
  }
};

// ---- a streamed body ----

// Published in uneven pieces from another thread, with pauses, the body arrives byte for byte
// with its whole length announced; on a refused first attempt, both attempts send it from its
// first byte (the first while it is still being written).
TEST_F(StreamedTransfer, ABodyWrittenWhileItIsSentArrivesWhole) {
  sign_in();
  const std::string file = pattern(3 * 1024 * 1024 + 11);
  for (bool refused_first : {false, true}) {
    SCOPED_TRACE(refused_first ? "refused first" : "taken at once");
    service().clear_requests();
    if (refused_first) service().script({{"path", "/v1/blobs"}, {"method", "POST"}, {"status", 401}, {"body", "{}"}});
    auto body = std::make_shared<StreamedBytes>(file.size());
    auto sending = spawn(api().request_streamed_bytes(HttpMethod::post, "/v1/blobs?kind=attachment", body));
    std::thread writer([&] { write_slowly(*body, file); });
    // The request cannot end before its body has.
    while (body->ready() < file.size() / 2) std::this_thread::sleep_for(1ms);
    EXPECT_NE(sending.wait_for(0ms), std::future_status::ready);
    writer.join();
    ASSERT_EQ(sending.wait_for(30s), std::future_status::ready);
    auto reply = sending.get();
    ASSERT_TRUE(reply.has_value()) << reply.error().detail();
    EXPECT_TRUE(stored(*reply) == file);
    auto sent = service().requests_to("POST", "/v1/blobs");
    ASSERT_EQ(sent.size(), refused_first ? 2u : 1u);
    for (const auto& s : sent) {
      EXPECT_EQ(s["content_length"], std::to_string(file.size()));
      EXPECT_EQ(s["content_type"], "application/octet-stream");
    }
    EXPECT_EQ(service().requests_to("POST", "/v1/auth/refresh").size(), refused_first ? 1u : 0u);
    // The client keeps no hold on the body once it has answered.
    EXPECT_EQ(body.use_count(), 1);
  }
}

// Bytes that end short of their length fail the transfer: before it starts, while it waits for
// more, or with nothing published at all; the service stores no full body, and the client goes on.
TEST_F(StreamedTransfer, ABodyEndedShortFailsTheTransfer) {
  const auto tokens = sign_in();
  const std::string file = pattern(200'000, 2);
  struct Case {
    const char* name;
    std::size_t published;
    bool ended_before;
  };
  for (const Case& c : {Case{"ended before the request", 70'000, true}, Case{"ended while it waits", 70'000, false},
                        Case{"nothing published", 0, false}}) {
    SCOPED_TRACE(c.name);
    service().clear_requests();
    auto body = std::make_shared<StreamedBytes>(file.size());
    std::memcpy(body->writable().data(), file.data(), c.published);
    body->publish(c.published);
    if (c.ended_before) body->end();
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = service().base_url() + "/v1/blobs?kind=attachment";
    request.streamed_body = body;
    request.content_type = "application/octet-stream";
    auto sending = spawn(api().http().send(with_token(std::move(request), tokens)));
    if (!c.ended_before) {
      EXPECT_EQ(sending.wait_for(100ms), std::future_status::timeout);  // waiting for the rest
      body->end();
    }
    ASSERT_EQ(sending.wait_for(10s), std::future_status::ready);
    auto r = sending.get();
    ASSERT_FALSE(r.has_value()) << r->status;
    EXPECT_EQ(r.error().kind, HttpError::Kind::transfer);
    for (const auto& s : service().requests_to("POST", "/v1/blobs")) {
      EXPECT_TRUE(s["body_hex"].is_null() || s["body_hex"].get<std::string>().size() < 2 * file.size());
    }
    EXPECT_EQ(body.use_count(), 1);
  }
  // The same through the API client: a network error.
  auto body = std::make_shared<StreamedBytes>(10);
  body->publish(0);
  body->end();
  auto r = run(api().request_streamed_bytes(HttpMethod::post, "/v1/blobs?kind=attachment", body));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Kind::network);
  // Nothing is stuck: a whole body goes through next.
  auto whole = std::make_shared<StreamedBytes>(file.size());
  std::memcpy(whole->writable().data(), file.data(), file.size());
  whole->publish(file.size());
  whole->end();
  auto fine = run(api().request_streamed_bytes(HttpMethod::post, "/v1/blobs?kind=attachment", whole));
  ASSERT_TRUE(fine.has_value()) << fine.error().detail();
  EXPECT_TRUE(stored(*fine) == file);
}

TEST_F(StreamedTransfer, MisbuiltBodiesAndSinksAreRefusedBeforeAnyConnection) {
  const auto started = [](std::size_t n) {
    auto s = std::make_shared<StreamedBytes>(n);
    s->publish(n);
    s->end();
    return s;
  };
  struct Case {
    const char* name;
    HttpMethod method;
    bool secret, shared;
    std::shared_ptr<StreamedBytes> streamed, sink;
  };
  const Case cases[] = {
      {"secret and shared", HttpMethod::post, true, true, nullptr, nullptr},
      {"secret and streamed", HttpMethod::post, true, false, started(3), nullptr},
      {"shared and streamed", HttpMethod::put, false, true, started(3), nullptr},
      {"all three", HttpMethod::post, true, true, started(3), nullptr},
      {"streamed, not started", HttpMethod::post, false, false, std::make_shared<StreamedBytes>(), nullptr},
      {"streamed with a GET", HttpMethod::get, false, false, started(3), nullptr},
      {"a sink started already", HttpMethod::get, false, false, nullptr, started(0)},
      {"a sink started already, not ended", HttpMethod::get, false, false, nullptr, std::make_shared<StreamedBytes>(4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.method = c.method;
    request.url = service().base_url() + "/v1/blobs?kind=attachment";
    if (c.secret) request.body = SecretBytes{1, 2, 3};
    if (c.shared) request.shared_body = std::make_shared<const BufferBytes>(BufferBytes{4, 5, 6});
    request.streamed_body = c.streamed;
    request.reply_sink = c.sink;
    auto r = run(api().http().send(std::move(request)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpError::Kind::build);
  }
  EXPECT_TRUE(service().requests().empty());
}

// ---- a reply sink ----

// A reply of a few MiB is written into the sink piece by piece, each piece published as it
// comes: a reader on another thread reads a part of it while the transfer is held at its first
// piece. The response keeps no body.
TEST_F(StreamedTransfer, ALargeReplyIsPublishedIntoTheSinkAsItArrives) {
  const std::string file = pattern(4 * 1024 * 1024 + 5, 3);
  service().publish_release("gros", file);
  auto sink = std::make_shared<StreamedBytes>();
  std::promise<std::size_t> first_seen;
  auto reader = asio::co_spawn(
      runtime().executor(),
      [](std::shared_ptr<StreamedBytes> s, std::promise<std::size_t>* seen) -> Task<std::size_t> {
        co_await s->wait_for(1);
        seen->set_value(s->ready());
        co_await s->wait_for(s->size());
        co_return s->ready();
      }(sink, &first_seen),
      asio::use_future);
  auto first = first_seen.get_future();
  std::size_t arrived = 0, pieces = 0;
  bool in_step = true;
  HttpRequest request;
  request.url = service().release_url("gros");
  request.reply_sink = sink;
  request.on_progress = [&](std::uint16_t status, std::size_t n, std::optional<std::uint64_t> total) {
    arrived += n;
    ++pieces;
    // What has come is what the sink has published, at the announced length.
    in_step = in_step && status == 200 && sink->started() && total == file.size() && sink->size() == file.size() &&
              sink->ready() == arrived;
    if (pieces == 1) (void)first.wait_for(5s);  // the transfer waits here for the reader
  };
  auto r = run(api().http().send(std::move(request)));
  ASSERT_TRUE(r.has_value()) << r.error().detail;
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body.empty());
  EXPECT_TRUE(in_step);
  EXPECT_GE(pieces, 2u);
  ASSERT_EQ(first.wait_for(0ms), std::future_status::ready);
  const std::size_t partial = first.get();
  EXPECT_GT(partial, 0u);
  EXPECT_LT(partial, file.size());
  // The sink is left for the caller to end.
  EXPECT_FALSE(sink->ended());
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(reader.get(), file.size());
  sink->end();
  EXPECT_TRUE(sink->complete());
  EXPECT_TRUE(text_of(*sink) == file);
}

// Any answer but a success of known length keeps its body in the response and leaves the sink
// unstarted.
TEST_F(StreamedTransfer, OtherRepliesKeepTheirBodyAndLeaveTheSinkUnstarted) {
  service().publish_release("morceaux", "sans longueur annoncée", {.chunked = true});
  service().script(Json::array({{{"path", "/v1/releases/panne"}, {"status", 500}, {"body", "panne du serveur"}},
                                {{"path", "/v1/releases/vide"}, {"status", 200}, {"body", ""}},
                                {{"path", "/v1/releases/rien"}, {"status", 204}}}));
  struct Case {
    const char* name;
    std::uint16_t status;
    std::string body;  // empty: not checked beyond being non-empty for an error
  };
  const Case cases[] = {
      {"absent", 404, ""},
      {"panne", 500, "panne du serveur"},
      {"morceaux", 200, "sans longueur annoncée"},
      {"vide", 200, ""},
      {"rien", 204, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<StreamedBytes>();
    HttpRequest request;
    request.url = service().release_url(c.name);
    request.reply_sink = sink;
    auto r = run(api().http().send(std::move(request)));
    ASSERT_TRUE(r.has_value()) << r.error().detail;
    EXPECT_EQ(r->status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(as_text(r->body), c.body);
    }
    if (c.status == 404) {
      EXPECT_FALSE(r->body.empty());
    }
    EXPECT_FALSE(sink->started());
    EXPECT_FALSE(sink->ended());
    EXPECT_EQ(sink.use_count(), 1);
  }
}

// ---- download_bytes ----

TEST_F(StreamedTransfer, ADownloadFillsTheSinkWithOrWithoutALength) {
  sign_in();
  const std::string file = pattern(3 * 1024 * 1024 + 1, 4);
  service().publish_release("annonce", file);
  service().publish_release("morceaux", file, {.chunked = true});
  service().script({{"path", "/v1/blobs/vide"}, {"status", 200}, {"body", ""}});
  const std::pair<std::string, std::string> cases[] = {
      {"/v1/releases/annonce", file}, {"/v1/releases/morceaux", file}, {"/v1/blobs/vide", ""}};
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    auto sink = std::make_shared<StreamedBytes>();
    auto r = run(api().download_bytes(path, sink));
    ASSERT_TRUE(r.has_value()) << r.error().detail();
    ASSERT_TRUE(sink->started());
    EXPECT_EQ(sink->size(), expected.size());
    EXPECT_EQ(sink->ready(), expected.size());
    EXPECT_FALSE(sink->ended());  // the caller ends it
    EXPECT_TRUE(text_of(*sink) == expected);
    EXPECT_EQ(sink.use_count(), 1);
  }
}

// A refused first attempt leaves the sink unstarted; the second, after the refresh, fills it.
TEST_F(StreamedTransfer, ADownloadRefusedOnceIsRefreshedAndWrittenByTheSecondAttempt) {
  sign_in();
  // Sent as JSON text by the script: printable bytes.
  std::string second = pattern(700'000, 5);
  for (char& ch : second) ch = static_cast<char>('a' + static_cast<unsigned char>(ch) % 26);
  service().script(Json::array({{{"path", "/v1/blobs/b1"}, {"status", 401}, {"body", "refusé, à ne pas garder"}},
                                {{"path", "/v1/blobs/b1"}, {"status", 200}, {"body", second}}}));
  auto sink = std::make_shared<StreamedBytes>();
  auto r = run(api().download_bytes("/v1/blobs/b1", sink));
  ASSERT_TRUE(r.has_value()) << r.error().detail();
  EXPECT_EQ(sink->size(), second.size());
  EXPECT_TRUE(text_of(*sink) == second);
  auto sent = service().requests_to("GET", "/v1/blobs/b1");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0]["authorization"], sent[1]["authorization"]);
  EXPECT_EQ(service().requests_to("POST", "/v1/auth/refresh").size(), 1u);
}

TEST_F(StreamedTransfer, ADownloadThatFailsSaysWhy) {
  sign_in();
  const std::string file = pattern(2 * 1024 * 1024, 6);
  service().publish_release("coupe", file, {.cut_after = 600'000});
  service().script(Json::array({{{"path", "/v1/blobs/b2"}, {"status", 401}, {"body", "{}"}},
                                {{"path", "/v1/blobs/b2"}, {"status", 401}, {"body", "{}"}}}));
  struct Case {
    std::string path;
    Kind kind;
    std::optional<std::uint16_t> status;
    bool started;
  };
  const Case cases[] = {
      {"/v1/blobs/inconnu", Kind::server, 404, false},
      {"/v1/blobs/b2", Kind::server, 401, false},  // refused twice
      {"/v1/releases/coupe", Kind::network, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto sink = std::make_shared<StreamedBytes>();
    auto r = run(api().download_bytes(c.path, sink));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind);
    if (c.status) {
      EXPECT_EQ(r.error().status(), *c.status);
    }
    EXPECT_EQ(sink->started(), c.started);
    // A cut reply has published what came, never the whole.
    if (c.started) {
      EXPECT_EQ(sink->size(), file.size());
      EXPECT_LE(sink->ready(), 600'000u);
      EXPECT_TRUE(holds_prefix(*sink, file));
    }
    sink->end();
    EXPECT_FALSE(sink->complete());
  }
}

}  // namespace
}  // namespace quorvelle::core::testing
