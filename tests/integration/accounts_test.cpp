// The account commands end to end: through the command bridge of a real Core, against the test
// service, with real OPAQUE, signatures, MLS states and sealed files.
#include "client_fixture.hpp"
#include "quorvelle/testservice/totp.hpp"
#include "quorvelle/testsupport/descriptors.hpp"
#include "secure/local_files.hpp"

#include <filesystem>
#include <set>

namespace quorvelle::app::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "un mot de passe assez long";

class Accounts : public ClientTest {
 public:
  // Registers a new account on `c`; gives its username.
  std::string register_on(Client& c, const std::string& stem = "user") {
    std::string username = fresh_username(stem);
    auto r = c.invoke("register", {{"username", username}, {"password", kPassword}});
    EXPECT_TRUE(r.ok) << r.value;
    return username;
  }
  // The command answers while the phrase still waits for its backup, so call this, or phrase_of,
  // before confirm_backup succeeds. On failure the test is marked as failed and an empty list
  // comes back, which avoids converting an error record to a list of words.
  static std::vector<std::string> words_of(Client& c) {
    auto r = c.invoke("recovery_phrase");
    EXPECT_TRUE(r.ok) << r.value;
    return r.ok ? r.value.get<std::vector<std::string>>() : std::vector<std::string>{};
  }
  static std::string phrase_of(Client& c) {
    std::string phrase;
    for (const auto& w : words_of(c)) phrase += (phrase.empty() ? "" : " ") + w;
    return phrase;
  }
  // The ASSERT returns from this helper and not from the calling test: a failed answer is reported
  // and the caller goes on. needs_backup stays true as long as the phrase of a registration waits
  // on the device.
  static void expect_ready(const Answer& state, bool needs_backup) {
    ASSERT_TRUE(state.ok) << state.value;
    EXPECT_EQ(state.value["status"], "signed_in");
    EXPECT_EQ(state.value["e2ee"], "ready");
    EXPECT_EQ(state.value["needs_backup"], needs_backup);
    EXPECT_EQ(state.value["volatile_storage"], false);
  }
  // Asks the service itself with the client's token instead of going through a command, so the
  // counts are what the service holds and not what the client believes.
  Json key_status(Client& c) { return call_service("GET", "/v1/me/keys/status", nullptr, c.access_token()).second; }
};

TEST_F(Accounts, RegisterBackUpSignOutAndBackIn) {
  std::string username = fresh_username("Nouveau");
  // The name goes in with blanks around it and comes back trimmed and in lower case; the check on
  // register/start shows that the first request already carries it in that form.
  auto registered = client().invoke("register", {{"username", "  " + username + " "}, {"password", kPassword}});
  expect_ready(registered, true);
  std::string lower = username;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(registered.value["account"]["username"], lower);
  std::string account_id = registered.value["account"]["account_id"];
  EXPECT_EQ(service().requests_to("POST", "/v1/auth/register/start")[0]["body"].get<std::string>().find(lower) !=
                std::string::npos,
            true);
  expect_ready(client().invoke("auth_state"), true);
  // A registration leaves 20 key packages at the service; the top-up test further down counts from
  // this number.
  EXPECT_EQ(key_status(client()), (Json{{"signing_key", true}, {"device_certified", true}, {"key_packages", 20}}));

  auto words = words_of(client());
  ASSERT_EQ(words.size(), 24u);
  auto answer = [&](std::uint64_t i, std::string w) { return Json{{"index", i}, {"word", w}}; };
  // Confirming a backup is lenient on form: this word gets a capital and, later, blanks around it,
  // and is still accepted. The positions may also come in any order, here 3, 23, 0. Recovery is
  // stricter about capitals.
  std::string w3 = words[3];
  w3[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w3[0])));
  // A backup is confirmed by exactly three answers at distinct positions from 0 to 23, each with
  // its word. The rows break these rules one at a time: "index 24" carries the real last word, so
  // its position alone is wrong. They share one message, so the reply does not tell which rule
  // failed.
  const std::vector<std::pair<const char*, Json>> wrong = {
      {"two answers", {answer(0, words[0]), answer(1, words[1])}},
      {"four answers", {answer(0, words[0]), answer(1, words[1]), answer(2, words[2]), answer(3, words[3])}},
      {"a repeated index", {answer(5, words[5]), answer(5, words[5]), answer(6, words[6])}},
      {"index 24", {answer(0, words[0]), answer(1, words[1]), answer(24, words[23])}},
      {"a wrong word", {answer(0, words[0]), answer(1, words[1]), answer(2, words[3])}},
      {"no answers", Json::array()},
  };
  for (const auto& [what, answers] : wrong) {
    auto r = client().invoke("confirm_backup", {{"answers", answers}});
    EXPECT_EQ(r.message(), "Un ou plusieurs mots ne correspondent pas. Vérifie ta copie.") << what;
  }
  // A value that is not a list gets a code of its own, and like the wrong answers above it does
  // not use up the pending phrase.
  EXPECT_EQ(client().invoke("confirm_backup", {{"answers", "three"}}).code(), "argument");
  EXPECT_EQ(words_of(client()).size(), 24u);  // still pending
  auto confirmed =
      client().invoke("confirm_backup", {{"answers", {answer(3, " " + w3 + " "), answer(23, words[23]), answer(0, words[0])}}});
  ASSERT_TRUE(confirmed.ok) << confirmed.value;
  EXPECT_TRUE(confirmed.value.is_null());
  EXPECT_EQ(client().invoke("recovery_phrase").message(),
            "La phrase a déjà été sauvegardée et n'est plus sur cet appareil.");
  EXPECT_EQ(client().invoke("confirm_backup", {{"answers", {answer(0, words[0]), answer(1, words[1]), answer(2, words[2])}}})
                .message(),
            "Aucune phrase en attente de sauvegarde.");
  expect_ready(client().invoke("me"), false);

  // Read before signing out so it can be compared with the id sent at the next login: logout
  // removes the session entry but leaves the device's identity in place.
  std::string device = std::string(client().store().get(entry::device)->view());
  auto out = client().invoke("logout");
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_FALSE(client().store().get(entry::session));
  EXPECT_EQ(client().invoke("auth_state").value, (Json{{"status", "signed_out"}, {"volatile_storage", false}}));
  EXPECT_EQ(client().invoke("logout").code(), "unauthorized");

  // Cleared so that index 0 below is this login's request, and so that the two counts at the end
  // leave out what the registration published.
  service().clear_requests();
  auto back = client().invoke("login", {{"identifier", " " + username + " "}, {"password", kPassword}});
  ASSERT_TRUE(back.ok) << back.value;
  EXPECT_EQ(back.value["kind"], "done");
  // login nests the account state beside "kind", whereas register and auth_state return it
  // directly, so it is wrapped again for expect_ready. The phrase was confirmed before the logout,
  // hence no backup is due.
  Answer state{true, back.value["state"]};
  expect_ready(state, false);
  EXPECT_EQ(back.value["state"]["account"]["account_id"], account_id);
  auto sent = Json::parse(service().requests_to("POST", "/v1/auth/login/finish")[0]["body"].get<std::string>());
  EXPECT_EQ(sent["device_id"], device);  // the same device signs in again
  // Unlike the name at registration, the login identifier is sent as typed apart from the trimmed
  // blanks.
  EXPECT_EQ(Json::parse(service().requests_to("POST", "/v1/auth/login/start")[0]["body"].get<std::string>())["identifier"],
            username);
  // Its state file and certificate are still good: nothing is published again.
  EXPECT_EQ(requests_to("PUT", "/v1/me/keys/device"), 0u);
  EXPECT_EQ(requests_to("POST", "/v1/me/keys/packages"), 0u);
}

TEST_F(Accounts, AWrongPasswordCostsOneRequest) {
  std::string username = register_on(client());
  ASSERT_TRUE(client().invoke("logout").ok);
  service().clear_requests();
  auto r = client().invoke("login", {{"identifier", username}, {"password", "pas le bon mot de passe"}});
  EXPECT_EQ(r.code(), "unauthorized");
  EXPECT_EQ(r.message(), "Identifiants incorrects.");
  // A full login takes a start and a finish request. In OPAQUE the client itself finds out that
  // the password is wrong when it opens the reply to start, so there is nothing to finish.
  EXPECT_EQ(service().requests().size(), 1u);
  EXPECT_EQ(requests_to("POST", "/v1/auth/login/start"), 1u);
}

TEST_F(Accounts, SecondFactorChallengeAndCode) {
  std::string username = register_on(client());
  std::string token = client().access_token();
  auto setup = call_service("POST", "/v1/me/2fa/totp/setup", nullptr, token);
  ASSERT_EQ(setup.first, 200u);
  std::string secret_text = setup.second["secret"];
  // The secret is decoded from its lower-case form, so base32_decode has to accept that.
  for (char& ch : secret_text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  Bytes secret = base32_decode(secret_text).value();
  // A function and not a value: a code holds for a short time step, so each one is computed from
  // the time at which it is used.
  auto now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  ASSERT_EQ(call_service("POST", "/v1/me/2fa/totp/enable", {{"code", testservice::totp_code(secret, now())}}, token).first,
            200u);
  ASSERT_TRUE(client().invoke("logout").ok);

  auto first = client().invoke("login", {{"identifier", username}, {"password", kPassword}});
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value["kind"], "totp_required");
  std::string challenge = first.value["challenge_id"];
  // The password alone stores nothing: until the code is accepted there is neither a session entry
  // nor an access token.
  EXPECT_FALSE(client().store().get(entry::session));
  EXPECT_TRUE(client().access_token().empty());

  std::string good = testservice::totp_code(secret, now());
  // A fixed wrong code could by chance be the right one. If good is "000000", "111111" is sent
  // instead.
  std::string bad = good == "000000" ? "111111" : "000000";
  auto refused = client().invoke("login_totp", {{"challengeId", challenge}, {"code", bad}});
  EXPECT_EQ(refused.message(), "Code de double authentification incorrect.");
  // A second challenge in answer to the code is not something this client can go on from.
  service().script({{"method", "POST"}, {"path", "/v1/auth/login/totp"}, {"status", 200},
                    {"body", Json{{"status", "totp_required"}, {"challenge_id", "encore"}}.dump()}});
  // The scripted reply took the place of the service's own, so neither the challenge nor the code
  // has been used up and both still work below.
  auto again = client().invoke("login_totp", {{"challengeId", challenge}, {"code", good}});
  EXPECT_EQ(again.code(), "protocol");
  EXPECT_TRUE(client().access_token().empty());
  auto in = client().invoke("login_totp", {{"challengeId", " " + challenge}, {"code", "  " + good + "\t"}});
  EXPECT_EQ(in.code(), "invalid_exchange") << in.value;  // the challenge id goes as given
  in = client().invoke("login_totp", {{"challengeId", challenge}, {"code", "  " + good + "\t"}});
  expect_ready(in, true);  // the phrase of the registration still waits for its backup
  auto sent = service().requests_to("POST", "/v1/auth/login/totp");
  // The four requests are the wrong code, the scripted reply, the challenge with a blank before
  // it, and the success. The last body shows the code trimmed of its blanks and tab.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(Json::parse(sent.back()["body"].get<std::string>()), (Json{{"challenge_id", challenge}, {"code", good}}));
  EXPECT_EQ(in.value["account"]["totp_enabled"], true);
}

TEST_F(Accounts, RecoveryWithAPhraseInMessySpacingReplacesThePassword) {
  std::string username = register_on(client());
  auto words = words_of(client());
  ASSERT_TRUE(client().invoke("logout").ok);
  std::string messy = "\n  ";
  // An even index is followed by a line break and an odd one by space, tab, space: word 0, "\r\n",
  // word 1, " \t ", word 2. With the blanks at both ends, the phrase can be read only if it is
  // split on runs of any whitespace.
  for (std::size_t i = 0; i < words.size(); ++i) messy += words[i] + (i % 2 ? " \t " : "\r\n");
  // Words are taken exactly as the list writes them: one in capitals makes the phrase invalid.
  std::string shouted = words[0];
  for (char& ch : shouted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The rest of messy is taken from the end of its first word, so besides the leading blanks the
  // capitals of word 0 are the one difference from the phrase accepted below.
  std::string capitals = shouted + messy.substr(messy.find(words[0]) + words[0].size());

  service().clear_requests();
  // Both the phrase and the password are bad here, and the answer is about the password: its
  // length is checked first. The next two calls use a long enough password to reach the phrase
  // check.
  auto short_and_bad = client().invoke("recover", {{"identifier", username}, {"phrase", "abandon abandon"}, {"newPassword", "court"}});
  EXPECT_EQ(short_and_bad.message(), "Le mot de passe doit faire au moins 10 caractères.");
  auto bad_phrase = client().invoke(
      "recover", {{"identifier", username}, {"phrase", "abandon abandon"}, {"newPassword", "nouveau mot de passe"}});
  EXPECT_EQ(bad_phrase.message(), "Phrase de récupération invalide.");
  auto in_capitals = client().invoke(
      "recover", {{"identifier", username}, {"phrase", capitals}, {"newPassword", "nouveau mot de passe"}});
  EXPECT_EQ(in_capitals.message(), "Phrase de récupération invalide.");
  // All three refusals are decided on the device, before any request.
  EXPECT_TRUE(service().requests().empty());

  auto recovered = client().invoke(
      "recover", {{"identifier", " " + username + " "}, {"phrase", messy}, {"newPassword", "nouveau mot de passe"}});
  // The registration had left its phrase pending. Recovery proves that the user has it, so the
  // entry is removed and no backup is asked for.
  expect_ready(recovered, false);
  EXPECT_FALSE(client().store().get(entry::pending_recovery_phrase));
  ASSERT_TRUE(client().invoke("logout").ok);
  EXPECT_EQ(client().invoke("login", {{"identifier", username}, {"password", kPassword}}).message(),
            "Identifiants incorrects.");
  auto with_new = client().invoke("login", {{"identifier", username}, {"password", "nouveau mot de passe"}});
  ASSERT_TRUE(with_new.ok) << with_new.value;
  EXPECT_EQ(with_new.value["state"]["e2ee"], "ready");
}

TEST_F(Accounts, ASecondDeviceSetsUpFromThePhraseAndBothAreListed) {
  std::string username = register_on(client());
  std::string phrase = phrase_of(client());
  // A phrase that is well formed but belongs to someone else, needed to tell "another account"
  // apart from "not a phrase" below.
  Client& other_account = new_client();
  register_on(other_account);
  std::string other_phrase = phrase_of(other_account);

  Client& second = new_client();
  // The entry exists but holds no valid device id, so login has to drop it instead of sending it.
  second.store().set(entry::device, "pas un identifiant");
  service().clear_requests();
  auto signed_in = second.invoke("login", {{"identifier", username}, {"password", kPassword}});
  ASSERT_TRUE(signed_in.ok) << signed_in.value;
  // No earlier device of this computer to name: a new one.
  EXPECT_TRUE(Json::parse(service().requests_to("POST", "/v1/auth/login/finish")[0]["body"].get<std::string>())["device_id"]
                  .is_null());
  // Signed in is not the same as ready: without the signing seed this device cannot certify
  // itself, and it waits for the phrase or a link.
  EXPECT_EQ(signed_in.value["state"]["e2ee"], "needs_link");
  EXPECT_EQ(signed_in.value["state"]["needs_backup"], false);
  EXPECT_EQ(requests_to("GET", "/v1/me/keys/status"), 0u);  // no signing seed here: nothing to ask

  EXPECT_EQ(second.invoke("setup_with_phrase", {{"phrase", other_phrase}}).message(),
            "Cette phrase appartient à un autre compte.");
  EXPECT_EQ(second.invoke("setup_with_phrase", {{"phrase", "pas une phrase"}}).message(),
            "Phrase de récupération invalide.");
  // Neither refused phrase may leave a seed behind, or the next bootstrap would take the device
  // for one that is set up.
  EXPECT_FALSE(second.store().get(entry::device_signing_key));
  expect_ready(second.invoke("setup_with_phrase", {{"phrase", "  " + phrase + "  "}}), false);

  auto devices = call_service("GET", "/v1/me/devices", nullptr, second.access_token()).second;
  ASSERT_EQ(devices.size(), 2u);
  // Collected in a set because the order in which the service lists the devices is not part of the
  // check.
  std::set<std::string> ids;
  for (const auto& d : devices) ids.insert(d["id"]);
  EXPECT_TRUE(ids.count(std::string(client().store().get(entry::device)->view())));
  EXPECT_TRUE(ids.count(std::string(second.store().get(entry::device)->view())));
  EXPECT_EQ(signed_in.value["state"]["account"]["account_id"],
            client().invoke("me").value["account"]["account_id"]);
  // Each set-up publishes a new signing key; the device keeps the last one, and a pending link
  // of this device cannot finish any more.
  auto first_seed = load_device_signing_key(second.store());
  { **second.core().pending_link.try_lock() = core::new_link_key_pair().value(); }
  EXPECT_TRUE(second.invoke("setup_with_phrase", {{"phrase", phrase}}).ok);
  auto second_seed = load_device_signing_key(second.store());
  ASSERT_TRUE(first_seed && second_seed);
  EXPECT_NE(first_seed->public_key(), second_seed->public_key());
  // The service's directory must show the newest key. Had the device kept first_seed, its
  // signatures would no longer match the key that others fetch.
  auto directory = call_service("GET", "/v1/users/" + second.account_id() + "/keys", nullptr, second.access_token()).second;
  EXPECT_EQ(base64url_decode(directory["signing_public_key"].get<std::string>()).value(),
            Bytes(second_seed->public_key().begin(), second_seed->public_key().end()));
  EXPECT_FALSE(**second.core().pending_link.try_lock());
  Client& signed_out = new_client();
  EXPECT_EQ(signed_out.invoke("setup_with_phrase", {{"phrase", phrase}}).message(), "Non connecté.");
}

TEST_F(Accounts, KeyPackagesAreToppedUpBelowTenAndNotAtTen) {
  register_on(client());
  std::string account_id = client().invoke("me").value["account"]["account_id"];
  Client& peer = new_client();
  register_on(peer, "peer");
  // Each claim uses up one of the account's packages. It is made by a peer, directly at the
  // service, so the account's own client does not notice.
  auto claim = [&] {
    return call_service("POST", "/v1/users/" + account_id + "/keys/claim", nullptr, peer.access_token()).first;
  };
  // 20 packages from the registration minus 10 claims leaves 10, exactly the threshold, so the
  // bootstrap below must not upload.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(claim(), 200u);
  EXPECT_EQ(key_status(client())["key_packages"], 10);
  service().clear_requests();
  expect_ready(client().invoke("me"), true);
  EXPECT_EQ(requests_to("POST", "/v1/me/keys/packages"), 0u);
  EXPECT_EQ(key_status(client())["key_packages"], 10);

  // The eleventh claim leaves 9, so the next bootstrap has to upload.
  ASSERT_EQ(claim(), 200u);
  // A refused upload ends the bootstrap with the service's message; the session stays.
  service().script({{"method", "POST"}, {"path", "/v1/me/keys/packages"}, {"status", 503},
                    {"body", Json{{"code", "busy"}, {"message", "Service occupé."}}.dump()}});
  auto failed = client().invoke("me");
  // The service's own code "busy" does not come through: a bootstrap failure is reported as
  // invalid_input, with the service's message behind the "Chiffrement" prefix.
  EXPECT_EQ(failed.code(), "invalid_input");
  EXPECT_EQ(failed.message(), "Chiffrement : Service occupé.");
  EXPECT_FALSE(client().access_token().empty());
  expect_ready(client().invoke("me"), true);
  // 9 left plus a full batch of 20: a top-up adds a batch and does not fill up to 20. The refused
  // upload added nothing.
  EXPECT_EQ(key_status(client())["key_packages"], 29);
}

TEST_F(Accounts, ARestartFindsTheStateFileUnlessItsKeyChanged) {
  register_on(client());
  // try_lock may give nothing, and behind the lock the state is itself optional, so both are
  // tested before use. Either one missing gives empty bytes.
  auto signature_key = [](Client& c) {
    auto state = c.core().mls_state.try_lock();  // nothing else runs now
    return state && **state ? (**state)->signature_public_key() : Bytes();
  };
  // Every state the bootstrap installs commits through the core's pool.
  auto uses_the_pool = [](Client& c) {
    // Compares addresses: the state must point to the pool of this very core, so after a restart
    // the pool of the previous core would not pass.
    auto state = c.core().mls_state.try_lock();
    return state && **state && (**state)->parallel() == &c.core().parallel();
  };
  Bytes before = signature_key(client());
  // Two missing states would compare equal as empty bytes, so the later comparisons mean something
  // only once this holds.
  ASSERT_FALSE(before.empty());
  EXPECT_TRUE(uses_the_pool(client()));

  Client& again = restart(client());
  // Drops the registration's own upload of the device certificate from the count, which has to be
  // 0 after the restart.
  service().clear_requests();
  expect_ready(again.invoke("auth_state"), true);
  EXPECT_EQ(signature_key(again), before);  // read back from its sealed file
  EXPECT_TRUE(uses_the_pool(again));
  EXPECT_EQ(requests_to("PUT", "/v1/me/keys/device"), 0u);

  // Sealed under a key this device no longer has: a new state, certified anew.
  Client& rekeyed = restart(again);
  // Replaced before the first command, because the state file is opened by the bootstrap inside
  // auth_state; later the state would already be in memory.
  rekeyed.store().set(entry::state_key, base64url_encode(Bytes(32, 0x5a)));
  expect_ready(rekeyed.invoke("auth_state"), true);
  EXPECT_NE(signature_key(rekeyed), before);
  EXPECT_TRUE(uses_the_pool(rekeyed));
  EXPECT_EQ(requests_to("PUT", "/v1/me/keys/device"), 1u);

  // Without a signing key at the service, the device must be linked, seed or not.
  service().script({{"method", "GET"}, {"path", "/v1/me/keys/status"}, {"status", 200},
                    {"body", Json{{"signing_key", false}, {"device_certified", true}, {"key_packages", 20}}.dump()}});
  // The client still holds its seed and the scripted status calls the device certified; the
  // missing signing key alone decides.
  EXPECT_EQ(rekeyed.invoke("me").value["e2ee"], "needs_link");
}

// A state file that exists but cannot be read right now (the process is out of descriptors)
// stops the bootstrap: the file stays under its name, nothing is published, and once
// descriptors are back the device reads the same state and still talks in its group.
TEST_F(Accounts, AStateFileThatCannotBeReadStopsTheBootstrapAndStays) {
  register_on(client());
  Client& peer = new_client();
  register_on(peer, "peer");
  // Takes a package of the peer straight from the service, which lets the two states form a group
  // below without any messaging command.
  auto claimed = call_service("POST", "/v1/users/" + peer.account_id() + "/keys/claim", nullptr, client().access_token());
  ASSERT_EQ(claimed.first, 200u);
  const Bytes peer_package = base64url_decode(claimed.second["key_packages"][0]["key_package"].get<std::string>()).value();
  Bytes group_id;
  {
    // The braces end both locks before the client is restarted and commands run again, since those
    // need the state too.
    auto state = client().core().mls_state.try_lock();
    ASSERT_TRUE(state && **state);
    auto& mine = ***state;
    group_id = mine.create_group().value();
    auto added = mine.add_members(group_id, {peer_package}).value();
    auto peer_state = peer.core().mls_state.try_lock();
    ASSERT_TRUE(peer_state && **peer_state);
    ASSERT_TRUE((***peer_state).join_from_welcome(added.welcome));
    // The new group exists in memory alone until this write. Without it the restarted device would
    // read a state that lacks the group, and has_group below would fail.
    ASSERT_TRUE(client().core().persist_mls_state(**state));
  }
  const fs::path file = *e2ee_state_path(client().data_dir(), client().account_id());
  // Lists names and not just the one file, so a state file that was renamed or set aside shows up
  // as well as one that is gone.
  auto names = [&] {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(client().data_dir())) out.insert(entry.path().filename().string());
    return out;
  };
  const auto files_before = names();

  // The restarted device holds its session and its connection to the service, but not the
  // state, when the descriptors run out.
  Client& again = restart(client());
  expect_ready(again.invoke("auth_state"), true);
  **again.core().mls_state.try_lock() = std::nullopt;
  // The state in memory has just been emptied, which forces the next me to open the file again.
  service().clear_requests();
  Answer failed;
  {
    // Holds the descriptors for this block only. They have to be back before names() runs, because
    // listing a directory needs one.
    testsupport::DescriptorsExhausted out;
    failed = again.invoke("me");
  }
  EXPECT_EQ(failed.code(), "invalid_input");
  EXPECT_EQ(failed.message(), "Chiffrement : Lecture d'un fichier local impossible, réessaie plus tard.");
  EXPECT_EQ(names(), files_before) << "the file stays under its name, nothing is set aside";
  // An unreadable file must not be taken for a missing one: a fresh state would be certified and
  // published in its place, and the device would lose its groups.
  EXPECT_EQ(requests_to("PUT", "/v1/me/keys/device"), 0u);
  EXPECT_EQ(requests_to("PUT", "/v1/me/keys/signing"), 0u);
  EXPECT_EQ(requests_to("POST", "/v1/me/keys/packages"), 0u);

  expect_ready(again.invoke("me"), true);
  // A new state would need a new certificate, so no upload here means that the old one was read
  // back.
  EXPECT_EQ(requests_to("PUT", "/v1/me/keys/device"), 0u);
  EXPECT_TRUE(fs::exists(file));
  auto state = again.core().mls_state.try_lock();
  ASSERT_TRUE(state && **state);
  ASSERT_TRUE((***state).has_group(group_id));
  // Having the group is not enough: the peer can open this message only if the state read back
  // still matches the group's current keys.
  auto sealed = (***state).encrypt_for_group(group_id, as_bytes("toujours là"));
  ASSERT_TRUE(sealed);
  auto peer_state = peer.core().mls_state.try_lock();
  auto opened = (***peer_state).process_message(*sealed);
  ASSERT_TRUE(opened);
  auto* app = std::get_if<core::ProcessedMessage::Application>(&opened->value);
  // get_if gives null for another kind of message, so this has to stop the test before app is
  // used.
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(as_text(app->plaintext.view()), "toujours là");
}

TEST_F(Accounts, ALockedAppAnswersLockedWithoutAnyRequest) {
  register_on(client());
  ASSERT_TRUE(client().store().enable_lock("123456", 0));
  client().store().lock();
  service().clear_requests();
  // auth_state reports the lock as an ordinary state that the page can show, while a command that
  // needs the account fails with the code "locked".
  EXPECT_EQ(client().invoke("auth_state").value, (Json{{"status", "locked"}, {"wait_seconds", 0}}));
  auto me = client().invoke("me");
  EXPECT_EQ(me.code(), "locked");
  EXPECT_EQ(me.message(), "L'application est verrouillée.");
  // This phrase was never confirmed, so it is still pending. While locked, the command gives the
  // same answer as after a backup.
  EXPECT_EQ(client().invoke("recovery_phrase").message(),
            "La phrase a déjà été sauvegardée et n'est plus sur cet appareil.");
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(Accounts, TheStoredSessionIsRestoredOnce) {
  register_on(client());
  std::string stored = std::string(client().store().get(entry::session)->view());
  // A new process on the same credential store: the session comes back from the entry.
  Client& restarted = new_client();
  // The session and the seed are copied but not the pending phrase. That is why needs_backup is
  // false below although the first client never confirmed its backup.
  restarted.store().set(entry::session, stored);
  restarted.store().set(entry::device_signing_key, client().store().get(entry::device_signing_key)->view());
  expect_ready(restarted.invoke("auth_state"), false);
  restarted.store().set(entry::session, "{not json");
  expect_ready(restarted.invoke("auth_state"), false);  // the live session is kept, the entry not read

  Client& broken = new_client();
  // This client has no live session, so unlike the one above it does read the entry. What cannot
  // be parsed counts as signed out.
  broken.store().set(entry::session, "{not json");
  EXPECT_EQ(broken.invoke("auth_state").value["status"], "signed_out");
  EXPECT_EQ(std::string(broken.store().get(entry::session)->view()), "{not json");  // left as it was

  // Tokens the service refuses, refresh included: signed out rather than an error.
  Client& revoked = new_client();
  revoked.store().set(entry::session, stored);
  // The stored entry is well formed, so restoring gets as far as the service, which now refuses
  // its tokens.
  service().revoke_sessions();
  EXPECT_EQ(revoked.invoke("auth_state").value, (Json{{"status", "signed_out"}, {"volatile_storage", false}}));
}

TEST_F(Accounts, WithoutACredentialStoreSecretsAreSaidToBeVolatile) {
  Client& volatile_client = new_client(failing_store());
  EXPECT_EQ(volatile_client.invoke("auth_state").value, (Json{{"status", "signed_out"}, {"volatile_storage", true}}));
  // The local state key is never made up while the credential store cannot keep it, so the
  // sealed MLS state cannot be written; the account exists and its phrase waits in memory.
  auto registered = volatile_client.invoke("register", {{"username", fresh_username("volatile")}, {"password", kPassword}});
  EXPECT_EQ(registered.message(),
            "Chiffrement : Le trousseau du système ne répond pas : clé du stockage local indisponible.");
  // The command failed after the account was made, so its error does not mean that there is no
  // account: the phrase and the session are both there, held in memory.
  EXPECT_EQ(words_of(volatile_client).size(), 24u);
  EXPECT_FALSE(volatile_client.access_token().empty());
}

TEST_F(Accounts, RegistrationKeepsThePhraseUnlessTheServiceRefusedTheAccount) {
  std::string username = fresh_username("refused");
  // Builds a scripted answer to the finish request, the step that creates the account, so each row
  // fails at the point where the outcome matters for the phrase.
  auto finish_fails = [](unsigned status, const char* code) {
    return Json{{"method", "POST"}, {"path", "/v1/auth/register/finish"}, {"status", status},
                {"body", Json{{"code", code}, {"message", "Refusé."}}.dump()}};
  };
  // A POST is sent once: a dropped connection is the caller's network error.
  Json drop = {{"method", "POST"}, {"path", "/v1/auth/register/finish"}, {"drop", true}};
  struct Case {
    const char* what;
    Json script;
    const char* code;
    bool phrase_kept;
  };
  // Only the 409 says for certain that no account was made. After a lost connection or a 503 it
  // may exist, and dropping the phrase would leave its owner without a means of recovery.
  const std::vector<Case> cases = {
      {"refused", finish_fails(409, "username_taken"), "username_taken", false},
      {"connection lost", drop, "network", true},
      {"server failure", finish_fails(503, "unavailable"), "unavailable", true},
  };
  for (const auto& c : cases) {
    // Each row has to start without a pending phrase; one left by the row before would make
    // phrase_kept true whatever this command did.
    client().store().remove(entry::pending_recovery_phrase);
    service().script(c.script);
    auto r = client().invoke("register", {{"username", username}, {"password", kPassword}});
    EXPECT_EQ(r.code(), c.code) << c.what;
    // Where the account may exist, its phrase stays on this device.
    EXPECT_EQ(client().store().get(entry::pending_recovery_phrase).has_value(), c.phrase_kept) << c.what;
  }

  // A registration response that is not one ends the command before the finish request.
  client().store().remove(entry::pending_recovery_phrase);
  service().clear_requests();
  // The field is valid base64url, but its 32 bytes are not a registration response. The client
  // stops there, so no finish is sent and no phrase is stored.
  service().script({{"method", "POST"}, {"path", "/v1/auth/register/start"}, {"status", 200},
                    {"body", Json{{"registration_response", base64url_encode(Bytes(32, 1))}}.dump()}});
  auto short_response = client().invoke("register", {{"username", username}, {"password", kPassword}});
  EXPECT_EQ(short_response.code(), "protocol");
  EXPECT_EQ(short_response.message(), "réponse inattendue du serveur");
  EXPECT_EQ(requests_to("POST", "/v1/auth/register/finish"), 0u);
  EXPECT_FALSE(client().store().get(entry::pending_recovery_phrase));

  // Nine characters, one short of the minimum of ten.
  auto short_password = client().invoke("register", {{"username", username}, {"password", "123456789"}});
  EXPECT_EQ(short_password.message(), "Le mot de passe doit faire au moins 10 caractères.");
  auto bad_name = client().invoke("register", {{"username", "a"}, {"password", kPassword}});
  EXPECT_EQ(bad_name.message(), "Pseudo : de 3 à 32 caractères.");
}

TEST_F(Accounts, TheSigningSeedIsKeptOnceTheServiceHoldsItsKey) {
  std::string username = fresh_username("seed");
  // The set-up publishes the signing key first and certifies the device second; this makes the
  // second step fail.
  service().script({{"method", "PUT"}, {"path", "/v1/me/keys/device"}, {"status", 500},
                    {"body", Json{{"code", "internal"}, {"message", "Erreur du service."}}.dump()}});
  auto r = client().invoke("register", {{"username", username}, {"password", kPassword}});
  EXPECT_EQ(r.message(), "Chiffrement : Erreur du service.");
  // Signed in, with the phrase pending and the seed of the key the service now has.
  auto seed = load_device_signing_key(client().store());
  // The seed must already be stored at this point, or the service would hold a public key whose
  // private half is lost.
  ASSERT_TRUE(seed);
  std::string account_id = client().account_id();
  auto directory = call_service("GET", "/v1/users/" + account_id + "/keys", nullptr, client().access_token()).second;
  // Compares the key the service hands out with the one derived from the stored seed; finding some
  // seed would not prove that it is the matching one.
  EXPECT_EQ(base64url_decode(directory["signing_public_key"].get<std::string>()).value(),
            Bytes(seed->public_key().begin(), seed->public_key().end()));
  // The next bootstrap finishes what the set-up could not.
  expect_ready(client().invoke("me"), true);
}

}  // namespace
}  // namespace quorvelle::app::testing
