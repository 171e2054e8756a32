// The notice socket over TLS: an https service address gives wss, checked against the trust
// store with the host name. The client runs in a child process whose SSL_CERT_FILE names a
// certificate authority made for the test; the service runs in that process with TLS on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "chat/realtime.hpp"
#include "client_fixture.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/records/auth.hpp"
#include "quorvelle/testservice/service.hpp"
#include "quorvelle/testsupport/child_process.hpp"
#include "realtime_support.hpp"

namespace quorvelle::app::testing {
namespace {

namespace fs = std::filesystem;
// Does two jobs: its value is the directory with the certificates, and its mere presence tells the
// test body that it is running in the child.
constexpr const char* kDirVariable = "QV_REALTIME_TLS_DIR";

// The output of the command is thrown away, so a failure shows only the command text. ASSERT_EQ
// returns from this helper alone, not from its caller.
void run(const std::string& command) { ASSERT_EQ(std::system((command + " 2>/dev/null >/dev/null").c_str()), 0) << command; }

// A certificate authority `name` and a server certificate for "localhost" that it signs.
void make_authority(const fs::path& dir, const std::string& name) {
  const std::string d = dir.string() + "/";
  // The self-signed root. `-nodes` leaves the key without a passphrase, so nothing prompts;
  // CA:TRUE and keyCertSign are what let it sign the server certificate below.
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=Test " + name +
      "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign -keyout " + d + name +
      "-ca.key -out " + d + name + "-ca.pem");
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -keyout " + d + name +
      "-server.key -out " + d + name + "-server.csr");
  std::ofstream(d + "ext.cnf") << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                  "extendedKeyUsage=serverAuth\n";
  run("openssl x509 -req -days 2 -in " + d + name + "-server.csr -CA " + d + name + "-ca.pem -CAkey " + d + name +
      "-ca.key -CAcreateserial -extfile " + d + "ext.cnf -out " + d + name + "-server.pem");
}

// A service in this process with one account and one session. `authority` picks the files of
// `make_authority`: "first" gives first-server.pem and first-server.key.
struct TlsService {
  testservice::Service service;
  testservice::Session session;
  TlsService(const fs::path& dir, const std::string& authority)
      : service([&] {
          testservice::Options o;
          o.tls_certificate = dir / (authority + "-server.pem");
          o.tls_key = dir / (authority + "-server.key");
          return o;
        }()) {
    service.start();
    std::string account(32, 't');
    testservice::Account a;
    a.account_id = account;
    a.username = "tls.user";
    service.state().put_account(a);
    session = service.state().issue_session(account);
  }
};

// One connection from an API client of `base` with the service's session.
struct TlsClient {
  // Declared before `api`, which is created on its context, so that members are destroyed in the
  // reverse order and the runtime outlives the API client.
  core::Runtime runtime{2};
  RecordingApp app;
  std::unique_ptr<core::ApiClient> api;
  explicit TlsClient(const std::string& base, const testservice::Session& s) {
    auto created = core::ApiClient::create(base, runtime.context());
    EXPECT_TRUE(created);
    api = std::move(*created);
    // The service's session becomes the client's record by way of JSON text, since the two sides
    // have different types for it.
    auto tokens = json::from_text<core::SessionTokens>(Json{{"access_token", s.access_token},
                                                            {"access_expires_in", 900},
                                                            {"refresh_token", s.refresh_token},
                                                            {"account_id", s.account_id},
                                                            {"device_id", s.device_id}}
                                                           .dump());
    EXPECT_TRUE(tokens);
    core::block_on(runtime, api->store_session(std::move(*tokens)));
  }
  std::future<core::ClientResult<void>> open() { return spawn_on(runtime, chat::run_notice_socket(app, *api)); }
};

// Both TLS failures must look exactly like a refused upgrade, with the same kind and the same
// text; only `why` in the trace tells the cases apart.
void expect_refused(TlsClient& client, const char* why) {
  SCOPED_TRACE(why);
  auto result = client.open().get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), core::ClientError::Kind::invalid_input);
  EXPECT_EQ(result.error().message(), texts::realtime_connect_failed);
}

// In the child: the trust store is the test's first authority only.
void child_checks(const fs::path& dir) {
  {
    TlsService trusted(dir, "first");
    std::string port = std::to_string(trusted.service.port());
    // The service names itself by address, which its certificate does not cover, so the client's
    // URL below is built from the port and "localhost" instead.
    EXPECT_EQ(trusted.service.base_url(), "https://127.0.0.1:" + port);
    TlsClient client("https://localhost:" + port, trusted.session);
    auto run = client.open();
    auto& state = trusted.service.state();
    // The upgrade runs on the client's runtime, so the test waits until the service counts the
    // socket before it sends a frame to it.
    ASSERT_TRUE(eventually([&] { return state.open_sockets("", trusted.session.device_id) == 1; }));
    state.notify("", trusted.session.device_id, {testservice::NoticeFrame::Kind::text, R"({"type":"communities"})"});
    auto seen = events_of_app(client.app, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "communities");
    state.notify("", trusted.session.device_id, {testservice::NoticeFrame::Kind::close, ""});
    EXPECT_TRUE(run.get().has_value());

    // Same service, session and authority as the connection that just worked: only the host
    // differs, so the refusal can come only from the name check.
    TlsClient by_address("https://127.0.0.1:" + port, trusted.session);
    expect_refused(by_address, "a certificate for another host name");
  }
  {
    // The reverse case: the host name matches, but second-ca.pem is not in the child's trust
    // store.
    TlsService other(dir, "second");
    TlsClient client("https://localhost:" + std::to_string(other.service.port()), other.session);
    expect_refused(client, "a certificate of another authority");
  }
}

// Runs twice. The parent, without the variable, makes the certificates and starts this same test
// in a child; the child finds the variable and does the checks. A new process gets the trust store
// settings in its environment from the start.
TEST(RealtimeTls, WssIsCheckedAgainstTheTrustStoreAndTheHostName) {
  if (const char* dir = std::getenv(kDirVariable)) {
    child_checks(dir);
    return;
  }
  // The process id keeps simultaneous runs apart; an old directory left under a reused id is
  // removed first.
  fs::path dir = fs::temp_directory_path() / ("quorvelle-tls-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  make_authority(dir, "first");
  make_authority(dir, "second");
  // The name must stay equal to this test's suite and name, or the child selects nothing.
  // SSL_CERT_DIR points to a directory that is never made, so the system's own authorities cannot
  // vouch for a certificate.
  auto child = testsupport::run_self_in_child("RealtimeTls.WssIsCheckedAgainstTheTrustStoreAndTheHostName",
                                              {"SSL_CERT_FILE=" + (dir / "first-ca.pem").string(),
                                               "SSL_CERT_DIR=" + (dir / "no-such-dir").string(),
                                               std::string(kDirVariable) + "=" + dir.string()},
                                              true);
  EXPECT_EQ(child.exit_code, 0) << child.standard_error;
  // GoogleTest also exits with 0 when a filter matches no test, so the exit code alone would not
  // prove that the checks ran.
  EXPECT_NE(child.standard_error.find("[  PASSED  ] 1 test"), std::string::npos) << child.standard_error;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvelle::app::testing
