// Our OPAQUE halves (through the JSON-lines driver in QV_OPAQUE_DRIVER) against an independent
// implementation, with the product's key stretching on both sides. The peer has no context
// parameter, so these logins run with an empty context.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

let opaque;
try {
  opaque = await import("@serenity-kit/opaque");
} catch (e) {
  throw new Error(`the OPAQUE peer is not installed (run scripts/install-deps): ${e.message}`);
}
await opaque.ready;

// Argon2id v0x13, 19,456 KiB, 2 passes, 1 lane (64-byte output, 16 zero bytes of salt in both).
const keyStretching = { "argon2id-custom": { memory: 19456, iterations: 2, parallelism: 1 } };
const password = "Pässwörd – très long 🔑";
const wrongPassword = "Pässwörd – très long 🔒";
const noContext = "";

class Driver {
  constructor(path) {
    this.child = spawn(path, [], { stdio: ["pipe", "pipe", "inherit"] });
    this.pending = [];
    createInterface({ input: this.child.stdout }).on("line", (line) => this.pending.shift()(JSON.parse(line)));
  }
  call(request) {
    return new Promise((resolve) => {
      this.pending.push(resolve);
      this.child.stdin.write(JSON.stringify(request) + "\n");
    });
  }
  async ok(request) {
    const reply = await this.call(request);
    assert.equal(reply.error, undefined, `${request.op}: ${reply.error}`);
    return reply;
  }
  close() {
    this.child.stdin.end();
  }
}

let driver;
before(() => {
  const path = process.env.QV_OPAQUE_DRIVER;
  assert.ok(path, "QV_OPAQUE_DRIVER names the driver executable");
  driver = new Driver(path);
});
after(() => driver.close());

async function ourRegistration(registrationResponseFor) {
  const start = await driver.ok({ op: "client_registration_start", password });
  const response = await registrationResponseFor(start.message);
  return driver.ok({ op: "client_registration_finish", state: start.state, password, message: response });
}

test("our client registers against the peer's server and logs in", async () => {
  const serverSetup = opaque.server.createSetup();
  const userIdentifier = "account-1";
  const registered = await ourRegistration(
    async (registrationRequest) =>
      opaque.server.createRegistrationResponse({ serverSetup, userIdentifier, registrationRequest })
        .registrationResponse,
  );
  const registrationRecord = registered.message;

  const start = await driver.ok({ op: "client_login_start", password });
  const { serverLoginState, loginResponse } = opaque.server.startLogin({
    serverSetup, userIdentifier, registrationRecord, startLoginRequest: start.message,
  });
  const finished = await driver.ok({
    op: "client_login_finish", state: start.state, password, message: loginResponse, context: noContext,
  });
  assert.equal(finished.export_key, registered.export_key);
  const { sessionKey } = opaque.server.finishLogin({ serverLoginState, finishLoginRequest: finished.message });
  assert.equal(finished.session_key, sessionKey);

  // The peer's client opens the record our client made: both stretch the same way.
  const theirs = opaque.client.startLogin({ password });
  const second = opaque.server.startLogin({
    serverSetup, userIdentifier, registrationRecord, startLoginRequest: theirs.startLoginRequest,
  });
  const theirFinish = opaque.client.finishLogin({
    clientLoginState: theirs.clientLoginState, loginResponse: second.loginResponse, password, keyStretching,
  });
  assert.ok(theirFinish, "the peer's client logs in with a record of our client");
  assert.equal(theirFinish.exportKey, registered.export_key);
});

test("our client refuses the peer's server on a wrong password or an unknown account", async () => {
  const serverSetup = opaque.server.createSetup();
  const userIdentifier = "account-2";
  const registered = await ourRegistration(
    async (registrationRequest) =>
      opaque.server.createRegistrationResponse({ serverSetup, userIdentifier, registrationRequest })
        .registrationResponse,
  );
  for (const [name, record, pw] of [
    ["wrong password", registered.message, wrongPassword],
    ["unknown account", null, password],
  ]) {
    const start = await driver.ok({ op: "client_login_start", password: pw });
    const { loginResponse } = opaque.server.startLogin({
      serverSetup, userIdentifier, registrationRecord: record, startLoginRequest: start.message,
    });
    const reply = await driver.call({
      op: "client_login_finish", state: start.state, password: pw, message: loginResponse, context: noContext,
    });
    assert.equal(reply.error, "OPAQUE authentication failed", name);
    assert.equal(reply.message, undefined, `${name}: no finalization to send`);
  }
});

test("the peer's client registers against our server and logs in with it", async () => {
  await driver.ok({ op: "server_setup" });
  const credential_identifier = "account-3";
  const reg = opaque.client.startRegistration({ password });
  const response = await driver.ok({
    op: "server_registration_response", credential_identifier, message: reg.registrationRequest,
  });
  const { registrationRecord, exportKey } = opaque.client.finishRegistration({
    clientRegistrationState: reg.clientRegistrationState, registrationResponse: response.message, password,
    keyStretching,
  });

  const login = opaque.client.startLogin({ password });
  const start = await driver.ok({
    op: "server_login_start", credential_identifier, record: registrationRecord, message: login.startLoginRequest,
    context: noContext,
  });
  const finished = opaque.client.finishLogin({
    clientLoginState: login.clientLoginState, loginResponse: start.message, password, keyStretching,
  });
  assert.ok(finished, "the peer's client accepts our server's response");
  assert.equal(finished.exportKey, exportKey);
  const done = await driver.ok({ op: "server_login_finish", state: start.state, message: finished.finishLoginRequest });
  assert.equal(done.session_key, finished.sessionKey);

  // Our client opens the record the peer's client made, against our server.
  const ours = await driver.ok({ op: "client_login_start", password });
  const again = await driver.ok({
    op: "server_login_start", credential_identifier, record: registrationRecord, message: ours.message,
    context: noContext,
  });
  const ourFinish = await driver.ok({
    op: "client_login_finish", state: ours.state, password, message: again.message, context: noContext,
  });
  assert.equal(ourFinish.export_key, exportKey);
  const ourDone = await driver.ok({ op: "server_login_finish", state: again.state, message: ourFinish.message });
  assert.equal(ourDone.session_key, ourFinish.session_key);
});

test("our server makes the peer's client fail on a wrong password and refuses a bad finalization", async () => {
  await driver.ok({ op: "server_setup" });
  const credential_identifier = "account-4";
  const reg = opaque.client.startRegistration({ password });
  const response = await driver.ok({
    op: "server_registration_response", credential_identifier, message: reg.registrationRequest,
  });
  const { registrationRecord } = opaque.client.finishRegistration({
    clientRegistrationState: reg.clientRegistrationState, registrationResponse: response.message, password,
    keyStretching,
  });

  for (const [name, record, pw] of [
    ["wrong password", registrationRecord, wrongPassword],
    ["unknown account", undefined, password],
  ]) {
    const login = opaque.client.startLogin({ password: pw });
    const start = await driver.ok({
      op: "server_login_start", credential_identifier, record, message: login.startLoginRequest, context: noContext,
    });
    const finished = opaque.client.finishLogin({
      clientLoginState: login.clientLoginState, loginResponse: start.message, password: pw, keyStretching,
    });
    assert.equal(finished, undefined, name);
  }

  const login = opaque.client.startLogin({ password });
  const start = await driver.ok({
    op: "server_login_start", credential_identifier, record: registrationRecord, message: login.startLoginRequest,
    context: noContext,
  });
  const finished = opaque.client.finishLogin({
    clientLoginState: login.clientLoginState, loginResponse: start.message, password, keyStretching,
  });
  assert.ok(finished);
  const bytes = Buffer.from(finished.finishLoginRequest, "base64url");
  bytes[0] ^= 1;
  const refused = await driver.call({ op: "server_login_finish", state: start.state, message: bytes.toString("base64url") });
  assert.equal(refused.error, "OPAQUE authentication failed");
});
