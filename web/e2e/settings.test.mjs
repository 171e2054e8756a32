// The settings pages, the update banner and about page, and the arrival notifications through UI
// hosts against the test service, in headless Chromium.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { hostRecord, invoke, launchBrowser, openPage, startHost, startService, tempDir, until } from "./harness.mjs";
import { fr, french, translate } from "./texts.mjs";

const PASSWORD = "un mot de passe assez long";

async function call(page, command, args) {
  const r = await invoke(page, command, args);
  assert.equal(r.ok, true, `${command}: ${JSON.stringify(r)}`);
  return r.value;
}

// Registered through the bridge, then the page loaded again into the frame.
async function signedIn(page, origin, username) {
  await page.goto(origin + "/");
  await page.locator('[data-screen="sign-in"]').waitFor({ state: "attached", timeout: 20_000 });
  const state = await call(page, "register", { username, password: PASSWORD });
  await page.reload();
  await page.locator('[data-screen="frame"]').waitFor({ timeout: 20_000 });
  return state.account;
}

async function openSettings(page, section, lang = "fr") {
  if ((await page.locator(".shell").getAttribute("data-view")) !== "settings") {
    await page.locator(".main-menu > button").click();
    await page.getByRole("menuitem", { name: translate(lang, "nav.settings"), exact: true }).click();
  }
  await page.locator(`.settings-item[data-section="${section}"]`).click();
  await page.locator(`[data-page="${section}"]`).waitFor();
}

// The stored preferences set before the page's scripts run.
const withPreferences = (context, preferences) =>
  context.addInitScript((text) => {
    if (!localStorage.getItem("quorvelle.preferences.v1")) localStorage.setItem("quorvelle.preferences.v1", text);
  }, JSON.stringify(preferences));

// ---- updates ----

function releaseFiles(dir, version, { tamper = false } = {}) {
  execFileSync("minisign", ["-G", "-W", "-p", join(dir, "release.pub"), "-s", join(dir, "release.key")], { stdio: "ignore" });
  let content = `#!/bin/sh\n# Quorvelle ${version}\n`;
  // Large enough to arrive in many pieces, so that the percentage has steps to show.
  while (content.length < 4_000_000) content += `exec true # ${version} ---------------------------------------\n`;
  const file = join(dir, "release");
  writeFileSync(file, content);
  execFileSync("minisign", ["-S", "-s", join(dir, "release.key"), "-m", file, "-x", file + ".minisig", "-t", "file:quorvelle"], { stdio: "ignore" });
  const signature = readFileSync(file + ".minisig").toString("base64");
  if (tamper) content = content.replace("exec true", "exec evil");
  return { content, signature, name: `quorvelle-${version}` };
}

async function publish(service, release, version, notes) {
  const put = (path, body) => fetch(service.url + path, { method: "PUT", body }).then((r) => assert.ok(r.ok, path));
  await put(`/_test/releases/${release.name}`, release.content);
  await put(
    "/_test/updates",
    JSON.stringify({
      version,
      notes: "Notes de version",
      notes_by_lang: notes,
      pub_date: "2026-12-31T00:00:00Z",
      platforms: { "linux-x86_64": { url: `${service.url}/v1/releases/${release.name}`, signature: release.signature } },
    }),
  );
}

// Every text the update button showed, recorded in the page.
const watchButton = (page) =>
  page.evaluate(() => {
    window.__labels = [];
    new MutationObserver(() => {
      const b = document.querySelector('[data-banner="update"] [data-action="update"]');
      const text = b?.textContent ?? "";
      if (text && window.__labels[window.__labels.length - 1] !== text) window.__labels.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });

test("updates: the banner downloads with a rising percentage and installs; the about page shows notes as text", async (t) => {
  const dir = tempDir(t, "qv-ui-settings-update-");
  const service = await startService(t);
  const notes = { fr: "<b>Corrections</b> <img src=x onerror=alert(1)>", en: "Fixes" };
  const release = releaseFiles(dir, "0.4.0");
  await publish(service, release, "0.4.0", notes);
  const program = join(dir, "programme");
  writeFileSync(program, "ancienne version");
  chmodSync(program, 0o755);
  const host = await startHost(t, service.url, ["--update-key", join(dir, "release.pub"), "--program", program], french);
  const browser = await launchBrowser(t);
  const { page, context, finish } = await openPage(t, browser, host.origin, { locale: "fr-FR" });
  await withPreferences(context, { updates: { autoDownload: false } });
  await signedIn(page, host.origin, "maj" + process.pid);

  await openSettings(page, "about");

  const banner = page.locator('[data-banner="update"]');
  await banner.waitFor({ timeout: 20_000 });
  assert.match(await banner.textContent(), /La version 0\.4\.0 est disponible/);
  assert.equal(await banner.locator('[data-action="update"]').textContent(), fr("updates.download"));
  await watchButton(page);
  await banner.locator('[data-action="update"]').click();
  await until("the release downloaded", async () => (await banner.locator('[data-action="update"]').textContent()) === fr("updates.install"));
  const labels = await page.evaluate(() => window.__labels);
  const percents = labels.map((l) => /^Téléchargement (\d+) %$/.exec(l)).filter(Boolean).map((m) => Number(m[1]));
  assert.ok(percents.length >= 2, JSON.stringify(labels));
  for (let i = 1; i < percents.length; i++) assert.ok(percents[i] >= percents[i - 1], JSON.stringify(labels));
  assert.ok(percents[percents.length - 1] > percents[0], JSON.stringify(labels));

  // The notes in the interface language, as text.
  assert.equal(await page.locator('[data-field="version"]').textContent(), fr("updates.current", { version: "0.3.0" }));
  assert.equal(await page.locator('[data-field="update-label"]').textContent(), fr("updates.available", { version: "0.4.0" }));
  const shown = page.locator('[data-field="notes"] p');
  assert.equal(await shown.textContent(), notes.fr);
  assert.equal(await page.locator('[data-field="notes"] b, [data-field="notes"] img').count(), 0);

  await banner.locator('[data-action="update"]').click();
  await until("a restart recorded", async () => (await hostRecord(host.origin)).restarts >= 1);
  assert.equal(readFileSync(program, "utf8"), release.content);
  await finish("ui-settings-update");
});

test("updates: a tampered release is refused when asked for, and quietly in the background", async (t) => {
  const dir = tempDir(t, "qv-ui-settings-tamper-");
  const service = await startService(t);
  await publish(service, releaseFiles(dir, "0.4.0", { tamper: true }), "0.4.0", null);
  const browser = await launchBrowser(t);
  const refused = fr("updates.available", { version: "0.4.0" });
  const signature = "Mise à jour refusée : sa signature n'est pas valide.";

  const asked = await startHost(t, service.url, ["--update-key", join(dir, "release.pub")], french);
  const a = await openPage(t, browser, asked.origin, { locale: "fr-FR" });
  await withPreferences(a.context, { updates: { autoDownload: false } });
  await signedIn(a.page, asked.origin, "refus" + process.pid);
  const banner = a.page.locator('[data-banner="update"]');
  await banner.waitFor({ timeout: 20_000 });
  await banner.locator('[data-action="update"]').click();
  await until("the refusal shown", async () => (await banner.locator(".banner-text").textContent()) === signature);
  await a.finish("ui-settings-update-refused");

  // With automatic download on, the check's own download fails without a word.
  const quiet = await startHost(t, service.url, ["--update-key", join(dir, "release.pub")], french);
  const b = await openPage(t, browser, quiet.origin, { locale: "fr-FR" });
  await signedIn(b.page, quiet.origin, "discret" + process.pid);
  await watchButton(b.page);
  const quietBanner = b.page.locator('[data-banner="update"]');
  await until("the background download over", async () => {
    const labels = await b.page.evaluate(() => window.__labels);
    const i = labels.findIndex((l) => l.startsWith("Téléchargement "));
    return i >= 0 && labels.slice(i).includes(fr("updates.download"));
  }, 30_000);
  assert.equal(await quietBanner.locator(".banner-text").textContent(), refused);
  assert.equal(await b.page.getByText(signature).count(), 0);
  await b.finish("ui-settings-update-quiet");
});

// ---- arrival notifications ----

test("arrivals: a notification with the peer's name and text and attention; preview off; quiet hours", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const hostA = await startHost(t, service.url, [], french);
  const hostB = await startHost(t, service.url, [], french);
  const a = await openPage(t, browser, hostA.origin, { locale: "fr-FR" });
  const b = await openPage(t, browser, hostB.origin, { locale: "fr-FR" });
  // A's window has no focus.
  await a.context.addInitScript(() => {
    Document.prototype.hasFocus = () => false;
  });
  await signedIn(a.page, hostA.origin, "alice" + process.pid);
  const bob = await signedIn(b.page, hostB.origin, "bob" + process.pid);
  await call(b.page, "update_profile", { update: { display_name: "Bob Martin" } });

  const created = await call(a.page, "start_conversation", { identifier: bob.username });
  const id = typeof created === "string" ? created : created.conversation_id;
  await until("B sees the request", async () => {
    await call(b.page, "sync_messages");
    return (await call(b.page, "conversations_list")).some((c) => c.id === id);
  });
  await call(b.page, "accept_conversation", { id });
  await until("A's page lists the conversation", async () => (await call(a.page, "conversations_list")).some((c) => c.id === id));
  await a.page.reload();
  await a.page.locator('[data-screen="frame"]').waitFor({ timeout: 20_000 });

  const notifications = async () => (await hostRecord(hostA.origin)).notifications;
  const send = (body) => call(b.page, "send_message", { id, body, replyTo: null, forwarded: false });
  await send("Bonjour Alice");
  await until("one notification", async () => (await notifications()).length >= 1, 30_000);
  assert.deepEqual(await notifications(), [{ title: "Bob Martin", body: "Bonjour Alice" }]);
  assert.ok((await hostRecord(hostA.origin)).attention >= 1);

  await openSettings(a.page, "notifications");
  await a.page.locator('input[name="preview"]').uncheck();
  await send("Un secret");
  await until("the hidden notification", async () => (await notifications()).length >= 2, 30_000);
  assert.deepEqual((await notifications())[1], { title: "Quorvelle", body: fr("notifications.hidden") });

  // Quiet from this hour to the next: the message arrives, nothing is shown.
  const hour = await a.page.evaluate(() => new Date().getHours());
  await a.page.locator('input[name="quiet"]').check();
  await a.page.locator('select[name="quiet-from"]').selectOption(String(hour));
  await a.page.locator('select[name="quiet-to"]').selectOption(String((hour + 1) % 24));
  const sent = await send("Pendant la nuit");
  await until("A has the message", async () => {
    const page = await call(a.page, "conversation_messages", { id });
    return JSON.stringify(page).includes("Pendant la nuit");
  }, 30_000);
  // The page's own synchronisation brought it; one more round trip through the page.
  await call(a.page, "conversations_list");
  assert.equal((await notifications()).length, 2, JSON.stringify(sent));
  await a.finish("ui-settings-notifications");
  await b.finish("ui-settings-notifications-peer");
});

// ---- account, devices, privacy, language ----

test("account: profile and avatar after a reload, a blocked account unblocked, the language, deleting the account", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const host = await startHost(t, service.url, [], french);
  const other = await startHost(t, service.url, [], french);
  const { page, finish } = await openPage(t, browser, host.origin, { locale: "fr-FR" });
  const o = await openPage(t, browser, other.origin, { locale: "fr-FR" });
  const username = "compte" + process.pid;
  await signedIn(page, host.origin, username);
  const blockedAccount = await signedIn(o.page, other.origin, "bloque" + process.pid);

  await openSettings(page, "account");
  const save = page.locator('[data-action="save-profile"]');
  assert.equal(await save.isDisabled(), true);
  await page.locator('input[name="display_name"]').fill("Camille");
  await page.locator('textarea[name="bio"]').fill("😀 bio");
  assert.equal(await page.locator('[data-field="bio-count"]').textContent(), "5 / 600");
  await page.locator('input[name="link"]').fill("  https://camille.example  ");
  await page.locator('[data-effect="stars"]').click();
  await save.click();
  await page.getByText(fr("account.saved")).waitFor();
  // A PNG drawn in the page becomes the avatar.
  const png = await page.evaluate(async () => {
    const canvas = new OffscreenCanvas(64, 64);
    const g = canvas.getContext("2d");
    g.fillStyle = "#2f7bff";
    g.fillRect(0, 0, 64, 64);
    return [...new Uint8Array(await (await canvas.convertToBlob({ type: "image/png" })).arrayBuffer())];
  });
  await page.locator('input[data-input="avatar"]').setInputFiles({ name: "a.png", mimeType: "image/png", buffer: Buffer.from(png) });
  await page.locator('[data-image="avatar"] img').waitFor({ timeout: 20_000 });
  // A file that is no picture: the common error, nothing sent.
  await page.locator('input[data-input="banner"]').setInputFiles({ name: "b.png", mimeType: "image/png", buffer: Buffer.from("not a picture") });
  await page.getByText(fr("common.error")).waitFor();

  await page.reload();
  await page.locator('[data-screen="frame"]').waitFor({ timeout: 20_000 });
  await openSettings(page, "account");
  assert.equal(await page.locator('input[name="display_name"]').inputValue(), "Camille");
  assert.equal(await page.locator('input[name="link"]').inputValue(), "https://camille.example");
  assert.equal(await page.locator('[data-effect="stars"]').getAttribute("aria-checked"), "true");
  await page.locator('[data-image="avatar"] img').waitFor({ timeout: 20_000 });

  // Blocked through the bridge, unblocked on the privacy page.
  await call(page, "block_account", { accountId: blockedAccount.account_id });
  await openSettings(page, "privacy");
  await page.locator(`[data-blocked="${blockedAccount.account_id}"] [data-action="unblock"]`).click();
  await page.getByText(fr("privacy.none")).waitFor();
  assert.deepEqual(await call(page, "blocks"), []);

  // English at once, and after a reload.
  await openSettings(page, "language");
  await page.locator('[data-language="en"]').click();
  await page.getByRole("heading", { name: translate("en", "language.title") }).first().waitFor();
  await page.reload();
  await page.locator('[data-screen="frame"]').waitFor({ timeout: 20_000 });
  assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
  await openSettings(page, "language", "en");
  await page.locator('[data-language="fr"]').click();
  await page.getByRole("heading", { name: fr("language.title") }).first().waitFor();

  // Deleting: disabled until the confirmation matches, whatever its case and spaces.
  await openSettings(page, "account");
  const remove = page.locator('[data-action="delete-account"]');
  const confirm = page.locator('input[name="confirm"]');
  for (const typed of ["", username.slice(1), username + "x"]) {
    await confirm.fill(typed);
    assert.equal(await remove.isDisabled(), true, typed);
  }
  await confirm.fill(`  ${username.toUpperCase()} `);
  assert.equal(await remove.isDisabled(), false);
  // The text goes as typed and the service decides; this one types the username exactly.
  await confirm.fill(username);
  await remove.click();
  await page.locator('[data-screen="sign-in"]').waitFor({ timeout: 20_000 });
  const profile = await invoke(o.page, "user_profile", { identifier: username });
  assert.equal(profile.ok, false, JSON.stringify(profile));
  await finish("ui-settings-account");
  await o.finish("ui-settings-account-other");
});

test("devices: renaming and revoking the other host's device, which is signed out", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const first = await startHost(t, service.url, [], french);
  const second = await startHost(t, service.url, [], french);
  const { page, finish } = await openPage(t, browser, first.origin, { locale: "fr-FR" });
  const s = await openPage(t, browser, second.origin, { locale: "fr-FR" });
  const username = "appareils" + process.pid;
  await signedIn(page, first.origin, username);
  await s.page.goto(second.origin + "/");
  await s.page.locator('[data-screen="sign-in"]').waitFor({ state: "attached", timeout: 20_000 });
  await call(s.page, "login", { identifier: username, password: PASSWORD });

  await openSettings(page, "devices");
  const others = page.locator(".device:not([data-current])");
  await others.first().waitFor();
  assert.equal(await page.locator(".device[data-current]").count(), 1);
  await others.first().locator('[data-action="rename"]').click();
  await page.locator('input[name="device-name"]').fill("Le portable");
  await page.locator('[data-action="rename-save"]').click();
  await page.locator(".device-name", { hasText: "Le portable" }).waitFor();
  await page.locator('[data-panel="history"]').waitFor();

  await others.first().locator('[data-action="revoke"]').click();
  assert.equal(await page.locator('[data-confirm="revoke"] h3').textContent(), fr("devices.revokeTitle", { name: "Le portable" }));
  await page.locator('[data-confirm="revoke"] [data-action="confirm"]').click();
  await until("the device gone", async () => (await others.count()) === 0);
  // Its next request to the service finds the session revoked.
  await until("the other host signed out", async () => {
    await invoke(s.page, "me");
    return (await call(s.page, "auth_state")).status === "signed_out";
  }, 30_000);
  await finish("ui-settings-devices");
  await s.finish("ui-settings-devices-revoked", { allowedErrors: [/401|Unauthorized|session/i] });
});

test("announcements: those at start are only remembered; a later one flagged notify is shown once", async (t) => {
  const service = await startService(t);
  const host = await startHost(t, service.url, [], french);
  const browser = await launchBrowser(t);
  const { page, finish } = await openPage(t, browser, host.origin, { locale: "fr-FR" });
  const put = (app) => fetch(`${service.url}/_test/app`, { method: "PUT", body: JSON.stringify(app) }).then((r) => assert.ok(r.ok));
  const item = (id, notify, title) => ({ id, kind: "info", notify, content: { fr: { title, body: `Texte ${id}` }, en: { title: "x", body: "y" } } });
  const app = { badges: [], settings: { registrations_open: true }, announcements: [item("old", true, "Déjà là")] };
  await put(app);
  const account = await signedIn(page, host.origin, "annonce" + process.pid);
  await page.locator('[data-banner="announcement"][data-id="old"]').waitFor({ timeout: 20_000 });

  app.announcements.push(item("silent", false, "Sans notification"), item("new", true, "Nouvelle <b>annonce</b>"));
  await put(app);
  const notice = () =>
    fetch(`${service.url}/_test/notify`, { method: "POST", body: JSON.stringify({ account_id: account.account_id, frame: { type: "app" } }) });
  await until("the socket told of it", async () => (await (await notice()).json()).delivered >= 1);
  await until("one notification", async () => (await hostRecord(host.origin)).notifications.length >= 1);
  // Told again, the page asks again but shows nothing new.
  await notice();
  await until("the list asked again", async () => (await invoke(page, "app_info")).ok);
  assert.deepEqual((await hostRecord(host.origin)).notifications, [{ title: "Nouvelle <b>annonce</b>", body: "Texte new" }]);
  await finish("ui-settings-announcements");
});
