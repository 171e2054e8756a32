// Sign-in, registration with the phrase check, two-factor sign-in, recovery, device linking and
// the app lock through UI hosts against the test service, in headless Chromium. The test reads
// what it needs off the screen (the phrase, the TOTP secret, the link code) as a user would.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHmac } from "node:crypto";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { invoke, launchBrowser, openPage, startHost, startService, tempDir, until } from "./harness.mjs";
import { fr, french, translate, translateNative } from "./texts.mjs";


// RFC 6238 with SHA-1, 30 s steps and 6 digits, from the base32 secret shown on the page.
function base32(text) {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = "";
  for (const c of text.replace(/[\s=]/g, "").toUpperCase()) bits += alphabet.indexOf(c).toString(2).padStart(5, "0");
  const bytes = [];
  for (let i = 0; i + 8 <= bits.length; i += 8) bytes.push(parseInt(bits.slice(i, i + 8), 2));
  return Buffer.from(bytes);
}
function totp(secret, at = Date.now()) {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(at / 30_000)));
  const mac = createHmac("sha1", base32(secret)).update(counter).digest();
  const offset = mac[mac.length - 1] & 15;
  return String((mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000).padStart(6, "0");
}


// Every console line of the page, for the check that no secret shows in one.
function recordConsole(page) {
  const lines = [];
  page.on("console", (m) => lines.push(m.text()));
  return lines;
}
// `host`: the UI host of the page, whose output must not hold a secret either. The phrase's
// words are looked for one by one in the page's state, and as the whole phrase in the host's
// output, where a single common word may be part of an ordinary line.
async function assertNoSecrets(page, lines, secrets, host, words = []) {
  const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }) + location.href);
  const long = (list) => list.filter((s) => s && s.length >= 4);
  for (const secret of long([...secrets, ...words.filter((w) => w.length >= 5)]))
    for (const where of [...lines, storage]) assert.equal(where.includes(secret), false, "a secret left the page's state");
  const output = host.output();
  for (const secret of long([...secrets, words.join(" ")])) assert.equal(output.includes(secret), false, "a secret reached the host's output");
}

const screen = (page, name) => page.locator(`[data-screen="${name}"]`);
const alertText = (page) => page.locator('[role="alert"]').first().textContent();

async function signOut(page) {
  assert.equal((await invoke(page, "logout")).ok, true);
  await page.reload();
  await screen(page, "sign-in").waitFor({ timeout: 20_000 });
}

async function openSecurity(page) {
  await page.locator(".main-menu > button").click();
  await page.getByRole("menuitem", { name: translate("fr", "nav.settings") }).click();
  await page.locator('[data-section="security"]').first().click();
  await page.locator('[data-page="security"]').waitFor();
}

async function register(page, username, password) {
  const r = await invoke(page, "register", { username, password });
  assert.equal(r.ok, true, JSON.stringify(r));
  return r.value;
}

// The backup confirmed through the core (for the tests that need the lock).
async function confirmBackup(page) {
  const words = (await invoke(page, "recovery_phrase")).value;
  assert.equal((await invoke(page, "confirm_backup", { answers: [0, 1, 2].map((index) => ({ index, word: words[index] })) })).ok, true);
  return words;
}

test("registration, the phrase check, two-factor sign-in and recovery", async (t) => {
  const service = await startService(t);
  const host = await startHost(t, service.url, [], french);
  const browser = await launchBrowser(t);
  const { page, finish } = await openPage(t, browser, host.origin);
  const lines = recordConsole(page);
  await page.goto(host.origin + "/");
  await screen(page, "sign-in").waitFor({ timeout: 20_000 });

  // Registration: the username lower-cased as typed, the password counted in code points.
  await page.locator('[data-tab="signup"]').click();
  const username = "ines" + process.pid;
  await page.locator('input[name="username"]').pressSequentially("INES" + process.pid);
  assert.equal(await page.locator('input[name="username"]').inputValue(), username);
  const submit = page.locator('[data-form="signup"] button[type="submit"]');
  const nine = "😀😺🎉🔒abcde";
  await page.locator('input[name="password"]').fill(nine);
  await page.locator('input[name="confirm"]').fill(nine);
  assert.equal(await page.locator('[data-rule="too-short"]').textContent(), "10 caractères minimum.");
  assert.equal(await submit.isDisabled(), true);
  const password = "😀😺🎉🔒abcdef";
  await page.locator('input[name="password"]').fill(password);
  await page.locator('input[name="confirm"]').fill(password);
  assert.equal(await page.locator('[data-rule="too-short"]').count(), 0);
  assert.equal(await submit.isEnabled(), true);
  await submit.click();
  await screen(page, "frame").waitFor({ timeout: 30_000 });
  const reminder = page.locator('[data-note="backup"]');
  await reminder.waitFor();
  await page.screenshot({ path: join(process.env.QV_SCREENSHOT_DIR, "ui-auth-reminder.png") });

  // The reminder opens the security page; the quiz with one wrong word, then the right ones.
  await reminder.locator("button").click();
  await page.locator('[data-panel="phrase"] button').click();
  await page.locator("[data-phrase] li").first().waitFor();
  const words = await page.locator("[data-phrase] li").allTextContents();
  assert.equal(words.length, 24);
  await page.getByRole("button", { name: fr("backup.written") }).click();
  const fields = page.locator('[data-form="quiz"] input');
  await fields.first().waitFor();
  assert.equal(await fields.count(), 3);
  const labels = await page.locator('[data-form="quiz"] label span').allTextContents();
  const positions = labels.map((l) => Number(l.slice(fr("backup.wordNumber").length)));
  assert.deepEqual([...positions].sort((a, b) => a - b), positions);
  assert.equal(new Set(positions).size, 3);
  for (let i = 0; i < 3; i++) await fields.nth(i).fill(i === 1 ? words[positions[i] - 1] + "x" : words[positions[i] - 1]);
  await page.getByRole("button", { name: fr("backup.confirm") }).click();
  await until("the mismatch", async () => (await alertText(page).catch(() => "")) === "Un ou plusieurs mots ne correspondent pas. Vérifie ta copie.");
  // Back to the list and to the check again: the same positions while the page stays open.
  await page.getByRole("button", { name: fr("auth.back") }).click();
  await page.getByRole("button", { name: fr("backup.written") }).click();
  assert.deepEqual(await page.locator('[data-form="quiz"] label span').allTextContents(), labels);
  for (let i = 0; i < 3; i++) await fields.nth(i).fill(words[positions[i] - 1]);
  await page.getByRole("button", { name: fr("backup.confirm") }).click();
  await page.getByText("Phrase sauvegardée. Elle a été effacée de cet appareil.").waitFor();
  await page.keyboard.press("Escape");
  await page.locator(".sidebar").waitFor();
  assert.equal(await reminder.count(), 0);
  await page.reload();
  await screen(page, "frame").waitFor({ timeout: 20_000 });
  await page.locator(".sidebar").waitFor();
  assert.equal(await reminder.count(), 0);

  // Two-factor authentication turned on with a code computed from the shown secret.
  await openSecurity(page);
  await page.locator('[data-action="totp-enable"]').click();
  const qr = page.locator('[data-form="totp-enable"] img');
  await qr.waitFor();
  assert.deepEqual([await qr.getAttribute("width"), await qr.getAttribute("height"), await qr.getAttribute("alt")], ["180", "180", "QR code"]);
  assert.match(await qr.getAttribute("src"), /^data:image\//);
  const shownSecret = await page.locator("[data-secret]").textContent();
  assert.match(shownSecret, /^([A-Z2-7]{4} )*[A-Z2-7]{1,4}$/);
  const secret = shownSecret.replace(/ /g, "");
  const enableTotp = page.locator('[data-form="totp-enable"] button[type="submit"]');
  await page.locator('input[name="totp-code"]').fill("12345");
  assert.equal(await enableTotp.isDisabled(), true);
  await page.locator('input[name="totp-code"]').fill(totp(secret));
  await enableTotp.click();
  await page.locator(".backup-codes li").first().waitFor();
  const codes = await page.locator(".backup-codes li").allTextContents();
  assert.ok(codes.length >= 2);
  assert.equal(await page.locator('[data-panel="totp"] [data-badge]').textContent(), fr("security.totpOn"));
  await page.getByRole("button", { name: fr("security.finish") }).click();
  assert.equal(await page.locator(".backup-codes").count(), 0);

  // Sign-in: a wrong password keeps the fields; the right one asks for the code.
  await signOut(page);
  const identifier = page.locator('[data-form="login"] input[name="identifier"]');
  const passwordField = page.locator('[data-form="login"] input[name="password"]');
  await identifier.fill(username);
  await passwordField.fill("pas le bon mot de passe");
  await page.locator('[data-form="login"] button[type="submit"]').click();
  await until("the refusal", async () => (await alertText(page).catch(() => "")) === "Identifiants incorrects.");
  assert.equal(await identifier.inputValue(), username);
  await passwordField.fill(password);
  await page.locator('[data-form="login"] button[type="submit"]').click();
  await page.locator('[data-form="totp"]').waitFor({ timeout: 30_000 });
  await page.getByRole("button", { name: fr("auth.back") }).click();
  assert.equal(await identifier.isVisible(), true);
  assert.deepEqual([await identifier.inputValue(), await passwordField.inputValue()], [username, password]);
  await page.locator('[data-form="login"] button[type="submit"]').click();
  await page.locator('[data-form="totp"]').waitFor({ timeout: 30_000 });
  // A code of a step far away is wrong now.
  let wrong = totp(secret, Date.now() + 3_600_000);
  if ([-30_000, 0, 30_000].some((d) => totp(secret, Date.now() + d) === wrong)) wrong = wrong === "000000" ? "000001" : "000000";
  await page.locator('input[name="totp"]').fill(wrong);
  await page.getByRole("button", { name: fr("auth.verify") }).click();
  await until("the wrong code", async () => (await alertText(page).catch(() => "")) === "Code de double authentification incorrect.");
  assert.equal(translateNative("Code de double authentification incorrect.", "en"), "Wrong code.");
  await page.locator('input[name="totp"]').fill(totp(secret));
  await page.getByRole("button", { name: fr("auth.verify") }).click();
  await screen(page, "frame").waitFor({ timeout: 30_000 });

  // A backup code opens it too.
  await signOut(page);
  await identifier.fill(username);
  await passwordField.fill(password);
  await page.locator('[data-form="login"] button[type="submit"]').click();
  await page.locator('input[name="totp"]').fill(codes[0]);
  await page.getByRole("button", { name: fr("auth.verify") }).click();
  await screen(page, "frame").waitFor({ timeout: 30_000 });

  // Recovery with the phrase sets a password that then signs in.
  await signOut(page);
  await page.locator('[data-tab="recover"]').click();
  const newPassword = "une toute nouvelle phrase";
  await page.locator('[data-form="recover"] input[name="identifier"]').fill(username);
  await page.locator('[data-form="recover"] textarea').fill(words.join(" "));
  await page.locator('[data-form="recover"] input[name="password"]').fill(newPassword);
  await page.locator('[data-form="recover"] button[type="submit"]').click();
  await page.locator('[data-screen="frame"], [data-screen="link"]').first().waitFor({ timeout: 30_000 });
  await signOut(page);
  await identifier.fill(username);
  await passwordField.fill(newPassword);
  await page.locator('[data-form="login"] button[type="submit"]').click();
  await page.locator('[data-screen="frame"], [data-screen="link"], [data-form="totp"]').first().waitFor({ timeout: 30_000 });
  if (await page.locator('[data-form="totp"]').count()) {
    await page.locator('input[name="totp"]').fill(codes[1]);
    await page.getByRole("button", { name: fr("auth.verify") }).click();
  }
  await page.locator('[data-screen="frame"], [data-screen="link"]').first().waitFor({ timeout: 30_000 });
  assert.equal(await page.locator('[data-form="login"]').count(), 0);

  await assertNoSecrets(page, lines, [password, newPassword, secret, ...codes], host, words);
  await finish("ui-auth-signin");
});

async function signInOn(page, username, password) {
  await page.locator('[data-form="login"] input[name="identifier"]').fill(username);
  await page.locator('[data-form="login"] input[name="password"]').fill(password);
  await page.locator('[data-form="login"] button[type="submit"]').click();
  await screen(page, "link").waitFor({ timeout: 30_000 });
  await until("the link code", async () => /^[A-Z2-7]{4} [A-Z2-7]{4}$/.test((await page.locator("[data-code]").textContent()) ?? ""));
  return (await page.locator("[data-code]").textContent()).replace(" ", "");
}

test("linking a new device by its code or by the phrase; a failed poll stops polling", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const [a, b, c, d] = [await startHost(t, service.url, [], french), await startHost(t, service.url, [], french), await startHost(t, service.url, [], french), await startHost(t, service.url, [], french)];
  const pa = await openPage(t, browser, a.origin);
  await pa.page.goto(a.origin + "/");
  await screen(pa.page, "sign-in").waitFor({ timeout: 20_000 });
  const username = "lien" + process.pid;
  const password = "un mot de passe pour lier";
  await register(pa.page, username, password);
  const words = (await invoke(pa.page, "recovery_phrase")).value;
  await pa.page.reload();
  await screen(pa.page, "frame").waitFor({ timeout: 20_000 });

  // B signs in to A's account and shows its code; A approves it typed in lower case.
  const pb = await openPage(t, browser, b.origin);
  await pb.page.goto(b.origin + "/");
  await screen(pb.page, "sign-in").waitFor({ timeout: 20_000 });
  const code = await signInOn(pb.page, username, password);
  assert.equal(await pb.page.getByText(fr("link.waiting")).count(), 1);
  await pa.page.locator(".main-menu > button").click();
  await pa.page.getByRole("menuitem", { name: fr("nav.settings") }).click();
  await pa.page.locator('[data-section="devices"]').first().click();
  const field = pa.page.locator('input[name="link-code"]');
  const approve = pa.page.locator('[data-form="link-approve"] button[type="submit"]');
  await field.fill(code.slice(0, 4).toLowerCase() + " " + code.slice(4, 7).toLowerCase());
  assert.equal(await field.inputValue(), code.slice(0, 4) + " " + code.slice(4, 7));
  assert.equal(await approve.isDisabled(), true);
  await field.fill(code.slice(0, 4).toLowerCase() + " " + code.slice(4).toLowerCase());
  assert.equal(await field.inputValue(), code.slice(0, 4) + " " + code.slice(4));
  assert.equal(await approve.isEnabled(), true);
  await approve.click();
  await pa.page.getByText("Appareil approuvé.").waitFor({ timeout: 20_000 });
  assert.equal(await field.inputValue(), "");
  await screen(pb.page, "frame").waitFor({ timeout: 20_000 });
  await pa.finish("ui-link-approver");
  await pb.finish("ui-link-approved");

  // On a third device the phrase sets it up.
  const pc = await openPage(t, browser, c.origin);
  await pc.page.goto(c.origin + "/");
  await screen(pc.page, "sign-in").waitFor({ timeout: 20_000 });
  await signInOn(pc.page, username, password);
  await pc.page.getByRole("button", { name: fr("link.noDevice") }).click();
  const use = pc.page.getByRole("button", { name: fr("link.usePhrase") });
  assert.equal(await use.isDisabled(), true);
  await pc.page.locator('[data-form="link-phrase"] textarea').fill(words.join(" "));
  await use.click();
  await screen(pc.page, "frame").waitFor({ timeout: 30_000 });
  await pc.finish("ui-link-phrase");

  // A fourth device's poll fails: the code and the message stay, and no poll follows.
  const pd = await openPage(t, browser, d.origin);
  await pd.page.clock.install();
  await pd.page.goto(d.origin + "/");
  await screen(pd.page, "sign-in").waitFor({ timeout: 20_000 });
  const dCode = await signInOn(pd.page, username, password);
  const resultPath = `/v1/me/link/${dCode}/result`;
  const scripted = await fetch(`${service.url}/_test/script`, {
    method: "POST",
    body: JSON.stringify({ method: "GET", path: resultPath, status: 404, body: JSON.stringify({ error: "not_found", message: "introuvable" }) }),
  });
  assert.ok(scripted.ok);
  await fetch(`${service.url}/_test/requests`, { method: "DELETE" });
  await pd.page.clock.runFor(3_000);
  await pd.page.locator('[role="alert"]').waitFor({ timeout: 20_000 });
  const polls = async () => (await (await fetch(`${service.url}/_test/requests`)).json()).filter((r) => r.target === resultPath).length;
  const before = await polls();
  assert.ok(before >= 1);
  await pd.page.clock.runFor(30_000);
  assert.equal(await polls(), before);
  assert.equal((await pd.page.locator("[data-code]").textContent()).replace(" ", ""), dCode);
  await pd.finish("ui-link-poll-failed");
});

test("the app lock: the panel's rules, the shortcut, the lock screen, waits and the forgotten code", async (t) => {
  const service = await startService(t);
  const data = tempDir(t, "qv-lock-");
  const host = await startHost(t, service.url, ["--data", data], french);
  const browser = await launchBrowser(t);
  const { page, context, finish } = await openPage(t, browser, host.origin);
  const lines = recordConsole(page);
  await page.goto(host.origin + "/");
  await screen(page, "sign-in").waitFor({ timeout: 20_000 });
  await register(page, "verrou" + process.pid, "un mot de passe pour verrouiller");
  const words = await confirmBackup(page);
  await page.reload();
  await screen(page, "frame").waitFor({ timeout: 20_000 });
  await page.locator(".sidebar").waitFor();

  // With the lock off, Ctrl+L does nothing.
  await page.keyboard.press("Control+l");
  assert.equal(await screen(page, "frame").count(), 1);

  await openSecurity(page);
  await page.locator('[data-action="lock-enable"]').click();
  const enable = page.locator('[data-form="lock-enable"] button[type="submit"]');
  await page.locator('input[name="lock-new"]').fill("12345");
  await page.locator('input[name="lock-again"]').fill("12345");
  assert.equal(await enable.isDisabled(), true);
  const lockCode = "chouette";
  await page.locator('input[name="lock-new"]').fill(lockCode);
  await page.locator('input[name="lock-again"]').fill("chouettf");
  assert.equal(await enable.isEnabled(), true);
  await enable.click();
  assert.equal(await alertText(page), "Les deux codes sont différents.");
  await page.locator('input[name="lock-again"]').fill(lockCode);
  await enable.click();
  await until("the lock on", async () => (await page.locator('[data-panel="lock"] [data-badge]').textContent()) === fr("lock.on"));
  await page.keyboard.press("Escape");
  await page.locator(".sidebar").waitFor();

  // Ctrl+Shift+L does nothing; Ctrl+L shows the lock screen while the core has not answered.
  await page.keyboard.press("Control+Shift+L");
  assert.equal(await screen(page, "frame").count(), 1);
  let release;
  const held = new Promise((r) => (release = r));
  await context.route(host.origin + "/ipc/lock_now", async (route) => {
    await held;
    await route.continue();
  });
  await page.keyboard.press("Control+l");
  await page.getByText("Quorvelle est verrouillé").waitFor({ timeout: 5_000 });
  release();
  await until("the core locked", async () => (await invoke(page, "auth_state")).value?.status === "locked");

  // A wrong code: exactly "Code incorrect.", the field emptied; the right one reopens the frame.
  const field = page.locator('input[name="lock-code"]');
  const open = page.locator('[data-form="unlock"] button[type="submit"]');
  await field.fill("pas le code");
  await open.click();
  await until("the refusal", async () => (await alertText(page).catch(() => "")) === "Code incorrect.");
  assert.equal(await field.inputValue(), "");
  await field.fill(lockCode);
  await open.click();
  await screen(page, "frame").waitFor({ timeout: 20_000 });

  // Locked from the menu; repeated wrong codes bring the wait with its seconds, and after a
  // reload the wait text.
  await page.locator(".main-menu > button").click();
  await page.locator('[data-item="lock"]').click();
  await screen(page, "lock").waitFor();
  await until("the core locked", async () => (await invoke(page, "auth_state")).value?.status === "locked");
  let shown = "";
  for (let i = 0; i < 8 && !/secondes/.test(shown); i++) {
    await field.fill("encore faux " + i);
    await open.click();
    await until("an answer", async () => (await field.inputValue()) === "" && (await open.textContent()) === fr("lock.open"));
    shown = await alertText(page);
  }
  assert.match(shown, /^Trop d'essais\. Réessaie dans \d+ secondes\.$/);
  await page.reload();
  await screen(page, "lock").waitFor({ timeout: 20_000 });
  assert.equal(await alertText(page), "Trop d'essais : attends un peu avant de réessayer.");
  await page.screenshot({ path: join(process.env.QV_SCREENSHOT_DIR, "ui-lock-wait.png") });

  // The forgotten code: the device signed out and its sealed files gone.
  const sealed = () => readdirSync(data).filter((f) => /^(e2ee|messages)-/.test(f) || f === "files");
  assert.ok(sealed().some((f) => f.startsWith("e2ee-")), JSON.stringify(readdirSync(data)));
  await page.getByRole("button", { name: fr("lock.forgot") }).click();
  const erase = page.getByRole("button", { name: fr("lock.forgotErase") });
  assert.equal(await erase.isDisabled(), true);
  await page.locator('input[name="forgot-confirm"]').check();
  await erase.click();
  await screen(page, "sign-in").waitFor({ timeout: 20_000 });
  await page.screenshot({ path: join(process.env.QV_SCREENSHOT_DIR, "ui-lock-forgotten.png") });
  assert.deepEqual(sealed(), [], JSON.stringify(readdirSync(data)));
  await assertNoSecrets(page, lines, [lockCode], host, words);
  await finish("ui-lock");
});

test("the idle lock comes between 60 and 65 s after the last input", async (t) => {
  const service = await startService(t);
  const host = await startHost(t, service.url, [], french);
  const browser = await launchBrowser(t);
  const { page, finish } = await openPage(t, browser, host.origin);
  await page.clock.install();
  await page.goto(host.origin + "/");
  await screen(page, "sign-in").waitFor({ timeout: 20_000 });
  await register(page, "veille" + process.pid, "un mot de passe pour dormir");
  await confirmBackup(page);
  const enabled = await invoke(page, "lock_enable", { code: "un code de veille", autoMinutes: 1 });
  assert.deepEqual(enabled.value, { enabled: true, auto_minutes: 1 });
  await page.reload();
  await screen(page, "frame").waitFor({ timeout: 20_000 });
  await page.locator(".main-menu > button").click();
  await page.locator('[data-item="lock"]').waitFor();
  await page.keyboard.press("Escape");
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1_000);
  await page.mouse.move(400, 300);
  await page.mouse.move(420, 310);
  await page.clock.runFor(59_500);
  assert.equal(await screen(page, "frame").count(), 1);
  await page.clock.runFor(5_500);
  await screen(page, "lock").waitFor({ timeout: 10_000 });
  await finish("ui-lock-idle");
});
