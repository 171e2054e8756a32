// Calls through two UI hosts against one test service, in headless Chromium, with the test build
// of the interface whose room client is the stand-in of web/fake-room (no media service here).
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build, createServer } from "vite";
import { launchBrowser, openPage, required, startHost, startService } from "./harness.mjs";

const webDir = fileURLToPath(new URL("..", import.meta.url));
const server = await createServer({ root: webDir, configFile: false, logLevel: "silent", appType: "custom", server: { middlewareMode: true, hmr: false } });
const { translate } = await server.ssrLoadModule("/src/i18n/index.ts");
await server.close();
const fr = (key, values) => translate("fr", key, values);
const french = { LANGUAGE: "fr_FR", LC_ALL: undefined, LC_MESSAGES: undefined, LANG: undefined };
const PASSWORD = "un mot de passe de conversation";

// The test build, made once for this file.
const fakeDist = mkdtempSync(join(tmpdir(), "qv-fake-room-"));
process.env.QV_FAKE_ROOM = "1";
await build({ root: webDir, logLevel: "warn", build: { outDir: fakeDist, emptyOutDir: true } });
delete process.env.QV_FAKE_ROOM;
process.env.QV_UI_ASSETS = fakeDist;
process.on("exit", () => rmSync(fakeDist, { recursive: true, force: true }));

const invoke = (page, command, args = {}) =>
  page.evaluate(
    ([command, args]) => window.__QUORVELLE__.invoke(command, args).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error })),
    [command, args],
  );
const shot = (page, name) => page.screenshot({ path: join(required("QV_SCREENSHOT_DIR"), `${name}.png`) });
const fake = (page) => page.evaluate(() => JSON.parse(JSON.stringify({ ...window.__fakeRoom, room: null, remotes: null })));

async function user(t, browser, service, name, config = {}) {
  const host = await startHost(t, service.url, [], french);
  const opened = await openPage(t, browser, host.origin);
  const { page } = opened;
  await page.addInitScript((c) => (window.__fakeRoomConfig = c), config);
  await page.goto(host.origin + "/");
  await page.locator('[data-screen="sign-in"]').waitFor({ state: "attached", timeout: 20_000 });
  const username = name + process.pid;
  const r = await invoke(page, "register", { username, password: PASSWORD });
  assert.equal(r.ok, true, JSON.stringify(r));
  await page.reload();
  await page.locator('[data-screen="frame"]').waitFor({ timeout: 20_000 });
  return { ...opened, host, username, accountId: r.value.account.account_id };
}

const row = (page, text) => page.locator(".conversation-list .row", { hasText: text });

async function pair(t, browser, service, configB = {}) {
  const A = await user(t, browser, service, "alice");
  const B = await user(t, browser, service, "bruno", configB);
  await A.page.getByRole("button", { name: fr("chat.newConversation") }).click();
  await A.page.getByPlaceholder(fr("chat.newPlaceholder")).fill(B.username);
  await A.page.getByRole("button", { name: fr("chat.start") }).click();
  await A.page.locator(".conversation .head-title", { hasText: B.username }).waitFor();
  await A.page.locator(".composer textarea").fill("Bonjour");
  await A.page.locator(".composer textarea").press("Enter");
  await B.page.locator(".requests", { hasText: fr("chat.requests") }).waitFor({ timeout: 20_000 });
  await row(B.page, A.username).click();
  await B.page.getByRole("button", { name: fr("chat.accept") }).click();
  await B.page.locator(".composer textarea").waitFor();
  return { A, B };
}

test("A rings B for video, B answers: key, order, token, join, tiles, controls and the end", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const { A, B } = await pair(t, browser, service);

  await A.page.getByRole("button", { name: fr("call.video") }).click();
  const dialog = B.page.locator(".call-dialog");
  await dialog.waitFor({ timeout: 20_000 });
  const text = await dialog.textContent();
  for (const expected of [A.username, fr("call.incomingVideo"), fr("call.quorvelle"), fr("call.decline"), fr("call.accept"), fr("call.acceptVideo")])
    assert.ok(text.includes(expected), `${expected} in ${text}`);
  await shot(B.page, "call-incoming");

  await dialog.getByRole("button", { name: fr("call.acceptVideo") }).click();
  await B.page.locator(".call-window").waitFor();
  await B.page.waitForFunction(() => window.__fakeRoom.switches.camera === true);
  const b = await fake(B.page);
  const a = await fake(A.page);
  assert.equal(b.keys[0].length, 32);
  assert.deepEqual(b.keys[0], a.keys[0], "B's room has the key A's call rang with");
  assert.deepEqual(b.log.slice(0, 3), ["room", "encryption", "connect"]);
  assert.ok(b.url && b.token, "the token's url and token were given");
  assert.equal(b.switches.microphone, true);

  // A turns active once B's join arrives, with the elapsed time.
  await A.page.locator(".call-status", { hasText: /^\d+:\d\d$/ }).waitFor({ timeout: 20_000 });
  assert.equal(await A.page.locator(".call-grid").getAttribute("data-tiles"), "1");
  await A.page.evaluate(() => window.__fakeRoom.join("unknown-identity"));
  await A.page.locator(".call-tile-name", { hasText: "…" }).waitFor();
  assert.equal(await A.page.locator(".call-grid").getAttribute("data-tiles"), "2");
  for (const [n, tiles] of [[3, "4"], [5, "4"]]) {
    await A.page.evaluate((n) => {
      for (let i = window.__fakeRoom.remotes.size; i < n; i++) window.__fakeRoom.join("p" + i);
    }, n);
    assert.equal(await A.page.locator(".call-grid").getAttribute("data-tiles"), tiles);
  }
  assert.ok((await A.page.locator(".call-tile-name").first().textContent()).includes(fr("call.you")));

  // The controls switch their labels and the fake's switches.
  await B.page.getByRole("button", { name: fr("call.mute") }).click();
  await B.page.getByRole("button", { name: fr("call.unmute") }).waitFor();
  assert.equal((await fake(B.page)).switches.microphone, false);
  await B.page.getByRole("button", { name: fr("call.cameraOff") }).click();
  await B.page.getByRole("button", { name: fr("call.cameraOn") }).waitFor();
  await B.page.getByRole("button", { name: fr("call.screen") }).click();
  await B.page.getByRole("button", { name: fr("call.stopScreen") }).waitFor();
  await shot(B.page, "call-active");

  // The last remote participant leaving ends the call with its notice.
  await B.page.evaluate(() => {
    window.__fakeRoom.join("a-identity");
    window.__fakeRoom.leave("a-identity");
  });
  await B.page.locator(".call-notice", { hasText: fr("call.ended") }).waitFor();
  await A.finish("call-a");
  await B.finish("call-b");
});
