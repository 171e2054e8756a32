// RFC 9807 test vectors of the ristretto255 / 3DH / identity-KSF configuration: every message and
// key of a registration and a login, and the answer to a login on an unknown account, byte for
// byte, through the public API with the vectors' nonces and seeds as its randomness.
#include <gtest/gtest.h>

#include "quorvelle/opaque/opaque.hpp"
#include "quorvelle/testsupport/vectors.hpp"
#include "scripted_random.hpp"

namespace quorvelle::opaque {
namespace {

using testing::ScriptedRandom;

// Replays RFC cases in which the randomness is scripted, so each output can be compared as exact
// hex. The test at the end filters the JSON, wraps each matching entry in a Case and hands it to
// run_real, which plays client and server, or to run_fake, which plays the server alone. Case
// keeps references into the loaded JSON, which must therefore outlive it. The scripted random
// values must be queued in the order in which the library draws them.
struct Case {
  const nlohmann::json& in;
  const nlohmann::json& out;

  Bytes bytes(const char* name) const { return *hex_decode(in.at(name).get<std::string>()); }
  std::string expected(const char* name) const { return out.at(name).get<std::string>(); }
  // An identity the vector doesn't mention stays unset. That differs from an empty one, which the
  // protocol refuses as invalid input.
  Identities identities() const {
    Identities ids;
    if (in.contains("client_identity")) ids.client = bytes("client_identity");
    if (in.contains("server_identity")) ids.server = bytes("server_identity");
    return ids;
  }
  // Also checks that the public key computed from the private key is the vector's. The checks are
  // EXPECT because ASSERT can only be used in functions returning void.
  ServerSetup setup() const {
    auto setup = ServerSetup::from_keys(bytes("oprf_seed"), bytes("server_private_key"));
    EXPECT_TRUE(setup.has_value());
    EXPECT_EQ(hex_encode(setup->public_key()), in.at("server_public_key").get<std::string>());
    return std::move(*setup);
  }
};

template <class M>
M parsed(const std::string& hex) {
  auto m = M::parse(*hex_decode(hex));
  EXPECT_TRUE(m.has_value()) << hex;
  return *m;
}

void run_real(const Case& c, ByteView context) {
  const ServerSetup setup = c.setup();
  const Identities ids = c.identities();
  const Bytes password = c.bytes("password");
  const Bytes credential_id = c.bytes("credential_identifier");
  const KeyStretching ksf = KeyStretching::identity();

  // Registration.
  ScriptedRandom client_rng;
  // One generator serves both client steps: start draws the blind, and the envelope nonce stays
  // queued until finish. Swapping the two would feed each step the wrong bytes.
  client_rng.then_scalar(c.bytes("blind_registration")).then(c.bytes("envelope_nonce"));
  auto registration = ClientRegistration::start(password, client_rng);
  ASSERT_TRUE(registration.has_value());
  EXPECT_EQ(hex_encode(registration->request().bytes()), c.expected("registration_request"));

  // From here most messages are parsed from the vector's hex instead of being passed on from the
  // previous step, so each half is checked against the standard and not merely against the other
  // half.
  auto request = parsed<RegistrationRequest>(c.expected("registration_request"));
  auto response = setup.registration_response(request, credential_id);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(hex_encode(response->bytes()), c.expected("registration_response"));

  // finish is called on an rvalue because it uses up the registration state. It takes the same
  // generator as start, which still holds the envelope nonce.
  auto registered = std::move(*registration).finish(password, *response, ksf, ids, client_rng);
  ASSERT_TRUE(registered.has_value());
  EXPECT_EQ(hex_encode(registered->upload.bytes()), c.expected("registration_upload"));
  EXPECT_EQ(hex_encode(registered->export_key), c.expected("export_key"));

  // Login.
  client_rng.then_scalar(c.bytes("blind_login")).then(c.bytes("client_nonce")).then(c.bytes("client_keyshare_seed"));
  auto login = ClientLogin::start(password, client_rng);
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(hex_encode(login->request().bytes()), c.expected("KE1"));
  // An empty queue shows that registration and login start together drew exactly the five scripted
  // values. The client's finish below takes no generator.
  EXPECT_EQ(client_rng.remaining(), 0u);

  ScriptedRandom server_rng;
  // The server draws its masking nonce first, then the nonce and key share seed of the key
  // exchange.
  server_rng.then(c.bytes("masking_nonce")).then(c.bytes("server_nonce")).then(c.bytes("server_keyshare_seed"));
  auto upload = parsed<RegistrationUpload>(c.expected("registration_upload"));
  auto server_login = ServerLogin::start(setup, upload, credential_id, parsed<CredentialRequest>(c.expected("KE1")),
                                         context, ids, server_rng);
  ASSERT_TRUE(server_login.has_value());
  EXPECT_EQ(hex_encode(server_login->response().bytes()), c.expected("KE2"));
  EXPECT_EQ(server_rng.remaining(), 0u);

  // The KSF, context and identities must equal those of registration and of the server's start, or
  // the client would reject KE2.
  auto finished = std::move(*login).finish(password, parsed<CredentialResponse>(c.expected("KE2")), ksf, context, ids);
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(hex_encode(finished->finalization.bytes()), c.expected("KE3"));
  EXPECT_EQ(hex_encode(finished->session_key), c.expected("session_key"));
  EXPECT_EQ(hex_encode(finished->export_key), c.expected("export_key"));

  // The same expected session key was compared with the client's result above, so this also shows
  // that both sides agree.
  auto server_key = std::move(*server_login).finish(parsed<CredentialFinalization>(c.expected("KE3")));
  ASSERT_TRUE(server_key.has_value());
  EXPECT_EQ(hex_encode(*server_key), c.expected("session_key"));
}

// Covers the server's answer for an account that doesn't exist. KE1 comes from the inputs, as no
// client runs here, and the exchange ends with KE2.
void run_fake(const Case& c, ByteView context) {
  const ServerSetup setup = c.setup();
  ScriptedRandom rng;
  // The fake record is built from a random client private key and masking key, drawn in this
  // order. Scripting them makes the record, and so KE2, reproducible.
  rng.then_scalar(c.bytes("client_private_key")).then(c.bytes("masking_key"));
  const RegistrationUpload fake = make_fake_registration_upload(rng);
  EXPECT_EQ(hex_encode(fake.client_public_key()), c.in.at("client_public_key").get<std::string>());

  // Appended to the queue that the fake record has just used, so the final remaining() check
  // covers both steps.
  rng.then(c.bytes("masking_nonce")).then(c.bytes("server_nonce")).then(c.bytes("server_keyshare_seed"));
  auto login = ServerLogin::start(setup, fake, c.bytes("credential_identifier"),
                                  parsed<CredentialRequest>(c.in.at("KE1").get<std::string>()), context,
                                  c.identities(), rng);
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(hex_encode(login->response().bytes()), c.expected("KE2"));
  EXPECT_EQ(rng.remaining(), 0u);
}

TEST(OpaqueVectors, Ristretto255TripleDhIdentityKsf) {
  QV_VECTORS_OR_SKIP(path, "opaque/vectors.json");
  // Real and fake cases are counted apart, both to number them in failure traces and to check
  // below that each kind occurred.
  int real = 0, fake = 0;
  for (const auto& v : testsupport::load_json(path)) {
    const auto& config = v.at("config");
    if (config.at("Group") != "ristretto255" || config.at("Name") != "3DH" || config.at("KSF") != "Identity" ||
        config.at("OPRF") != "ristretto255-SHA512") {
      continue;
    }
    const Case c{v.at("inputs"), v.at("outputs")};
    const Bytes context = *hex_decode(config.at("Context").get<std::string>());
    // The flag is stored as text in the vectors, not as a JSON boolean, hence the string
    // comparison.
    const bool is_fake = config.at("Fake") == "True";
    SCOPED_TRACE((is_fake ? "fake case " : "real case ") + std::to_string(is_fake ? fake : real));
    if (is_fake) {
      run_fake(c, context);
      ++fake;
    } else {
      run_real(c, context);
      ++real;
    }
  }
  // Without these two checks a filter that matched nothing would let the test pass without running
  // a case.
  EXPECT_GT(real, 0) << "no real ristretto255 vector in " << path;
  EXPECT_GT(fake, 0) << "no fake ristretto255 vector in " << path;
}

}  // namespace
}  // namespace quorvelle::opaque
