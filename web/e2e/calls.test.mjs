// Calls between UI hosts against one test service, in headless Chromium, with real cores. There is
// no media service here: most tests run the interface's test build, whose room client package is
// the stand-in of web/fake-room (the interface's own room module runs over it and the test drives
// the room); the last one runs the embedded build with the real room client.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer as netServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { invoke, launchBrowser, openPage, registerThroughPage, required, startHost, startService, until } from "./harness.mjs";
import { fr, french, webDir } from "./texts.mjs";

const PASSWORD = "un mot de passe pour appeler";

// The test build, made once for this file.
const fakeDist = mkdtempSync(join(tmpdir(), "qv-fake-room-"));
process.env.QV_FAKE_ROOM = "1";
await build({ root: webDir, logLevel: "warn", build: { outDir: fakeDist, emptyOutDir: true } });
delete process.env.QV_FAKE_ROOM;
process.on("exit", () => rmSync(fakeDist, { recursive: true, force: true }));

const shot = (page, name) => page.screenshot({ path: join(required("QV_SCREENSHOT_DIR"), `${name}.png`) });
const fake = (page) => page.evaluate(() => window.__fakeRoom.snapshot());
const drive = (page, what, ...args) => page.evaluate(([what, args]) => window.__fakeRoom[what](...args), [what, args]);

// The page's command calls in order, each with its arguments, its reply once it came, and the
// places of its start and end in one sequence.
function recordCommands(page, origin) {
  const commands = [];
  const open = new Map();
  let seq = 0;
  page.on("request", (request) => {
    const url = new URL(request.url());
    if (url.origin !== origin || !url.pathname.startsWith("/ipc/") || url.pathname === "/ipc/events") return;
    let args = null;
    try {
      args = JSON.parse(request.postData() ?? "null");
    } catch {}
    const entry = { command: decodeURIComponent(url.pathname.slice(5)), args, reply: undefined, at: seq++, doneAt: null };
    commands.push(entry);
    open.set(request, entry);
  });
  page.on("requestfinished", async (request) => {
    const entry = open.get(request);
    if (!entry) return;
    entry.doneAt = seq++;
    try {
      entry.reply = await (await request.response()).json();
    } catch {
      entry.reply = null;
    }
  });
  return commands;
}
const signals = (commands, signal) => commands.filter((c) => c.command === "call_signal" && (!signal || c.args?.signal === signal));

// The "call" events that reach the page, as its core emitted them.
const recordCalls = (page) =>
  page.evaluate(() => {
    window.__calls = [];
    return window.__QUORVELLE__.listen("call", (e) => window.__calls.push(e.payload)).then(() => true);
  });
const callEvents = (page) => page.evaluate(() => window.__calls);
const sawEvent = (page, action, callId) =>
  until(`a "${action}" event`, async () => (await callEvents(page)).find((e) => e.action === action && (!callId || e.call_id === callId)));

// A signed-in user on a host of their own. `room`: the stand-in's settings; `clock`: Playwright's
// clock installed before the page loads.
async function user(t, browser, service, name, { room = {}, clock = false, assets = fakeDist, hostArgs = [], allowOrigins = [] } = {}) {
  const host = await startHost(t, service.url, [...(assets ? ["--assets", assets] : []), ...hostArgs], french);
  const opened = await openPage(t, browser, host.origin, { allowOrigins });
  const { page } = opened;
  if (clock) await page.clock.install();
  await page.addInitScript((c) => (window.__fakeRoomConfig = c), room);
  const commands = recordCommands(page, host.origin);
  const username = name + process.pid;
  const accountId = await registerThroughPage(page, host.origin, username, PASSWORD);
  await recordCalls(page);
  return { ...opened, host, username, accountId, commands };
}

const row = (page, text) => page.locator(".conversation-list .row", { hasText: text });

async function startWith(page, username) {
  await page.getByRole("button", { name: fr("chat.newConversation") }).click();
  await page.getByPlaceholder(fr("chat.newPlaceholder")).fill(username);
  await page.getByRole("button", { name: fr("chat.start") }).click();
  await page.locator(".conversation .head-title", { hasText: username }).waitFor();
}

async function sendText(page, text) {
  await page.locator(".composer textarea").fill(text);
  await page.locator(".composer textarea").press("Enter");
  await page.locator(".message .body", { hasText: text }).last().waitFor();
}

// B accepts A's conversation request in the side bar.
async function acceptFrom(B, A) {
  await B.page.locator(".requests", { hasText: fr("chat.requests") }).waitFor({ timeout: 20_000 });
  await row(B.page, A.username).click();
  await B.page.getByRole("button", { name: fr("chat.accept") }).click();
  await B.page.locator(".composer textarea").waitFor();
}

async function pair(A, B) {
  await startWith(A.page, B.username);
  await sendText(A.page, "Bonjour " + B.username);
  await acceptFrom(B, A);
}

const callButton = (page, video) => page.getByRole("button", { name: fr(video ? "call.video" : "call.audio"), exact: true });
const dialog = (page) => page.locator(".call-dialog");
const callWindow = (page) => page.locator(".call-window");
const notice = (page) => page.locator(".call-notice");
const status = (page) => page.locator(".call-window .call-status");
const elapsedStatus = (page) => page.locator(".call-window .call-status", { hasText: /^\d+:\d\d$/ });
const lastStart = (who) => who.commands.filter((c) => c.command === "call_start").at(-1);

// Rings from the open conversation; the call's id and key with the conversation.
async function ring(A, video) {
  const before = A.commands.filter((c) => c.command === "call_start").length;
  await callButton(A.page, video).click();
  const start = await until("call_start's reply", async () => {
    const starts = A.commands.filter((c) => c.command === "call_start");
    return starts.length > before && starts.at(-1).reply?.call_id && starts.at(-1);
  });
  return { ...start.reply, conversation: start.args.conversation };
}

// A tile's name for an identity no join named (after the microphone-off mark when there is one).
const UNKNOWN = /(^|\s)…$/;

// The layout class of the call window's grid, and the number of tiles it counts.
async function layout(page) {
  const cls = await page.locator(".call-grid").getAttribute("class");
  return Number(/call-grid-(\d)/.exec(cls)[1]);
}

test("A rings B for video, B answers: key, order, token, join, tiles, controls, and the ends", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const A = await user(t, browser, service, "alice");
  const B = await user(t, browser, service, "bruno", { room: { refuseScreen: true } });
  await pair(A, B);

  // The room client is loaded only when a call is started or accepted.
  const loaded = (page) => page.evaluate(() => window.__fakeRoom !== undefined);
  assert.equal(await loaded(A.page), false);
  assert.equal(await callButton(B.page, true).isEnabled(), true);
  const started = await ring(A, true);
  await status(A.page).filter({ hasText: fr("call.ringing") }).waitFor();
  assert.equal(await A.page.locator(".call-window .call-title").textContent(), B.username);
  assert.equal(await A.page.locator(".call-waiting").textContent(), fr("call.waiting"));

  const incoming = dialog(B.page);
  await incoming.waitFor({ timeout: 20_000 });
  assert.equal(await incoming.locator(".call-caller").textContent(), A.username);
  assert.equal(await incoming.locator(".call-what").textContent(), fr("call.incomingVideo"));
  const text = await incoming.textContent();
  for (const expected of [fr("call.quorvelle"), fr("call.decline"), fr("call.accept"), fr("call.acceptVideo")]) assert.ok(text.includes(expected), `${expected} in ${text}`);
  assert.ok(!text.includes("·"), "a direct call names no group");
  // While a call rings the header's call buttons are off.
  assert.equal(await callButton(B.page, true).isDisabled(), true);
  assert.equal(await callButton(A.page, false).isDisabled(), true);
  assert.equal(await loaded(B.page), false, "a ring alone loads nothing");
  await shot(B.page, "call-incoming");

  await incoming.getByRole("button", { name: fr("call.acceptVideo") }).click();
  await callWindow(B.page).waitFor();
  const joined = await until("B's join", async () => signals(B.commands, "join")[0]?.doneAt !== null && signals(B.commands, "join")[0]);
  const token = B.commands.find((c) => c.command === "call_token");
  assert.deepEqual(token.args, { conversation: started.conversation, callId: started.call_id });
  const b = await fake(B.page);
  const a = await fake(A.page);
  // B's room has the 32 bytes of the key A's call rang with, as bytes, and the settings' defaults.
  const keyBytes = [...Buffer.from(started.key, "base64")];
  assert.equal(keyBytes.length, 32);
  assert.deepEqual(b.providers, [{ options: null, keys: [{ type: "ArrayBuffer", bytes: keyBytes }] }]);
  assert.deepEqual(a.providers[0].keys, b.providers[0].keys);
  // The room under that provider and a module worker started from the embedded worker file.
  assert.equal(b.rooms.length, 1);
  assert.deepEqual(b.rooms[0].names, ["adaptiveStream", "dynacast", "encryption"]);
  assert.equal(b.rooms[0].adaptiveStream, true);
  assert.equal(b.rooms[0].dynacast, true);
  assert.deepEqual(b.rooms[0].encryption.names, ["keyProvider", "worker"]);
  assert.equal(b.rooms[0].encryption.keyProvider, 0);
  assert.equal(b.rooms[0].encryption.worker.type, "module");
  assert.match(b.rooms[0].encryption.worker.url, /^\/assets\/e2ee-worker-[\w-]+\.js$/);
  // Frame encryption on before the connect with call_token's url and token, then the switches.
  assert.deepEqual(b.log, ["room", "encryption true", "connect", "microphone true", "camera true"]);
  assert.equal(b.url, token.reply.url);
  assert.equal(b.token, token.reply.token);
  assert.equal(b.url, "ws://127.0.0.1:9");
  assert.deepEqual(b.switches, { microphone: true, camera: true, screen: false });
  // B's join carries the token's identity; A learns it and turns active with the elapsed time.
  assert.deepEqual(joined.args, { conversation: started.conversation, callId: started.call_id, signal: "join", participant: token.reply.identity });
  const join = await sawEvent(A.page, "join", started.call_id);
  assert.equal(join.participant, token.reply.identity);
  assert.equal(join.sender, B.accountId);
  await elapsedStatus(A.page).waitFor({ timeout: 20_000 });
  await elapsedStatus(B.page).waitFor();

  // Tiles: mine alone, then B's under B's member name, unknown identities as "…".
  assert.equal(await layout(A.page), 1);
  assert.deepEqual(await A.page.locator(".call-tile-name").allTextContents(), [fr("call.you")]);
  await drive(A.page, "join", token.reply.identity);
  await A.page.locator(".call-tile-name", { hasText: B.username }).waitFor();
  assert.equal(await layout(A.page), 2);
  assert.equal(await A.page.locator(".call-waiting").count(), 0);
  for (const [identities, tiles] of [
    [["inconnu1", "inconnu2"], 4],
    [["inconnu3", "inconnu4"], 4],
  ]) {
    for (const identity of identities) await drive(A.page, "join", identity);
    assert.equal(await layout(A.page), tiles);
  }
  assert.equal(await A.page.locator(".call-tile").count(), 6);
  assert.equal(await A.page.locator(".call-tile-name", { hasText: UNKNOWN }).count(), 4);
  for (const identity of ["inconnu1", "inconnu2", "inconnu3", "inconnu4"]) await drive(A.page, "leave", identity);
  assert.equal(await layout(A.page), 2);

  // B's tracks on A: video shows in B's tile, muted it gives way to the picture; audio plays
  // through a hidden element and lifts the microphone-off mark; speaking highlights the tile.
  const bTile = A.page.locator(".call-tile", { has: A.page.locator(".call-tile-name", { hasText: B.username }) });
  assert.equal(await bTile.locator(".call-mic-off").count(), 1);
  await drive(A.page, "publish", token.reply.identity, "video");
  await bTile.locator("video").waitFor();
  await drive(A.page, "publish", token.reply.identity, "audio");
  await A.page.locator("audio[hidden]").waitFor({ state: "attached" });
  assert.equal(await bTile.locator(".call-mic-off").count(), 0);
  await drive(A.page, "speak", [token.reply.identity]);
  assert.equal(await bTile.getAttribute("data-speaking"), "true");
  await shot(A.page, "call-active-tiles");
  await drive(A.page, "mute", token.reply.identity, "video", true);
  await bTile.locator(".avatar").waitFor();
  assert.equal(await bTile.locator("video").count(), 0);
  await drive(A.page, "mute", token.reply.identity, "audio", true);
  await bTile.locator(".call-mic-off").waitFor();
  await drive(A.page, "mute", token.reply.identity, "video", false);
  await bTile.locator("video").waitFor();
  await drive(A.page, "speak", []);
  assert.equal(await bTile.getAttribute("data-speaking"), null);
  // My own camera in my tile, mirrored.
  await A.page.locator(".call-video-self").waitFor();

  // The controls switch their labels and the room's switches.
  for (const [on, off, key] of [
    ["call.mute", "call.unmute", "microphone"],
    ["call.cameraOff", "call.cameraOn", "camera"],
  ]) {
    await A.page.getByRole("button", { name: fr(on) }).click();
    await A.page.getByRole("button", { name: fr(off) }).waitFor();
    assert.equal((await fake(A.page)).switches[key], false);
    await A.page.getByRole("button", { name: fr(off) }).click();
    await A.page.getByRole("button", { name: fr(on) }).waitFor();
    assert.equal((await fake(A.page)).switches[key], true);
  }
  await A.page.getByRole("button", { name: fr("call.screen") }).click();
  await A.page.getByRole("button", { name: fr("call.stopScreen") }).waitFor();
  assert.equal((await fake(A.page)).switches.screen, true);
  // B's screen share is refused: ignored, the call goes on with the same label.
  await B.page.getByRole("button", { name: fr("call.screen") }).click();
  await until("B's refused screen share", async () => (await fake(B.page)).log.includes("screen true"));
  await B.page.waitForTimeout(300);
  assert.equal(await B.page.getByRole("button", { name: fr("call.screen") }).count(), 1);
  assert.equal((await fake(B.page)).switches.screen, false);
  assert.equal(await callWindow(B.page).count(), 1);
  assert.equal(await notice(B.page).count(), 0);
  await shot(B.page, "call-active");

  // A hangs up the active call: "leave", which B's core reports and which ends nothing there.
  await A.page.getByRole("button", { name: fr("call.hangup") }).click();
  await callWindow(A.page).waitFor({ state: "detached" });
  assert.equal(await notice(A.page).count(), 0);
  // A joined its own room when it rang; hanging up the active call is "leave".
  assert.deepEqual(signals(A.commands).map((c) => c.args.signal), ["join", "leave"]);
  assert.ok((await fake(A.page)).log.includes("disconnect"));
  await sawEvent(B.page, "leave", started.call_id);
  assert.equal(await callWindow(B.page).count(), 1);
  // A's identity in B's room, then gone: the last remote participant leaving ends B's call.
  await drive(B.page, "join", "alice-room");
  await B.page.locator(".call-tile-name", { hasText: UNKNOWN }).waitFor();
  await drive(B.page, "leave", "alice-room");
  await notice(B.page).filter({ hasText: fr("call.ended") }).waitFor();
  await callWindow(B.page).waitFor({ state: "detached" });
  await shot(B.page, "call-ended");
  await B.page.locator(".call-notice").getByRole("button", { name: fr("chat.close") }).click();
  await notice(B.page).waitFor({ state: "detached" });

  // An audio call: no video answer offered; the room's own disconnection resets silently.
  const second = await ring(A, false);
  await dialog(B.page).waitFor({ timeout: 20_000 });
  assert.equal(await B.page.locator(".call-dialog .call-what").textContent(), fr("call.incoming"));
  assert.equal(await dialog(B.page).getByRole("button", { name: fr("call.acceptVideo") }).count(), 0);
  await dialog(B.page).getByRole("button", { name: fr("call.accept"), exact: true }).click();
  await until("B's second join", async () => signals(B.commands, "join").length === 2);
  assert.equal((await fake(B.page)).switches.camera, false);
  await elapsedStatus(A.page).waitFor({ timeout: 20_000 });
  await drive(B.page, "disconnect");
  await callWindow(B.page).waitFor({ state: "detached" });
  assert.equal(await notice(B.page).count(), 0);
  assert.equal(signals(B.commands).length, 2, "a disconnection sends nothing");
  await A.page.getByRole("button", { name: fr("call.hangup") }).click();
  await sawEvent(B.page, "leave", second.call_id);
  await A.finish("call-a");
  await B.finish("call-b");
});

test("a group rings with its title; a ring during a call is declined at once and the call goes on", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const A = await user(t, browser, service, "anne");
  const B = await user(t, browser, service, "basile");
  const C = await user(t, browser, service, "chloe");
  const name = "Les appels du jeudi";
  const created = await invoke(A.page, "create_group", { name, members: [B.username, C.username] });
  assert.equal(created.ok, true, JSON.stringify(created));
  for (const X of [B, C]) {
    await X.page.locator(".requests", { hasText: fr("chat.requests") }).waitFor({ timeout: 20_000 });
    await row(X.page, name).click();
    await X.page.getByRole("button", { name: fr("chat.accept") }).click();
    await X.page.locator(".composer textarea").waitFor();
  }
  await row(A.page, name).click();
  const started = await ring(A, true);
  for (const X of [B, C]) {
    await dialog(X.page).waitFor({ timeout: 20_000 });
    assert.equal(await X.page.locator(".call-dialog .call-caller").textContent(), A.username);
    assert.equal(await X.page.locator(".call-dialog .call-what").textContent(), `${fr("call.incomingVideo")} · ${name}`);
  }
  await shot(C.page, "call-incoming-group");
  await dialog(B.page).getByRole("button", { name: fr("call.acceptVideo") }).click();
  await elapsedStatus(A.page).waitFor({ timeout: 20_000 });
  // C declines once the call is active: nothing ends.
  await dialog(C.page).getByRole("button", { name: fr("call.decline") }).click();
  await dialog(C.page).waitFor({ state: "detached" });
  assert.equal(await notice(C.page).count(), 0);
  assert.deepEqual(signals(C.commands).map((c) => [c.args.signal, c.args.callId]), [["decline", started.call_id]]);
  await sawEvent(A.page, "decline", started.call_id);
  assert.equal(await callWindow(A.page).count(), 1);

  // C rings the group while A and B talk: both decline at once, C sees "Appel refusé.".
  const busy = await ring(C, false);
  await notice(C.page).filter({ hasText: fr("call.declined") }).waitFor({ timeout: 20_000 });
  await callWindow(C.page).waitFor({ state: "detached" });
  for (const X of [A, B]) {
    await until("the busy decline", async () => signals(X.commands, "decline").some((c) => c.args.callId === busy.call_id));
    assert.equal(await dialog(X.page).count(), 0);
    assert.equal(await callWindow(X.page).count(), 1);
    await elapsedStatus(X.page).waitFor();
  }
  await shot(C.page, "call-declined");
  await shot(A.page, "call-group-active");
  await A.page.getByRole("button", { name: fr("call.hangup") }).click();
  await B.page.getByRole("button", { name: fr("call.hangup") }).click();
  await A.finish("call-group-a");
  await B.finish("call-group-b");
  await C.finish("call-group-c");
});

test("45 s without answer, on either side; the caller's end stops the ringing", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const A = await user(t, browser, service, "amaury", { clock: true });
  const B = await user(t, browser, service, "berthe", { clock: true });
  await pair(A, B);

  // B lets it ring: after 45 s B is idle again, silently; A still rings.
  const first = await ring(A, false);
  await status(A.page).filter({ hasText: fr("call.ringing") }).waitFor();
  await dialog(B.page).waitFor({ timeout: 20_000 });
  await B.page.clock.runFor(44_000);
  assert.equal(await dialog(B.page).count(), 1);
  await B.page.clock.runFor(1_500);
  await dialog(B.page).waitFor({ state: "detached" });
  assert.equal(await notice(B.page).count(), 0);
  assert.equal(signals(B.commands).length, 0);
  assert.equal(await status(A.page).textContent(), fr("call.ringing"));

  // A's 45 s: "end", which B's core sees, and "Pas de réponse.".
  await A.page.clock.runFor(45_000);
  await notice(A.page).filter({ hasText: fr("call.noAnswer") }).waitFor();
  assert.equal(await callWindow(A.page).count(), 0);
  assert.deepEqual(signals(A.commands, "end").map((c) => c.args.callId), [first.call_id]);
  await sawEvent(B.page, "end", first.call_id);
  await shot(A.page, "call-no-answer");
  await A.page.locator(".call-notice").getByRole("button", { name: fr("chat.close") }).click();

  // Hanging up while it rings sends "end", which stops B's ringing at once.
  const second = await ring(A, true);
  await dialog(B.page).waitFor({ timeout: 20_000 });
  await A.page.getByRole("button", { name: fr("call.hangup") }).click();
  await callWindow(A.page).waitFor({ state: "detached" });
  assert.equal(await notice(A.page).count(), 0);
  await dialog(B.page).waitFor({ state: "detached", timeout: 20_000 });
  assert.equal(await notice(B.page).count(), 0);
  assert.deepEqual(signals(A.commands).at(-1).args, { conversation: second.conversation, callId: second.call_id, signal: "end", participant: null });
  assert.equal((await sawEvent(B.page, "end", second.call_id)).sender, A.accountId);
  await A.finish("call-clock-a");
  await B.finish("call-clock-b");
});

// Signs a second device in to the account and approves it from the first.
async function linkDevice(t, browser, service, first) {
  const host = await startHost(t, service.url, ["--assets", fakeDist], french);
  const opened = await openPage(t, browser, host.origin);
  const { page } = opened;
  const commands = recordCommands(page, host.origin);
  await page.goto(host.origin + "/");
  await page.locator('[data-screen="sign-in"]').waitFor({ state: "attached", timeout: 20_000 });
  await page.locator('[data-form="login"] input[name="identifier"]').fill(first.username);
  await page.locator('[data-form="login"] input[name="password"]').fill(PASSWORD);
  await page.locator('[data-form="login"] button[type="submit"]').click();
  await page.locator('[data-screen="link"]').waitFor({ state: "attached", timeout: 30_000 });
  // The link screen may ask for a code more than once as it settles; the code shown last is the
  // one to approve.
  let approved = null;
  // A loaded machine may take a while before the screen settles on its last code.
  await until("the approved link code", async () => {
    const text = (await page.locator("[data-code]").textContent().catch(() => "")) ?? "";
    if (!/^[A-Z2-7]{4} [A-Z2-7]{4}$/.test(text)) return false;
    approved = await invoke(first.page, "link_approve", { code: text.replace(" ", "") });
    if (!approved.ok && approved.error?.code !== "link_not_found") assert.fail(JSON.stringify(approved));
    return approved.ok;
  }, 45_000);
  await page.locator('[data-screen="frame"]').waitFor({ timeout: 30_000 });
  await recordCalls(page);
  return { ...opened, host, username: first.username, accountId: first.accountId, commands };
}

test("B's other device: answered there stops the ringing here; my own ring does not ring", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const A = await user(t, browser, service, "arthur");
  const B1 = await user(t, browser, service, "blanche");
  const B2 = await linkDevice(t, browser, service, B1);
  await pair(A, B1);

  const started = await ring(A, true);
  await dialog(B1.page).waitFor({ timeout: 20_000 });
  await dialog(B2.page).waitFor({ timeout: 20_000 });
  await dialog(B2.page).getByRole("button", { name: fr("call.accept"), exact: true }).click();
  await notice(B1.page).filter({ hasText: fr("call.answeredElsewhere") }).waitFor({ timeout: 20_000 });
  assert.equal(await dialog(B1.page).count(), 0);
  assert.equal(signals(B1.commands).length, 0);
  const own = await until("B2's join on B1", async () => (await callEvents(B1.page)).find((e) => e.action === "join" && e.sender === B1.accountId));
  assert.equal(own.mine, true);
  assert.equal(own.call_id, started.call_id);
  await elapsedStatus(A.page).waitFor({ timeout: 20_000 });
  await shot(B1.page, "call-answered-elsewhere");
  await A.page.getByRole("button", { name: fr("call.hangup") }).click();
  await B2.page.getByRole("button", { name: fr("call.hangup") }).click();
  await B1.page.locator(".call-notice").getByRole("button", { name: fr("chat.close") }).click();

  // B1 rings A: A rings, B2 sees its own account's ring and stays quiet.
  await row(B1.page, A.username).click();
  const mine = await ring(B1, false);
  await dialog(A.page).waitFor({ timeout: 20_000 });
  const seen = await sawEvent(B2.page, "ring", mine.call_id);
  assert.equal(seen.mine, true);
  assert.equal(await dialog(B2.page).count(), 0);
  assert.equal(await callWindow(B2.page).count(), 0);
  await B1.page.getByRole("button", { name: fr("call.hangup") }).click();
  await dialog(A.page).waitFor({ state: "detached", timeout: 20_000 });
  assert.deepEqual(signals(B1.commands).map((c) => c.args.signal), ["join", "end"]);
  await A.finish("call-devices-a");
  await B1.finish("call-devices-b1");
  await B2.finish("call-devices-b2");
});

test("without frame encryption nothing is created; before acceptance nothing rings", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const A = await user(t, browser, service, "axel");
  const B = await user(t, browser, service, "bianca");
  const U = await user(t, browser, service, "ugo", { room: { supported: false } });

  // U's system cannot encrypt frames: the text, and neither a delivery nor a call token.
  await startWith(U.page, B.username);
  await fetch(`${service.url}/_test/requests`, { method: "DELETE" });
  await callButton(U.page, true).click();
  await notice(U.page).filter({ hasText: fr("call.unsupported") }).waitFor();
  assert.equal(await callWindow(U.page).count(), 0);
  await U.page.waitForTimeout(500);
  const requests = await (await fetch(`${service.url}/_test/requests`)).json();
  const targets = requests.map((r) => r.target);
  assert.ok(!targets.some((p) => p.startsWith("/v1/deliver") || p.includes("call-token")), JSON.stringify(targets));
  assert.equal(U.commands.filter((c) => c.command.startsWith("call_")).length, 0);
  assert.equal((await fake(U.page)).rooms.length, 0);
  await shot(U.page, "call-unsupported");

  // A's conversation is still a request on B: A's ring shows nothing there.
  await startWith(A.page, B.username);
  await sendText(A.page, "Tu es là ?");
  await B.page.locator(".requests", { hasText: fr("chat.requests") }).waitFor({ timeout: 20_000 });
  const early = await ring(A, true);
  await A.page.getByRole("button", { name: fr("call.hangup") }).click();
  // The "end" after it arrives, so the ring was handled before it.
  await sawEvent(B.page, "end", early.call_id);
  assert.ok(!(await callEvents(B.page)).some((e) => e.action === "ring"));
  assert.equal(await dialog(B.page).count(), 0);
  // Accepted, the next ring rings.
  await row(B.page, A.username).click();
  await B.page.getByRole("button", { name: fr("chat.accept") }).click();
  await B.page.locator(".composer textarea").waitFor();
  const later = await ring(A, true);
  await dialog(B.page).waitFor({ timeout: 20_000 });
  assert.equal((await sawEvent(B.page, "ring", later.call_id)).video, true);
  await dialog(B.page).getByRole("button", { name: fr("call.decline") }).click();
  await notice(A.page).filter({ hasText: fr("call.declined") }).waitFor({ timeout: 20_000 });

  // With calls turned off by the service the header offers none.
  const app = { badges: [], announcements: [], settings: { calls_enabled: false } };
  assert.ok((await fetch(`${service.url}/_test/app`, { method: "PUT", body: JSON.stringify(app) })).ok);
  await B.page.reload();
  await B.page.locator('[data-screen="frame"]').waitFor({ timeout: 20_000 });
  await row(B.page, A.username).click();
  await B.page.locator(".composer textarea").waitFor();
  await until("the service's settings", async () => (await invoke(B.page, "app_info")).value?.settings?.calls_enabled === false);
  await B.page.waitForTimeout(300);
  assert.equal(await callButton(B.page, false).count(), 0);
  assert.equal(await callButton(B.page, true).count(), 0);
  await A.finish("call-request-a");
  await B.finish("call-request-b");
  await U.finish("call-unsupported-u");
});

test("the lock: no idle lock during a call; Ctrl+L sends \"leave\" before locking", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const A = await user(t, browser, service, "agathe");
  const B = await user(t, browser, service, "benoit", { clock: true });
  await pair(A, B);
  const words = (await invoke(B.page, "recovery_phrase")).value;
  assert.equal((await invoke(B.page, "confirm_backup", { answers: [0, 1, 2].map((index) => ({ index, word: words[index] })) })).ok, true);
  const code = "un code pour les appels";
  assert.equal((await invoke(B.page, "lock_enable", { code, autoMinutes: 1 })).ok, true);
  await B.page.reload();
  await B.page.locator('[data-screen="frame"]').waitFor({ timeout: 20_000 });
  await recordCalls(B.page);
  await row(B.page, A.username).click();
  await B.page.locator(".composer textarea").waitFor();

  // Three minutes without input in an active call: no lock.
  const first = await ring(A, false);
  await dialog(B.page).getByRole("button", { name: fr("call.accept"), exact: true }).click({ timeout: 20_000 });
  await elapsedStatus(A.page).waitFor({ timeout: 20_000 });
  await B.page.clock.runFor(180_000);
  assert.equal(await B.page.locator('[data-screen="frame"]').count(), 1);
  assert.equal(await callWindow(B.page).count(), 1);
  // Hung up, the idle rule locks again after its minute.
  await B.page.getByRole("button", { name: fr("call.hangup") }).click();
  await sawEvent(A.page, "leave", first.call_id);
  await B.page.clock.runFor(66_000);
  await B.page.locator('[data-screen="lock"]').waitFor({ timeout: 10_000 });
  // The screen shows at once; the core is locked once lock_now has answered.
  await until("lock_now answered", async () => B.commands.some((c) => c.command === "lock_now" && c.doneAt !== null));
  assert.equal((await invoke(B.page, "lock_open", { code })).ok, true);
  await B.page.reload();
  await B.page.locator('[data-screen="frame"]').waitFor({ timeout: 20_000 });
  await recordCalls(B.page);
  // Unlocked, B's core opens its notice socket again (within its 5 s retry).
  await until("B's notice socket", async () => (await (await fetch(`${service.url}/_test/sockets?account_id=${B.accountId}`)).json()).open > 0);
  await A.page.getByRole("button", { name: fr("call.hangup") }).click();

  // Ctrl+L in an active call: "leave" answered before the core is asked to lock.
  const second = await ring(A, false);
  await dialog(B.page).getByRole("button", { name: fr("call.accept"), exact: true }).click({ timeout: 20_000 });
  await elapsedStatus(A.page).waitFor({ timeout: 20_000 });
  await B.page.keyboard.press("Control+l");
  await B.page.locator('[data-screen="lock"]').waitFor({ timeout: 10_000 });
  const leave = await until("B's leave", async () => signals(B.commands, "leave").find((c) => c.args.callId === second.call_id && c.doneAt !== null));
  const lockNow = await until("lock_now", async () => B.commands.find((c) => c.command === "lock_now" && c.at > leave.at));
  assert.ok(leave.doneAt < lockNow.at, `leave answered (${leave.doneAt}) before lock_now was sent (${lockNow.at})`);
  await sawEvent(A.page, "leave", second.call_id);
  await shot(B.page, "call-locked");
  await A.page.getByRole("button", { name: fr("call.hangup") }).click();
  await A.finish("call-lock-a");
  await B.finish("call-lock-b");
});

// A loopback port where nothing listens.
async function freePort() {
  const s = netServer();
  await new Promise((resolve) => s.listen(0, "127.0.0.1", resolve));
  const { port } = s.address();
  await new Promise((resolve) => s.close(resolve));
  return port;
}

test("the real room client as embedded: loaded when a call starts, supported, and a connect that fails", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const port = await freePort();
  const media = `ws://127.0.0.1:${port}`;
  assert.equal((await fetch(`${service.url}/_test/media`, { method: "POST", body: JSON.stringify({ url: media }) })).status, 204);
  const origins = `${media} http://127.0.0.1:${port}`;
  const options = { assets: null, hostArgs: ["--media-origins", origins], allowOrigins: [`http://127.0.0.1:${port}`, media] };
  const A = await user(t, browser, service, "adele", options);
  const B = await user(t, browser, service, "bastien", options);
  const assets = { A: [], B: [] };
  for (const [who, X] of [["A", A], ["B", B]]) X.page.on("request", (r) => assets[who].push(new URL(r.url()).pathname));
  await pair(A, B);
  const policy = (await (await fetch(A.host.origin + "/")).headers.get("content-security-policy")) ?? "";
  assert.match(policy, new RegExp(`connect-src 'self' ipc: http://ipc\\.localhost ${origins.replace(/\./g, "\\.")};`));
  const roomFiles = (list) => list.filter((p) => p.startsWith("/assets/livekit-client."));
  assert.deepEqual(roomFiles(assets.A), [], "nothing of the room client before a call");
  assert.deepEqual(roomFiles(assets.B), []);

  // A starts: module and worker arrive, the support test passes (the token is asked for), and
  // the connect fails with the client's own message.
  await callButton(A.page, true).click();
  const tokenA = await until("A's call token", async () => A.commands.find((c) => c.command === "call_token" && c.reply));
  assert.equal(tokenA.reply.url, media);
  await notice(A.page).waitFor({ timeout: 30_000 });
  const aNotice = await notice(A.page).locator("span").textContent();
  assert.ok(aNotice && aNotice !== fr("call.unsupported"), aNotice);
  await until("the module and the worker", async () => roomFiles(assets.A).length === 2);
  const files = roomFiles(assets.A).sort();
  assert.match(files[0], /^\/assets\/livekit-client\.e2ee\.worker-[\w-]+\.js$/);
  assert.match(files[1], /^\/assets\/livekit-client\.esm-[\w-]+\.js$/);
  assert.equal(signals(A.commands, "join").length, 0);

  // B answers the ring that A left: the same, and "Impossible de rejoindre l'appel.", no join.
  await dialog(B.page).waitFor({ timeout: 20_000 });
  assert.deepEqual(roomFiles(assets.B), [], "the ring alone loads nothing");
  await dialog(B.page).getByRole("button", { name: fr("call.accept"), exact: true }).click();
  await notice(B.page).filter({ hasText: fr("call.failed") }).waitFor({ timeout: 30_000 });
  assert.equal(await callWindow(B.page).count(), 0);
  assert.ok(B.commands.some((c) => c.command === "call_token"));
  assert.equal(signals(B.commands, "join").length, 0);
  assert.equal(roomFiles(assets.B).length, 2);
  await shot(B.page, "call-real-failed");
  // The connection refused and the client's reports of it are the only console errors.
  // (A policy refusal is caught apart, by its violation event.)
  const allowedErrors = [/^(?![\s\S]*(Refused to|Content Security Policy))/];
  await A.finish("call-real-a", { allowedErrors });
  await B.finish("call-real-b", { allowedErrors });
});
