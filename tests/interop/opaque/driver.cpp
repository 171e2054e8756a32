// A JSON-lines driver of our OPAQUE halves for the interoperability test: one request per line on
// standard input, one reply per line on standard output. States stay in this process under the
// numbers it hands out. The client uses the product's key stretching (Argon2id).
//
//   {"op":"client_registration_start","password":"…"}            → {"message","state"}
//   {"op":"client_registration_finish","state","password","message"} → {"message","export_key"}
//   {"op":"client_login_start","password"}                        → {"message","state"}
//   {"op":"client_login_finish","state","password","message","context"}
//                                                  → {"message","session_key","export_key"}
//   {"op":"server_setup"}                                         → {"public_key"}
//   {"op":"server_registration_response","credential_identifier","message"} → {"message"}
//   {"op":"server_login_start","credential_identifier","record"?,"message","context"}
//                                                  → {"message","state"} (no record: unknown account)
//   {"op":"server_login_finish","state","message"}                → {"session_key"}
// Byte fields are base64url without padding; a failure is {"error": "<text>"}.
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "quorvelle/json/json.hpp"
#include "quorvelle/opaque/opaque.hpp"

namespace driver {

using namespace quorvelle;
using namespace quorvelle::opaque;

// Answers OPAQUE client and server steps, one request at a time, so that a peer can play the
// opposite side. main parses a line into a Request, Driver::handle picks the branch by op, and the
// Reply goes out as one line. A start branch parks its half-finished protocol object in states_
// and returns its number; the matching finish branch takes it out again, so a number works once.
// Server steps also need an earlier server_setup, whose result stays in the Driver for the life of
// the process.
struct Request {
  std::string op;
  std::optional<std::string> password;
  std::optional<std::string> credential_identifier;
  std::optional<Bytes> message;
  std::optional<Bytes> record;
  std::optional<Bytes> context;
  std::optional<std::uint64_t> state;
};
QV_RECORD(Request, req("op", &Self::op), opt("password", &Self::password),
          opt("credential_identifier", &Self::credential_identifier), opt("message", &Self::message),
          opt("record", &Self::record), opt("context", &Self::context), opt("state", &Self::state))

struct Reply {
  std::optional<Bytes> message;
  std::optional<std::uint64_t> state;
  std::optional<Bytes> session_key;
  std::optional<Bytes> export_key;
  std::optional<Bytes> public_key;
  std::optional<std::string> error;
};
// Unset fields are left out of the line, so "error" appears in failures alone and a reply shows
// just what its op produced.
QV_RECORD(Reply, opt("message", &Self::message).omit_if_none(), opt("state", &Self::state).omit_if_none(),
          opt("session_key", &Self::session_key).omit_if_none(),
          opt("export_key", &Self::export_key).omit_if_none(),
          opt("public_key", &Self::public_key).omit_if_none(), opt("error", &Self::error).omit_if_none())

Reply failure(std::string text) { return Reply{.error = std::move(text)}; }
Reply failure(Error error) { return failure(std::string(describe(error))); }
// The protocol objects hand out views of their bytes. A reply has to own its bytes, because the
// object behind the view is moved into states_ or destroyed before the reply is written.
Bytes copy(ByteView bytes) { return Bytes(bytes.begin(), bytes.end()); }

class Driver {
 public:
  Reply handle(const Request& r) {
    // Absent text and byte fields become empty values here, so a request without "message" reaches
    // the parse step as zero bytes and is answered by that step. Only state and record are still
    // told apart from absent further down.
    const SecretString password(r.password.value_or(""));
    const Bytes context = r.context.value_or(Bytes{});
    const Bytes credential_id = to_bytes(r.credential_identifier.value_or(""));
    const Bytes message = r.message.value_or(Bytes{});

    if (r.op == "client_registration_start") {
      auto reg = ClientRegistration::start(password.bytes());
      if (!reg) return failure(reg.error());
      // The reply is built before the emplace, since the next line moves *reg away. Both lines use
      // the same number: with next_ at 1, the reply says 1, the object is stored under 1, and
      // next_ becomes 2.
      Reply out{.message = copy(reg->request().bytes()), .state = next_};
      states_.emplace(next_++, std::move(*reg));
      return out;
    }
    if (r.op == "client_registration_finish") {
      // The state is taken before the message is parsed. A malformed message therefore uses it up,
      // and a second try with the same number gets "unknown state".
      auto reg = take<ClientRegistration>(r.state);
      if (!reg) return failure("unknown state");
      auto response = RegistrationResponse::parse(message);
      if (!response) return failure(response.error());
      // Registration and login must use the same key stretching: its output goes into the keys
      // that protect the envelope, so a login with other settings could not open what was
      // registered here.
      auto done = std::move(*reg).finish(password.bytes(), *response, KeyStretching::argon2id());
      if (!done) return failure(done.error());
      return Reply{.message = copy(done->upload.bytes()), .export_key = copy(done->export_key)};
    }
    if (r.op == "client_login_start") {
      auto login = ClientLogin::start(password.bytes());
      if (!login) return failure(login.error());
      Reply out{.message = copy(login->request().bytes()), .state = next_};
      states_.emplace(next_++, std::move(*login));
      return out;
    }
    if (r.op == "client_login_finish") {
      auto login = take<ClientLogin>(r.state);
      if (!login) return failure("unknown state");
      auto response = CredentialResponse::parse(message);
      if (!response) return failure(response.error());
      // The context is part of the transcript both sides authenticate. It must equal the one given
      // to server_login_start, or the finish fails even with the right password.
      auto done = std::move(*login).finish(password.bytes(), *response, KeyStretching::argon2id(), context);
      if (!done) return failure(done.error());
      return Reply{.message = copy(done->finalization.bytes()),
                   .session_key = copy(done->session_key),
                   .export_key = copy(done->export_key)};
    }
    if (r.op == "server_setup") {
      // Both members are set together, so a present setup_ implies a present fake_upload_, which
      // server_login_start relies on when it dereferences the upload. Calling this op again
      // replaces the keys, and records registered under the earlier setup no longer fit.
      setup_ = ServerSetup::generate();
      fake_upload_ = make_fake_registration_upload();
      return Reply{.public_key = copy(setup_->public_key())};
    }
    // Every branch below this point needs the server keys. Before server_setup, an unknown op also
    // ends here, with "no server setup" instead of "unknown op".
    if (!setup_) return failure("no server setup");
    if (r.op == "server_registration_response") {
      auto request = RegistrationRequest::parse(message);
      if (!request) return failure(request.error());
      // Nothing about the account is kept: the peer holds the upload the client produces and sends
      // it back as "record" at login, with the same credential_identifier.
      auto response = setup_->registration_response(*request, credential_id);
      if (!response) return failure(response.error());
      return Reply{.message = copy(response->bytes())};
    }
    if (r.op == "server_login_start") {
      std::optional<RegistrationUpload> upload = fake_upload_;
      if (r.record) {
        auto parsed = RegistrationUpload::parse(*r.record);
        if (!parsed) return failure(parsed.error());
        upload = *parsed;
      }
      auto request = CredentialRequest::parse(message);
      if (!request) return failure(request.error());
      auto login = ServerLogin::start(*setup_, *upload, credential_id, *request, context);
      if (!login) return failure(login.error());
      Reply out{.message = copy(login->response().bytes()), .state = next_};
      states_.emplace(next_++, std::move(*login));
      return out;
    }
    if (r.op == "server_login_finish") {
      auto login = take<ServerLogin>(r.state);
      if (!login) return failure("unknown state");
      auto finalization = CredentialFinalization::parse(message);
      if (!finalization) return failure(finalization.error());
      // The session key comes out only after the client's finalization has been verified, so a
      // wrong one yields an error reply and no key.
      auto session_key = std::move(*login).finish(*finalization);
      if (!session_key) return failure(session_key.error());
      return Reply{.session_key = copy(*session_key)};
    }
    return failure("unknown op");
  }

 private:
  using State = std::variant<ClientRegistration, ClientLogin, ServerLogin>;

  // Removes and returns the state under this number if it is of kind T. A number of another kind
  // gives nothing and leaves the entry alone: if 1 came from client_login_start,
  // client_registration_finish with 1 fails, and client_login_finish with 1 can still succeed.
  template <class T>
  std::optional<T> take(std::optional<std::uint64_t> id) {
    if (!id) return std::nullopt;
    auto it = states_.find(*id);
    if (it == states_.end() || !std::holds_alternative<T>(it->second)) return std::nullopt;
    // Moved out before the erase, which destroys the stored object.
    T state = std::move(std::get<T>(it->second));
    states_.erase(it);
    return state;
  }

  std::optional<ServerSetup> setup_;
  std::optional<RegistrationUpload> fake_upload_;
  std::map<std::uint64_t, State> states_;
  // One counter serves all three kinds of state, so a number names a single object and is not
  // handed out again.
  std::uint64_t next_ = 1;
};

}  // namespace driver

int main() {
  driver::Driver d;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto request = quorvelle::json::from_text<driver::Request>(line);
    // A line that does not parse still gets a reply, which keeps requests and replies paired one
    // to one.
    const driver::Reply reply = request ? d.handle(*request) : driver::failure("bad request");
    // Output to a pipe is buffered; the flush hands over each reply before the next request is
    // awaited.
    std::cout << quorvelle::json::to_text(reply) << '\n' << std::flush;
  }
  return 0;
}
