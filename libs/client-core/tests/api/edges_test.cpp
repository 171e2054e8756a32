// The API client's edges against small local servers: no redirection is followed, replies are
// capped as they arrive, and a request that must not be repeated is never sent twice.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "local_server.hpp"
#include "quorvelle/core/api/api_client.hpp"
#include "quorvelle/core/blobs/blob.hpp"
#include "quorvelle/core/runtime/block_on.hpp"

namespace quorvelle::core::testing {
namespace {

using Answer = LocalServer::Answer;
using Request = LocalServer::Request;
using Kind = ClientError::Kind;

constexpr std::uint64_t kMiB = 1024 * 1024;

// What the process may hold beyond a reply's cap while reading it: curl's and the server's
// buffers, and under AddressSanitizer the shadow of the buffer (an eighth of it).
constexpr std::uint64_t allowed_growth(std::uint64_t cap) {
#if defined(__SANITIZE_ADDRESS__)
  return cap + cap / 8 + 8 * kMiB;
#else
  return cap + 8 * kMiB;
#endif
}

// A field of /proc/self/status in bytes (its lines read "VmHWM:   123456 kB").
std::uint64_t status_bytes(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(field) || line.size() <= field.size() || line[field.size()] != ':') continue;
    std::istringstream rest(line.substr(field.size() + 1));
    std::uint64_t kib = 0;
    rest >> kib;
    return kib * 1024;
  }
  ADD_FAILURE() << "no " << field << " in /proc/self/status";
  return 0;
}

// The growth of the process's peak resident size while `work` runs. The peak is first brought
// down to the present size (where the kernel refuses, the earlier peak only hides growth below it).
template <class Work>
std::uint64_t peak_growth(Work work) {
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const std::uint64_t before = status_bytes("VmHWM");
  work();
  const std::uint64_t after = status_bytes("VmHWM");
  return after > before ? after - before : 0;
}

class ApiEdges : public ::testing::Test {
 public:
  static void SetUpTestSuite() { runtime_ = new Runtime(2); }
  static void TearDownTestSuite() {
    delete runtime_;
    runtime_ = nullptr;
  }

  std::unique_ptr<ApiClient> client_for(const LocalServer& server) {
    auto c = ApiClient::create(server.base_url(), runtime_->context());
    EXPECT_TRUE(c.has_value());
    auto client = std::move(*c);
    // Any session: the local servers do not look at the token.
    auto tokens = json::from_text<SessionTokens>(
        R"({"access_token":"acces","access_expires_in":900,"refresh_token":"renouvellement",)"
        R"("account_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","device_id":"6f1c2a3e-8d4b-4c5a-9e7f-0a1b2c3d4e5f"})");
    EXPECT_TRUE(tokens.has_value());
    block_on(*runtime_, client->store_session(std::move(*tokens)));
    return client;
  }
  std::unique_ptr<HttpClient> http_client() {
    HttpSettings settings;
    settings.https_only = false;
    auto c = HttpClient::create(runtime_->context(), settings);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }

  template <class T>
  T run(Task<T> task) {
    return block_on(*runtime_, std::move(task));
  }

  static inline Runtime* runtime_ = nullptr;
};

// ---- redirections ----

TEST_F(ApiEdges, RedirectionsAreServerErrorsAndTheNamedHostHearsNothing) {
  LocalServer elsewhere([](const Request&) { return Answer{.status = 200, .body = "{}"}; });
  std::atomic<unsigned> status = 0;
  LocalServer service([&](const Request& r) {
    return Answer{.status = status, .headers = {{"Location", elsewhere.url(r.target)}}};
  });
  auto api = client_for(service);
  const RefreshRequest body{SecretString("renouvellement")};
  for (unsigned code : {301u, 302u, 303u, 307u, 308u}) {
    status = code;
    SCOPED_TRACE(code);
    auto expect_status = [code](const ClientError& e) {
      EXPECT_EQ(e.kind(), Kind::server);
      EXPECT_EQ(e.status(), code);
      EXPECT_EQ(e.message(), "erreur " + std::to_string(code));
    };
    auto post = run(api->request<SessionTokens>(HttpMethod::post, "/v1/auth/refresh", body));
    ASSERT_FALSE(post.has_value());
    expect_status(post.error());
    auto get = run(api->authorized_request<NoPayload>(HttpMethod::get, "/v1/me"));
    ASSERT_FALSE(get.has_value());
    expect_status(get.error());
    auto raw = run(api->request_bytes(HttpMethod::get, "/v1/blobs/1"));
    ASSERT_FALSE(raw.has_value());
    expect_status(raw.error());
    auto upload = run(api->request_bytes(HttpMethod::post, "/v1/blobs?kind=attachment", as_bytes("ENCBLOB1")));
    ASSERT_FALSE(upload.has_value());
    expect_status(upload.error());
  }
  EXPECT_EQ(service.requests(), 20u);
  EXPECT_EQ(elsewhere.requests(), 0u);
  EXPECT_EQ(elsewhere.connections(), 0u);
}

// The updater's requests ask for redirections; the others get the 3xx itself.
TEST_F(ApiEdges, TheHttpClientFollowsOnlyWhenAsked) {
  LocalServer target([](const Request&) { return Answer{.status = 200, .body = "fichier"}; });
  LocalServer origin(
      [&](const Request&) { return Answer{.status = 302, .headers = {{"Location", target.url("/f")}}}; });
  auto http = http_client();
  for (bool follow : {false, true}) {
    SCOPED_TRACE(follow);
    HttpRequest request;
    request.url = origin.url("/ancien");
    request.follow_redirects = follow;
    auto r = run(http->send(std::move(request)));
    ASSERT_TRUE(r.has_value()) << r.error().detail;
    EXPECT_EQ(r->status, follow ? 200 : 302);
    EXPECT_EQ(as_text(r->body), follow ? "fichier" : "");
  }
  EXPECT_EQ(origin.requests(), 2u);
  EXPECT_EQ(target.requests(), 1u);
}

// ---- reply caps ----

TEST_F(ApiEdges, TheLargestRawReplyIsTheContainerOfTheLargestAttachment) {
  EXPECT_EQ(kMaxRawReplyBytes, sealed_blob_length(kMaxAttachmentBytes));
  EXPECT_EQ(kMaxAttachmentBytes, 104'857'600u);
}

// A body of exactly the cap arrives; one byte more fails, announced or not.
TEST_F(ApiEdges, TheCapIsTheLastByteKept) {
  constexpr std::uint64_t cap = 300'000;
  std::atomic<std::uint64_t> size = 0;
  std::atomic<bool> chunked = false;
  LocalServer server([&](const Request&) { return Answer{.stream_bytes = size, .chunked = chunked}; });
  auto http = http_client();
  for (bool c : {false, true}) {
    chunked = c;
    for (std::uint64_t s : {cap - 1, cap, cap + 1, 4 * cap}) {
      size = s;
      SCOPED_TRACE(std::to_string(s) + (c ? " chunked" : " announced"));
      HttpRequest request;
      request.url = server.url("/gros");
      request.max_body = cap;
      std::uint64_t seen = 0;
      request.on_progress = [&seen](std::uint16_t, std::size_t n, std::optional<std::uint64_t>) { seen += n; };
      auto r = run(http->send(std::move(request)));
      if (s <= cap) {
        ASSERT_TRUE(r.has_value()) << r.error().detail;
        EXPECT_EQ(r->body.size(), s);
      } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, HttpError::Kind::too_large);
        EXPECT_LE(seen, cap);
        // An announced length is refused before any byte of the body is taken.
        if (!c) {
          EXPECT_EQ(seen, 0u);
        }
      }
    }
  }
}

TEST_F(ApiEdges, A256MiBJsonReplyFailsAtItsCapWithoutHoldingMore) {
  std::atomic<bool> chunked = false;
  LocalServer server([&](const Request&) { return Answer{.stream_bytes = 256 * kMiB, .chunked = chunked}; });
  auto api = client_for(server);
  for (bool c : {true, false}) {
    chunked = c;
    SCOPED_TRACE(c ? "chunked" : "announced");
    std::optional<ClientResult<ApiReply<NoPayload>>> r;
    auto growth = peak_growth([&] { r = run(api->authorized_request<NoPayload>(HttpMethod::get, "/v1/me")); });
    ASSERT_FALSE(r->has_value());
    EXPECT_EQ(r->error(), ClientError::reply_too_large());
    EXPECT_EQ(r->error().kind(), Kind::protocol);
    EXPECT_EQ(r->error().message(), "Réponse du serveur trop volumineuse.");
    EXPECT_LE(growth, allowed_growth(kMaxJsonReplyBytes));
  }
  // The client goes on with the next request.
  LocalServer small([](const Request&) { return Answer{.status = 200, .body = "null"}; });
  auto fine = client_for(small);
  EXPECT_TRUE(run(fine->authorized_request<NoPayload>(HttpMethod::get, "/v1/me")).has_value());
}

TEST_F(ApiEdges, ARawReplyPastItsCapFails) {
  std::atomic<bool> chunked = false;
  LocalServer server(
      [&](const Request&) { return Answer{.stream_bytes = kMaxRawReplyBytes + 1, .chunked = chunked}; });
  auto api = client_for(server);
  for (bool c : {true, false}) {
    chunked = c;
    SCOPED_TRACE(c ? "chunked" : "announced");
    std::optional<ClientResult<BufferBytes>> r;
    auto growth = peak_growth([&] { r = run(api->request_bytes(HttpMethod::get, "/v1/blobs/1")); });
    ASSERT_FALSE(r->has_value());
    EXPECT_EQ(r->error(), ClientError::reply_too_large());
    EXPECT_LE(growth, allowed_growth(kMaxRawReplyBytes));
  }
}

// ---- requests sent once ----

// The server takes every second request on a connection and closes it without an answer.
Answer drop_every_second(const Request& r) {
  if (r.on_connection == 2) return Answer{.drop = true};
  return Answer{.status = 204};
}

TEST_F(ApiEdges, ARequestThatMustNotRepeatIsSentOnceAndItsFailureReported) {
  struct Case {
    HttpMethod method;
    int count;
  };
  for (const Case& c : {Case{HttpMethod::post, 200}, Case{HttpMethod::put, 20}, Case{HttpMethod::patch, 20},
                        Case{HttpMethod::delete_, 20}}) {
    SCOPED_TRACE(std::string(method_name(c.method)));
    LocalServer server(drop_every_second);
    auto api = client_for(server);
    const RefreshRequest body{SecretString("renouvellement")};
    int failed = 0, answered = 0;
    for (int i = 0; i < c.count; ++i) {
      auto r = run(api->authorized_request<NoPayload>(c.method, "/v1/action", body));
      if (r) {
        ++answered;
      } else {
        EXPECT_EQ(r.error().kind(), Kind::network);
        ++failed;
      }
    }
    EXPECT_EQ(failed, c.count / 2);
    EXPECT_EQ(answered, c.count / 2);
    EXPECT_EQ(server.requests(), static_cast<std::size_t>(c.count));
    // Kept alive: each connection carried the answered request and the dropped one.
    EXPECT_EQ(server.connections(), static_cast<std::size_t>(c.count / 2));
  }
}

// A GET repeats on a fresh connection and gets its answer there.
TEST_F(ApiEdges, AGetIsSentAgainAfterAClosedConnection) {
  LocalServer server(drop_every_second);
  auto api = client_for(server);
  for (int i = 0; i < 100; ++i) {
    auto r = run(api->authorized_request<NoPayload>(HttpMethod::get, "/v1/me"));
    ASSERT_TRUE(r.has_value()) << i << ": " << r.error().detail();
  }
  // The first request alone on its connection, then each one twice: dropped, then answered.
  EXPECT_EQ(server.requests(), 199u);
}

}  // namespace
}  // namespace quorvelle::core::testing
