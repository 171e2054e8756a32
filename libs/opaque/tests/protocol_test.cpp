// Registration and login between our own two halves: the message sizes, agreement of keys, and
// every way a login must fail (wrong password, tampering, mismatched configuration, reuse).
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "quorvelle/opaque/opaque.hpp"

namespace quorvelle::opaque {
namespace {

// Drives both halves of the protocol in one process with fresh randomness, so the tests compare
// the two sides with each other instead of with fixed bytes. Peers holds the server's keys, the
// shared configuration and the stored record; register_password fills in that record, and
// start_login uses it to bring a client and a server to the point where both can finish. The
// client's finish then takes the server's response, and the server's finish takes the client's
// finalization. Each finish spends its state, so a further attempt needs a new login.
const Bytes kPassword = to_bytes("correct horse battery staple");
const Bytes kCredentialId = to_bytes("account-7f3a");
// Cheap enough for tables of cases; the product's parameters are exercised once below.
const KeyStretching kFastArgon2id = KeyStretching::argon2id({.memory_kib = 8, .passes = 1, .output_bytes = 64});

struct Peers {
  ServerSetup setup = ServerSetup::generate();
  Identities identities;
  KeyStretching ksf = KeyStretching::identity();
  Bytes context = to_bytes(kLoginContext);
  // Empty until a registration has run or a test sets it. start_login dereferences it, so it must
  // be filled first.
  std::optional<RegistrationUpload> upload;
  // Kept from registration so that a login can be shown to recover the same key.
  SecretBytes export_key;

  // Uses the ksf and identities as they are at the time of the call, so a test that changes them
  // for both sides must do so first. The context plays no part in registration.
  void register_password(ByteView password = kPassword) {
    auto reg = ClientRegistration::start(password);
    ASSERT_TRUE(reg.has_value());
    auto response = setup.registration_response(reg->request(), kCredentialId);
    ASSERT_TRUE(response.has_value());
    auto done = std::move(*reg).finish(password, *response, ksf, identities);
    ASSERT_TRUE(done.has_value());
    upload = done->upload;
    export_key = std::move(done->export_key);
  }
};

// Both sides of one login after the request and response have been produced, each waiting for its
// finish.
struct Login {
  ClientLogin client;
  ServerLogin server;
};

// Returns nullopt if either side can't start. A wrong password isn't such a case: the server
// answers it normally, and the mismatch shows only in the client's finish.
std::optional<Login> start_login(const Peers& peers, ByteView password = kPassword) {
  auto client = ClientLogin::start(password);
  if (!client) return std::nullopt;
  auto server = ServerLogin::start(peers.setup, *peers.upload, kCredentialId, client->request(), peers.context,
                                   peers.identities);
  if (!server) return std::nullopt;
  return Login{std::move(*client), std::move(*server)};
}

TEST(OpaqueProtocol, ProductConfigurationHasTheSixMessageSizesAndAgreesOnKeys) {
  Peers peers;
  peers.ksf = KeyStretching::argon2id();
  // The extra parentheses keep the preprocessor from splitting the braced initialiser at its
  // commas into several macro arguments.
  EXPECT_EQ(peers.ksf.argon2id_parameters(), (Argon2idParameters{.memory_kib = 19456, .passes = 2, .output_bytes = 64}));

  auto reg = ClientRegistration::start(kPassword);
  ASSERT_TRUE(reg.has_value());
  // The request is a single 32-byte group element, and the response below is two of them, 64
  // bytes.
  EXPECT_EQ(reg->request().bytes().size(), 32u);
  auto response = peers.setup.registration_response(reg->request(), kCredentialId);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->bytes().size(), 64u);
  auto done = std::move(*reg).finish(kPassword, *response, peers.ksf);
  ASSERT_TRUE(done.has_value());
  // 32 bytes of client public key, 64 of masking key and a 96-byte envelope make 192.
  EXPECT_EQ(done->upload.bytes().size(), 192u);
  peers.upload = done->upload;

  auto login = start_login(peers);
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->client.request().bytes().size(), 96u);
  // The 320 bytes are 192 of credential response (32 evaluated element, 32 masking nonce, 128
  // masked key and envelope) and 128 of key exchange (32 nonce, 32 key share, 64 MAC).
  EXPECT_EQ(login->server.response().bytes().size(), 320u);
  auto finished = std::move(login->client).finish(kPassword, login->server.response(), peers.ksf, peers.context);
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->finalization.bytes().size(), 64u);
  EXPECT_EQ(finished->session_key.size(), 64u);
  // The export key isn't sent to the server; the client derives it again from the password at
  // login and must get the registration's value.
  EXPECT_TRUE(finished->export_key == done->export_key);

  auto server_key = std::move(login->server).finish(finished->finalization);
  ASSERT_TRUE(server_key.has_value());
  EXPECT_TRUE(*server_key == finished->session_key);
}

TEST(OpaqueProtocol, IdentitiesAndContextsThatBothSidesShareLogIn) {
  struct Config {
    const char* name;
    std::optional<Bytes> client, server;
    Bytes context;
  };
  // The first row shows that unset identities and an empty context are valid. The last uses a
  // context of 0xffff bytes, the longest that a two-byte length prefix can describe.
  const Config configs[] = {
      {"none", {}, {}, {}},
      {"client identity", to_bytes("alice"), {}, to_bytes(kLoginContext)},
      {"server identity", {}, to_bytes("quorvelle.example"), to_bytes(kLoginContext)},
      {"both", to_bytes("alice"), to_bytes("quorvelle.example"), Bytes(0xffff, 'c')},
  };
  for (const auto& config : configs) {
    SCOPED_TRACE(config.name);
    Peers peers;
    // Set before registration because the identities are bound into the envelope; the login below
    // must present the same ones.
    peers.identities = {config.client, config.server};
    peers.context = config.context;
    peers.register_password();
    auto login = start_login(peers);
    ASSERT_TRUE(login.has_value());
    auto finished = std::move(login->client)
                        .finish(kPassword, login->server.response(), peers.ksf, peers.context, peers.identities);
    ASSERT_TRUE(finished.has_value());
    EXPECT_TRUE(finished->export_key == peers.export_key);
    auto server_key = std::move(login->server).finish(finished->finalization);
    ASSERT_TRUE(server_key.has_value());
    EXPECT_TRUE(*server_key == finished->session_key);
  }
}

TEST(OpaqueProtocol, WrongPasswordFailsAtTheClientAndTheStateIsSpent) {
  Peers peers;
  peers.ksf = kFastArgon2id;
  peers.register_password();
  const Bytes wrong = to_bytes("correct horse battery stapler");
  auto login = start_login(peers, wrong);
  // Starting succeeds although the password is wrong, since the server sees only a blinded value
  // and can't tell.
  ASSERT_TRUE(login.has_value());
  // The wrong password goes into both start and finish, as it would when a user mistypes it, so
  // the failure isn't caused by the two steps disagreeing.
  auto finished = std::move(login->client).finish(wrong, login->server.response(), peers.ksf, peers.context);
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error(), Error::authentication_failed);
  // Nothing is left that could still produce a finalization, not even with the right password.
  auto again = std::move(login->client).finish(kPassword, login->server.response(), peers.ksf, peers.context);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), Error::state_spent);
}

TEST(OpaqueProtocol, EveryTamperedByteOfTheCredentialResponseIsRefused) {
  Peers peers;
  peers.register_password();
  // Each byte gets a new login because the client's finish spends its state whether it succeeds or
  // fails.
  for (std::size_t i = 0; i < CredentialResponse::kSize; ++i) {
    auto login = start_login(peers);
    ASSERT_TRUE(login.has_value());
    Bytes tampered(login->server.response().bytes().begin(), login->server.response().bytes().end());
    // One flipped bit is the smallest change possible. In the first byte of an element it turns an
    // even encoding odd, which parsing refuses.
    tampered[i] ^= 0x01;
    auto response = CredentialResponse::parse(tampered);
    // Parsing examines only the two elements, bytes 0 to 31 and 224 to 255, so only a change there
    // can be refused here. A changed element may still decode to another point; that case, like a
    // change to any other byte, must be caught by finish.
    if (!response) {
      EXPECT_EQ(response.error(), Error::invalid_point) << "byte " << i;
      continue;
    }
    auto finished = std::move(login->client).finish(kPassword, *response, peers.ksf, peers.context);
    ASSERT_FALSE(finished.has_value()) << "byte " << i;
    EXPECT_EQ(finished.error(), Error::authentication_failed) << "byte " << i;
  }
  // An untouched response works: the failures above came from the tampering.
  auto login = start_login(peers);
  ASSERT_TRUE(login.has_value());
  EXPECT_TRUE(std::move(login->client).finish(kPassword, login->server.response(), peers.ksf, peers.context));
}

TEST(OpaqueProtocol, MismatchedConfigurationFailsAtTheClient) {
  // One difference to introduce between registration and login. The last three parameters are the
  // client's own copies, while the server reads its values from Peers, so changing a copy makes
  // the two sides disagree.
  struct Mismatch {
    const char* name;
    std::function<void(Peers& login_side, KeyStretching& client_ksf, Bytes& client_context, Identities& client_ids)> apply;
  };
  // The last row replaces the whole server setup, so the record was made under keys that the
  // answering server no longer has.
  const Mismatch mismatches[] = {
      {"context", [](Peers&, KeyStretching&, Bytes& ctx, Identities&) { ctx = to_bytes("quorvelle/opaque/v2"); }},
      {"empty context", [](Peers&, KeyStretching&, Bytes& ctx, Identities&) { ctx.clear(); }},
      {"client identity", [](Peers&, KeyStretching&, Bytes&, Identities& ids) { ids.client = to_bytes("mallory"); }},
      {"server identity", [](Peers&, KeyStretching&, Bytes&, Identities& ids) { ids.server = to_bytes("evil.example"); }},
      {"key stretching", [](Peers&, KeyStretching& ksf, Bytes&, Identities&) { ksf = KeyStretching::identity(); }},
      {"server key", [](Peers& p, KeyStretching&, Bytes&, Identities&) { p.setup = ServerSetup::generate(); }},
  };
  for (const auto& mismatch : mismatches) {
    SCOPED_TRACE(mismatch.name);
    Peers peers;
    peers.ksf = kFastArgon2id;
    peers.register_password();
    // Copied before apply runs; with references the change would reach the server too, and both
    // sides would agree again.
    KeyStretching ksf = peers.ksf;
    Bytes context = peers.context;
    Identities ids = peers.identities;
    mismatch.apply(peers, ksf, context, ids);
    auto login = start_login(peers);
    // The server still answers in each case, as nothing it receives reveals the mismatch.
    ASSERT_TRUE(login.has_value());
    auto finished = std::move(login->client).finish(kPassword, login->server.response(), ksf, context, ids);
    ASSERT_FALSE(finished.has_value());
    // The error is the same for each mismatch, so it doesn't tell the caller which setting
    // differed.
    EXPECT_EQ(finished.error(), Error::authentication_failed);
  }
}

TEST(OpaqueProtocol, UnknownAccountAnswersLikeARealOneAndFailsAsAWrongPassword) {
  Peers peers;
  // Stands in for the stored record when the account is unknown; no registration takes place.
  peers.upload = make_fake_registration_upload();
  auto login = start_login(peers);
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->server.response().bytes().size(), CredentialResponse::kSize);
  auto finished = std::move(login->client).finish(kPassword, login->server.response(), peers.ksf, peers.context);
  ASSERT_FALSE(finished.has_value());
  // The same error as for a wrong password, so the client's result doesn't reveal whether the
  // account exists.
  EXPECT_EQ(finished.error(), Error::authentication_failed);
}

TEST(OpaqueProtocol, ServerRefusesAFinalizationThatDoesNotProveThePassword) {
  Peers peers;
  peers.register_password();
  // Completes the client side and returns its finalization, leaving the server side open. The
  // check is EXPECT because ASSERT can't be used in a lambda that returns a value.
  auto finish_client = [&](Login& login) {
    auto finished = std::move(login.client).finish(kPassword, login.server.response(), peers.ksf, peers.context);
    EXPECT_TRUE(finished.has_value());
    return std::move(finished->finalization);
  };
  // Three logins on the same record with the same password. Their nonces and key shares differ, so
  // a finalization from one must not fit another.
  auto replayed = start_login(peers);
  auto flipped = start_login(peers);
  auto honest = start_login(peers);
  ASSERT_TRUE(replayed && flipped && honest);

  // Another login's finalization (a replay) is refused, and so is a flipped bit.
  const CredentialFinalization honest_finalization = finish_client(*honest);
  // The result is dropped on purpose: the call only shows that this login's client would have
  // succeeded, so the refusal below is due to the foreign finalization.
  finish_client(*replayed);
  EXPECT_EQ(std::move(replayed->server).finish(honest_finalization).error(), Error::authentication_failed);
  const CredentialFinalization own = finish_client(*flipped);
  Bytes bits(own.bytes().begin(), own.bytes().end());
  // Flips the top bit of the last of the 64 bytes, so a comparison that stopped early would miss
  // it. Parsing still succeeds because a finalization holds no group element to check.
  bits[63] ^= 0x80;
  EXPECT_EQ(std::move(flipped->server).finish(*CredentialFinalization::parse(bits)).error(),
            Error::authentication_failed);

  // The refusals above belong to other server states and leave this one usable. Its second finish
  // then fails even with the right finalization, as a success spends the state too.
  EXPECT_TRUE(std::move(honest->server).finish(honest_finalization).has_value());
  EXPECT_EQ(std::move(honest->server).finish(honest_finalization).error(), Error::state_spent);
}

TEST(OpaqueProtocol, ServerSetupSurvivesSerialisationAndRefusesBadKeys) {
  Peers peers;
  peers.register_password();
  auto restored = ServerSetup::from_bytes(peers.setup.to_bytes());
  ASSERT_TRUE(restored.has_value());
  EXPECT_TRUE(std::ranges::equal(restored->public_key(), peers.setup.public_key()));
  // The record was made under the original setup. The login can only succeed if the OPRF seed
  // survived as well as the key pair, which comparing public keys alone wouldn't show.
  peers.setup = std::move(*restored);
  auto login = start_login(peers);
  ASSERT_TRUE(login.has_value());
  EXPECT_TRUE(std::move(login->client).finish(kPassword, login->server.response(), peers.ksf, peers.context));

  const Bytes seed(64, 7);
  // The group order in little-endian form. Scalars must be smaller, so this is the lowest value
  // refused as not canonical.
  Bytes order = *hex_decode("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // A zero private key has the right length but is refused for its value, hence invalid_input and
  // not invalid_length.
  EXPECT_EQ(ServerSetup::from_keys(seed, Bytes(32, 0)).error(), Error::invalid_input);
  EXPECT_EQ(ServerSetup::from_keys(seed, order).error(), Error::invalid_input);  // not canonical
  EXPECT_EQ(ServerSetup::from_keys(Bytes(63, 7), Bytes(32, 1)).error(), Error::invalid_length);
  EXPECT_EQ(ServerSetup::from_keys(seed, Bytes(31, 1)).error(), Error::invalid_length);
  // 95 bytes is one short of a 64-byte seed followed by a 32-byte private key.
  EXPECT_EQ(ServerSetup::from_bytes(Bytes(95, 1)).error(), Error::invalid_length);
}

TEST(OpaqueProtocol, InputsBeyondTheirLengthPrefixesAreRefused) {
  // A password of 0xffff bytes is refused although a context of that length is accepted, so the
  // password's limit is lower.
  EXPECT_EQ(ClientLogin::start(Bytes(0xffff, 'p')).error(), Error::invalid_input);
  EXPECT_EQ(ClientRegistration::start(Bytes(0xffff, 'p')).error(), Error::invalid_input);

  Peers peers;
  peers.register_password();
  // An identity that is set but empty is an error, whereas an unset one is valid. The second
  // value, 0x10000 bytes, is one more than a two-byte prefix can express.
  const Identities empty_client{Bytes{}, std::nullopt};
  const Identities long_server{std::nullopt, Bytes(0x10000, 's')};
  for (const Identities& ids : {empty_client, long_server}) {
    auto client = ClientLogin::start(kPassword);
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(ServerLogin::start(peers.setup, *peers.upload, kCredentialId, client->request(), {}, ids).error(),
              Error::invalid_input);
    // Started again without identities, so that the client gets a genuine response and the refusal
    // below comes from its own check of ids.
    auto server = ServerLogin::start(peers.setup, *peers.upload, kCredentialId, client->request(), {});
    ASSERT_TRUE(server.has_value());
    // Expects invalid_input, not authentication_failed: bad identities are reported as a caller's
    // mistake and not as a failed login.
    EXPECT_EQ(std::move(*client).finish(kPassword, server->response(), peers.ksf, {}, ids).error(),
              Error::invalid_input);
  }
  auto client = ClientLogin::start(kPassword);
  ASSERT_TRUE(client.has_value());
  const Bytes long_context(0x10000, 'c');
  EXPECT_EQ(ServerLogin::start(peers.setup, *peers.upload, kCredentialId, client->request(), long_context).error(),
            Error::invalid_input);
}

// Every message: wrong lengths, and at each element position the identity, a non-canonical
// encoding and bytes that decode to no point.
template <class M>
void expect_strict_parsing(std::initializer_list<std::size_t> element_offsets, ByteView valid) {
  // The caller must pass a message that M accepts; otherwise the refusals below would prove
  // nothing about the damage done to it.
  ASSERT_EQ(valid.size(), M::kSize);
  ASSERT_TRUE(M::parse(valid).has_value());
  EXPECT_EQ(M::parse(valid).value().bytes().size(), M::kSize);
  EXPECT_TRUE(std::ranges::equal(M::parse(valid)->bytes(), valid));
  EXPECT_EQ(M::parse({}).error(), Error::invalid_length);
  // One byte less and one byte more than kSize are both refused, so parsing neither pads nor
  // ignores trailing bytes.
  EXPECT_EQ(M::parse(valid.first(M::kSize - 1)).error(), Error::invalid_length);
  Bytes longer(valid.begin(), valid.end());
  longer.push_back(0);
  EXPECT_EQ(M::parse(longer).error(), Error::invalid_length);
  // The field prime is zero written without reduction, so it is refused for its form.
  const Bytes not_canonical = *hex_decode("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");  // p
  const Bytes odd = *hex_decode("0100000000000000000000000000000000000000000000000000000000000000");
  // Even and below the prime, so it passes the checks on form and is refused only when decoding
  // finds no point.
  const Bytes not_square = *hex_decode("2600000000000000000000000000000000000000000000000000000000000000");
  for (std::size_t offset : element_offsets) {
    for (const Bytes& bad : {Bytes(32, 0), not_canonical, odd, not_square}) {
      Bytes broken(valid.begin(), valid.end());
      // Overwrites one element and leaves the rest valid, so the error can only come from this
      // offset.
      std::ranges::copy(bad, broken.begin() + static_cast<std::ptrdiff_t>(offset));
      auto parsed = M::parse(broken);
      ASSERT_FALSE(parsed.has_value()) << "offset " << offset << " " << hex_encode(bad);
      EXPECT_EQ(parsed.error(), Error::invalid_point);
    }
  }
}

TEST(OpaqueMessages, ParsingChecksLengthsAndEveryElement) {
  Peers peers;
  auto reg = ClientRegistration::start(kPassword);
  ASSERT_TRUE(reg.has_value());
  auto response = peers.setup.registration_response(reg->request(), kCredentialId);
  ASSERT_TRUE(response.has_value());
  // Copied out because finish uses up the registration that holds it. The credential request below
  // is copied for the same reason.
  const RegistrationRequest request = reg->request();
  auto done = std::move(*reg).finish(kPassword, *response, peers.ksf);
  ASSERT_TRUE(done.has_value());
  peers.upload = done->upload;
  auto login = start_login(peers);
  ASSERT_TRUE(login.has_value());
  const CredentialRequest credential_request = login->client.request();
  auto finished = std::move(login->client).finish(kPassword, login->server.response(), peers.ksf, peers.context);
  ASSERT_TRUE(finished.has_value());

  // The lists give the byte offsets of the group elements in each message. In a credential
  // request, for example, they lie at 0 and 64, with the 32-byte nonce between them.
  expect_strict_parsing<RegistrationRequest>({0}, request.bytes());
  expect_strict_parsing<RegistrationResponse>({0, 32}, response->bytes());
  expect_strict_parsing<RegistrationUpload>({0}, done->upload.bytes());
  expect_strict_parsing<CredentialRequest>({0, 64}, credential_request.bytes());
  expect_strict_parsing<CredentialResponse>({0, 224}, login->server.response().bytes());
  // A finalization is only a MAC, so the list is empty and just the length checks apply.
  expect_strict_parsing<CredentialFinalization>({}, finished->finalization.bytes());
}

TEST(OpaqueProtocol, RegistrationStateIsSpentByFinish) {
  Peers peers;
  auto reg = ClientRegistration::start(kPassword);
  ASSERT_TRUE(reg.has_value());
  auto response = peers.setup.registration_response(reg->request(), kCredentialId);
  ASSERT_TRUE(response.has_value());
  EXPECT_TRUE(std::move(*reg).finish(kPassword, *response, peers.ksf).has_value());
  // The same arguments worked a moment ago, so the refusal is due to the spent state alone. Here a
  // success spends it, as a failure does for a login.
  EXPECT_EQ(std::move(*reg).finish(kPassword, *response, peers.ksf).error(), Error::state_spent);
}

}  // namespace
}  // namespace quorvelle::opaque
