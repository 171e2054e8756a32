// The blobs area: stored as uploaded, served to any signed-in account, deleted by the uploader
// only, with the size limit and the stored-blob change of the test control.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include "service_accounts.hpp"

namespace quorvelle::testservice {
namespace {

// Exercises upload, download and delete over HTTP by comparing bytes, status codes and error
// codes. Bodies travel through raw() as plain strings, because blobs are binary and not JSON, and
// upload() builds on it to give each test the id it then fetches, deletes or replaces. The service
// is a static member, so a limit set by one test would outlive it; TearDown puts the default back,
// also after a failed assertion. The last test goes below raw() and writes its requests on a
// socket by hand to control how the bytes are split.
class Blobs : public ServiceAccountsTest {
 protected:
  static testsupport::ServiceProcess::Response raw(std::string_view method, const std::string& target,
                                                   std::string_view body, const std::string& token) {
    return service_->call(method, target, body, token);
  }
  // Returns the id the service assigned. A reply without an id makes at() throw, which fails the
  // calling test instead of letting it go on with an empty id.
  static std::string upload(const TestAccount& a, const std::string& bytes, const std::string& kind = "attachment") {
    auto r = raw("POST", "/v1/blobs?kind=" + kind, bytes, a.token());
    // Integer division accepts any 2xx status. EXPECT is used since ASSERT only works in functions
    // that return void.
    EXPECT_EQ(r.status / 100, 2u) << r.body;
    return json::parse(r.body).at("id").get<std::string>();
  }
  void TearDown() override { call("PUT", "/_test/blobs/limit", {}, {{"bytes", 107'361'973}}); }
};

TEST_F(Blobs, KindsAreCheckedAndTheBytesServedAsStored) {
  auto alice = make_account();
  auto bob = make_account();
  // The explicit length keeps the NUL: 8 letters and digits, then \0, \x01 and \xff make 11 bytes,
  // where the plain constructor would stop after 8.
  std::string bytes("ENCBLOB1\0\x01\xff", 11);
  for (const char* kind : {"attachment", "profile", "public"}) {
    SCOPED_TRACE(kind);
    const std::string id = upload(alice, bytes, kind);
    auto got = raw("GET", "/v1/blobs/" + id, {}, bob.token());
    EXPECT_EQ(got.status, 200u);
    EXPECT_EQ(got.body, bytes);
  }
  // An unknown kind, an empty one and a missing one get the same answer.
  for (const char* target : {"/v1/blobs?kind=avatar", "/v1/blobs?kind=", "/v1/blobs"}) {
    SCOPED_TRACE(target);
    auto refused = raw("POST", target, bytes, alice.token());
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(json::parse(refused.body)["code"], "invalid_request");
  }
  EXPECT_EQ(raw("POST", "/v1/blobs?kind=attachment", bytes, "not-a-token").status, 401u);
  const std::string id = upload(alice, bytes);
  EXPECT_EQ(raw("GET", "/v1/blobs/" + id, {}, "not-a-token").status, 401u);
}

TEST_F(Blobs, UnknownAndDeletedBlobsAreNotFoundAndOnlyTheUploaderDeletes) {
  auto alice = make_account();
  auto bob = make_account();
  const std::string id = upload(alice, "sealed");
  EXPECT_EQ(raw("DELETE", "/v1/blobs/" + id, {}, bob.token()).status, 403u);
  // The blob is still readable after the refused delete, so the 403 left it in place.
  EXPECT_EQ(raw("GET", "/v1/blobs/" + id, {}, bob.token()).status, 200u);
  EXPECT_EQ(raw("DELETE", "/v1/blobs/" + id, {}, alice.token()).status, 204u);
  // A deleted id, a well-formed id that was not uploaded here and a malformed one cannot be told
  // apart by the reply.
  for (const std::string& target :
       {"/v1/blobs/" + id, std::string("/v1/blobs/8a2e7a52-5b44-4b8e-9a0c-0d5f2c1e3b4a"), std::string("/v1/blobs/x")}) {
    SCOPED_TRACE(target);
    auto gone = raw("GET", target, {}, alice.token());
    EXPECT_EQ(gone.status, 404u);
    EXPECT_EQ(json::parse(gone.body)["code"], "not_found");
  }
  // A repeated delete is an error, not a silent success.
  EXPECT_EQ(raw("DELETE", "/v1/blobs/" + id, {}, alice.token()).status, 404u);
}

TEST_F(Blobs, TheLimitAdmitsItsSizeAndAnswers413AboveIt) {
  auto alice = make_account();
  // Asserted, because with the default limit still in force the 1001-byte upload below would be
  // accepted.
  ASSERT_EQ(call("PUT", "/_test/blobs/limit", {}, {{"bytes", 1000}}).status, 204u);
  upload(alice, std::string(1000, 'x'));
  auto over = raw("POST", "/v1/blobs?kind=attachment", std::string(1001, 'x'), alice.token());
  EXPECT_EQ(over.status, 413u);
  EXPECT_EQ(json::parse(over.body)["code"], "too_large");
  // A negative limit is refused by the control itself.
  EXPECT_EQ(call("PUT", "/_test/blobs/limit", {}, {{"bytes", -1}}).status, 400u);
}

TEST_F(Blobs, TheDefaultLimitTakesTheSealedFormOfTheLargestAttachment) {
  auto alice = make_account();
  // 100 MiB sealed: 27 + 107,335,738 padded bytes + 16 per 64 KiB chunk (1,638 chunks).
  const std::string sealed(107'361'973, 's');
  upload(alice, sealed);
  // One byte more than the accepted size, so the two uploads pin the limit exactly.
  auto over = raw("POST", "/v1/blobs?kind=attachment", sealed + "s", alice.token());
  EXPECT_EQ(over.status, 413u) << over.body.substr(0, 200);
}

TEST_F(Blobs, TheControlReplacesAStoredBlob) {
  auto alice = make_account();
  const std::string id = upload(alice, "before");
  EXPECT_EQ(raw("PUT", "/_test/blobs/" + id, "after", {}).status, 204u);
  EXPECT_EQ(raw("GET", "/v1/blobs/" + id, {}, alice.token()).body, "after");
  // The control replaces only; an unknown id does not create a blob.
  EXPECT_EQ(raw("PUT", "/_test/blobs/8a2e7a52-5b44-4b8e-9a0c-0d5f2c1e3b4a", "x", {}).status, 404u);
}

// A body of a known length is read straight from the socket, past what the header read left in
// the buffer; however it arrives, the stored bytes are the body exactly and a request sent right
// behind it is still answered.
TEST_F(Blobs, UploadedBodiesAreStoredExactlyHoweverTheyArrive) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  auto alice = make_account();
  const std::string large(300'000, 'L');
  // Each header line in head_extra must bring its own CRLF, since the last "\r\n" here is the
  // blank line that ends the header.
  auto post = [&](std::string_view head_extra) {
    return "POST /v1/blobs?kind=attachment HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + alice.token() +
           "\r\n" + std::string(head_extra) + "\r\n";
  };
  auto length = [](const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n"; };
  struct Case {
    const char* what;
    std::vector<std::string> pieces;  // written one after the other, with a pause between
    std::vector<std::string> stored;  // the bodies, in the order of the replies
  };
  // The large body goes out as its header, then 1,000, 150,000 and 149,000 bytes, together
  // 300,000. The chunked one has no Content-Length: chunks of 3 and 2 bytes, then the closing 0,
  // give "abcde".
  const std::vector<Case> cases = {
      {"two uploads in one write", {post(length("first")) + "first" + post(length("second!")) + "second!"},
       {"first", "second!"}},
      {"a large body in pieces", {post(length(large)), large.substr(0, 1000), large.substr(1000, 150'000),
                                  large.substr(151'000)}, {large}},
      {"the header and part of the body, then the rest with the next upload",
       {post(length("abcdef")) + "abc", "def" + post(length("x")) + "x"}, {"abcdef", "x"}},
      {"a chunked body", {post("Transfer-Encoding: chunked\r\n") + "3\r\nabc\r\n", "2\r\nde\r\n0\r\n\r\n"},
       {"abcde"}},
      {"an empty body", {post(length(""))}, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    asio::io_context ctx;
    asio::ip::tcp::socket socket(ctx);
    socket.connect({asio::ip::make_address("127.0.0.1"), service_->port()});
    for (const auto& piece : c.pieces) {
      asio::write(socket, asio::buffer(piece));
      // TCP keeps no write boundaries; the pause makes it likely that the service sees the pieces
      // in separate reads.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Shared by all replies of the connection: a read may already take in the start of the next
    // reply, and a new buffer per reply would lose it.
    boost::beast::flat_buffer buffer;
    for (const auto& expected : c.stored) {
      http::response<http::string_body> res;
      http::read(socket, buffer, res);
      ASSERT_EQ(res.result_int(), 201u) << res.body();
      const std::string id = json::parse(res.body()).at("id").get<std::string>();
      auto got = raw("GET", "/v1/blobs/" + id, {}, alice.token());
      EXPECT_EQ(got.status, 200u);
      // Sizes are compared first for a readable failure; the bytes go through EXPECT_TRUE so that
      // a mismatch does not print 300,000 characters.
      EXPECT_EQ(got.body.size(), expected.size());
      EXPECT_TRUE(got.body == expected);
    }
  }
}

}  // namespace
}  // namespace quorvelle::testservice
