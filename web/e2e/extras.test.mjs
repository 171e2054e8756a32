// The group settings, the library, scheduling, conversation styles, reports, polls and the
// emoji and sticker picker, through UI hosts against one test service, in headless Chromium.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, statSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { chromiumPath, invoke, launchBrowser, openPage, registerThroughPage, required, startHost, startService, tempDir, until } from "./harness.mjs";
import { fr, french } from "./texts.mjs";

const PASSWORD = "un mot de passe des extras";


const shot = (page, name) => page.screenshot({ path: join(required("QV_SCREENSHOT_DIR"), `${name}.png`) });

async function user(t, browser, service, name, env = {}) {
  const host = await startHost(t, service.url, [], { ...french, ...env });
  const opened = await openPage(t, browser, host.origin);
  const { page } = opened;
  const username = name + process.pid;
  const accountId = await registerThroughPage(page, host.origin, username, PASSWORD);
  return { ...opened, host, username, accountId };
}

const row = (page, text) => page.locator(".conversation-list .row", { hasText: text });
const composer = (page) => page.locator(".composer textarea");
const exactly = (text) => new RegExp("^" + text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "$");
const message = (page, text) => page.locator(".message").filter({ has: page.locator(".body", { hasText: exactly(text) }) }).last();
const dialog = (page, title) => page.getByRole("dialog", { name: title });

async function startWith(page, username) {
  await page.getByRole("button", { name: fr("chat.newConversation") }).click();
  await page.getByPlaceholder(fr("chat.newPlaceholder")).fill(username);
  await page.getByRole("button", { name: fr("chat.start") }).click();
  await page.locator(".conversation .head-title", { hasText: username }).waitFor();
}

async function send(page, text) {
  await composer(page).fill(text);
  await composer(page).press("Enter");
  await message(page, text).waitFor();
}

async function messageAction(page, text, label) {
  const m = message(page, text);
  await m.hover();
  await m.getByRole("button", { name: fr("chat.more") }).click();
  await page.getByRole("menuitem", { name: label }).click();
}

async function headAction(page, label) {
  await page.locator(".head-more").click();
  await page.getByRole("menuitem", { name: label }).click();
}

async function pair(t, browser, service, a, b, env = {}) {
  const A = await user(t, browser, service, a, env);
  const B = await user(t, browser, service, b);
  await startWith(A.page, B.username);
  await send(A.page, "Bonjour " + B.username);
  await row(B.page, A.username).click({ timeout: 20_000 });
  await B.page.getByRole("button", { name: fr("chat.accept") }).click();
  await B.page.locator(".composer textarea").waitFor();
  return { A, B };
}

// The bodies of the command calls a page makes, as it sends them.
async function recordCalls(X, command) {
  const bodies = [];
  await X.context.route(`${X.host.origin}/ipc/${command}`, async (route) => {
    bodies.push(route.request().postDataJSON());
    await route.continue();
  });
  return bodies;
}

async function png(page, width, height) {
  const bytes = await page.evaluate(
    async ([width, height]) => {
      const canvas = new OffscreenCanvas(width, height);
      const g = canvas.getContext("2d");
      g.fillStyle = "#e07b39";
      g.fillRect(0, 0, width, height);
      g.fillStyle = "#1b4f9c";
      g.fillRect(width / 4, height / 4, width / 2, height / 2);
      return Array.from(new Uint8Array(await (await canvas.convertToBlob({ type: "image/png" })).arrayBuffer()));
    },
    [width, height],
  );
  return Buffer.from(bytes);
}

const panelOf = (page) => page.locator(".group-panel");
const memberRow = (page, accountId) => panelOf(page).locator(`.group-member[data-account="${accountId}"]`);
const removeCount = (page, accountId) => memberRow(page, accountId).getByRole("button", { name: fr("groups.remove") }).count();

async function openPanel(page) {
  if ((await panelOf(page).count()) === 0) await page.locator(".conversation-head .head-who").click();
  await panelOf(page).waitFor();
}

async function closePanel(page) {
  await panelOf(page).getByRole("button", { name: fr("chat.close"), exact: true }).click();
  await panelOf(page).waitFor({ state: "detached" });
}

test("a group of three: the panel by role, adding, name, picture, tone, ownership and leaving", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const A = await user(t, browser, service, "ana");
  const B = await user(t, browser, service, "ben");
  const C = await user(t, browser, service, "cleo");
  await A.page.getByRole("button", { name: fr("chat.newConversation") }).click();
  await A.page.getByRole("tab", { name: fr("groups.group") }).click();
  await A.page.getByPlaceholder(fr("groups.name")).fill("Les trois");
  await A.page.getByPlaceholder(fr("groups.membersPlaceholder")).fill(`@${B.username}, ${C.username}`);
  await A.page.getByRole("button", { name: fr("groups.create") }).click();
  await A.page.locator(".conversation .head-title", { hasText: "Les trois" }).waitFor({ timeout: 30_000 });
  for (const X of [B, C]) {
    await row(X.page, "Les trois").click({ timeout: 30_000 });
    await X.page.getByRole("button", { name: fr("chat.accept") }).click();
    await X.page.locator(".composer textarea").waitFor({ timeout: 30_000 });
  }

  // Without a picture, the group's tone is the same on A and B: it comes from the id alone.
  const tone = (page) => page.locator(".conversation-head .avatar").evaluate((e) => e.style.background);
  const toneA = await tone(A.page);
  assert.match(toneA, /linear-gradient/);
  assert.equal(await tone(B.page), toneA);

  // A (owner) names C admin.
  await openPanel(A.page);
  await memberRow(A.page, C.accountId).getByRole("button", { name: fr("groups.makeAdmin") }).click();
  await until("C admin on A", async () => (await memberRow(A.page, C.accountId).getAttribute("data-role")) === "admin", 30_000);
  await memberRow(A.page, C.accountId).locator(".badge", { hasText: exactly(fr("groups.admin")) }).waitFor();
  await memberRow(A.page, C.accountId).getByRole("button", { name: fr("groups.removeAdmin") }).waitFor();
  assert.deepEqual([await removeCount(A.page, A.accountId), await removeCount(A.page, B.accountId), await removeCount(A.page, C.accountId)], [0, 1, 1]);
  assert.match(await memberRow(A.page, A.accountId).locator(".member-name").textContent(), new RegExp(`\\(${fr("groups.you")}\\)$`));
  await shot(A.page, "group-panel-owner");

  // C, admin: "Retirer du groupe" on B only.
  await openPanel(C.page);
  await until("C admin on C", async () => (await memberRow(C.page, C.accountId).getAttribute("data-role")) === "admin", 30_000);
  await until("C manages", async () => (await panelOf(C.page).locator('input[name="add"]').count()) === 1, 30_000);
  assert.deepEqual([await removeCount(C.page, A.accountId), await removeCount(C.page, B.accountId), await removeCount(C.page, C.accountId)], [0, 1, 0]);
  assert.equal(await panelOf(C.page).getByRole("button", { name: fr("groups.makeOwner") }).count(), 0);
  await shot(C.page, "group-panel-admin");
  await closePanel(C.page);

  // B, member: no form, no add field, no row actions.
  await openPanel(B.page);
  await memberRow(B.page, C.accountId).locator(".badge", { hasText: exactly(fr("groups.admin")) }).waitFor({ timeout: 30_000 });
  assert.equal(await panelOf(B.page).locator(".group-form, input[name='add']").count(), 0);
  assert.equal(await panelOf(B.page).locator(".member-actions button").count(), 0);
  assert.equal(await panelOf(B.page).getByRole("button", { name: fr("groups.photo") }).count(), 0);
  await shot(B.page, "group-panel-member");
  await closePanel(B.page);

  // "ab" sends nothing: the button stays off.
  const adds = await recordCalls(A, "group_add_members");
  await panelOf(A.page).locator('input[name="add"]').fill("ab");
  assert.equal(await panelOf(A.page).getByRole("button", { name: fr("groups.addButton"), exact: true }).isDisabled(), true);
  await panelOf(A.page).locator('input[name="add"]').press("Enter");
  assert.equal(adds.length, 0);
  await panelOf(A.page).locator('input[name="add"]').fill("");

  // A new name (markup, as text) reaches B's header.
  const name = "<img src=https://evil.example/g.png>Trio";
  await panelOf(A.page).locator('input[name="name"]').fill(name);
  await panelOf(A.page).locator('textarea[name="description"]').fill("  <b>trois</b> amis  ");
  await panelOf(A.page).getByRole("button", { name: fr("groups.save"), exact: true }).click();
  await B.page.locator(".conversation .head-title", { hasText: name }).waitFor({ timeout: 30_000 });
  assert.equal(await B.page.locator(".conversation-head img:not(.avatar), .conversation-list .row-title img").count(), 0);
  await openPanel(B.page);
  await panelOf(B.page).locator(".group-description", { hasText: exactly("<b>trois</b> amis") }).waitFor({ timeout: 30_000 });
  assert.equal(await panelOf(B.page).locator(".group-description b").count(), 0);
  await closePanel(B.page);

  // A 1,000 × 600 PNG arrives at B as 512 × 512, in the row and the header.
  await panelOf(A.page).locator('input[type="file"]').setInputFiles({ name: "groupe.png", mimeType: "image/png", buffer: await png(A.page, 1000, 600) });
  const size = (locator) => locator.evaluate((img) => (img.complete ? [img.naturalWidth, img.naturalHeight] : null));
  for (const place of [".conversation-head img.avatar", `.conversation-list .row img.avatar`]) {
    const img = B.page.locator(place).first();
    await img.waitFor({ timeout: 30_000 });
    await until(`the picture in ${place}`, async () => {
      const s = await size(img);
      return s && s[0] === 512 && s[1] === 512;
    });
  }
  await shot(B.page, "group-picture-b");

  // Ownership passed to C: "Propriétaire" on C for all three.
  await memberRow(A.page, C.accountId).getByRole("button", { name: fr("groups.makeOwner") }).click();
  for (const X of [A, B, C]) {
    await openPanel(X.page);
    await until(`C owner on ${X.username}`, async () => (await memberRow(X.page, C.accountId).getAttribute("data-role")) === "owner", 30_000);
    await memberRow(X.page, C.accountId).locator(".badge", { hasText: exactly(fr("groups.owner")) }).waitFor();
    assert.equal(await panelOf(X.page).locator(".badge", { hasText: exactly(fr("groups.owner")) }).count(), 1);
  }
  await closePanel(C.page);

  // B leaves after confirming and drops from A's members.
  await panelOf(B.page).getByRole("button", { name: fr("groups.leave") }).click();
  await panelOf(B.page).getByText(fr("groups.leaveConfirm")).waitFor();
  await panelOf(B.page).locator(".confirm").getByRole("button", { name: fr("groups.leave") }).click();
  await until("B's panel and view closed", async () => (await B.page.locator(".group-panel, .conversation").count()) === 0, 30_000);
  await until("B gone from A's members", async () => (await memberRow(A.page, B.accountId).count()) === 0, 30_000);
  await panelOf(A.page).locator(".group-count", { hasText: fr("groups.count", { n: 2 }) }).waitFor();
  await A.finish("group-a");
  await B.finish("group-b");
  await C.finish("group-c");
});

// Chromium with its fake microphone, for a voice message.
async function microphoneBrowser(t) {
  const args = ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream", "--disable-background-networking", "--no-first-run", "--disable-dev-shm-usage"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args });
  t.after(() => browser.close());
  return browser;
}

test("the library: kept messages with their jump, files by kind, size and date, saving", async (t) => {
  const service = await startService(t);
  const browser = await microphoneBrowser(t);
  const home = tempDir(t, "qv-extras-home-");
  const { A, B } = await pair(t, browser, service, "biblio", "autre", { HOME: home, XDG_CONFIG_HOME: undefined });
  await send(A.page, "premier gardé");
  await send(A.page, "second gardé");
  for (const text of ["premier gardé", "second gardé"]) {
    await messageAction(A.page, text, fr("chat.save"));
    await message(A.page, text).locator(`[aria-label="${fr("chat.saved")}"]`).waitFor();
  }
  // The 90 MB video goes to A's host straight from here, as the page would send it: the browser
  // driver cannot carry a request body that large.
  const conversation = await A.page.locator(".conversation").getAttribute("data-conversation");
  const meta = { conversation, kind: "video", name: "film.mp4", mime: "video/mp4", width: null, height: null, duration_ms: null, caption: null, reply_to: null };
  const sent = await fetch(`${A.host.origin}/ipc/send_attachment`, {
    method: "POST",
    headers: { Origin: A.host.origin, "Content-Type": "application/octet-stream", "x-meta": Buffer.from(JSON.stringify(meta)).toString("base64url") },
    body: Buffer.alloc(90_000_000),
  });
  assert.equal(sent.status, 200, await sent.text());
  // Each file a second after the one before: the list's date order is by the second.
  await new Promise((r) => setTimeout(r, 1_100));
  const chooser = A.page.locator('.composer input[type="file"]');
  await chooser.setInputFiles({ name: "note.txt", mimeType: "text/plain", buffer: Buffer.alloc(2_000, "n") });
  await A.page.locator(".pending-file", { hasText: "note.txt" }).waitFor();
  await composer(A.page).press("Enter");
  await until("the note sent", async () => (await A.page.locator(".pending-file").count()) === 0, 30_000);
  await new Promise((r) => setTimeout(r, 1_100));
  await A.page.getByRole("button", { name: fr("media.record") }).click();
  await A.page.locator(".recording").waitFor();
  await new Promise((r) => setTimeout(r, 1_200));
  await A.page.getByRole("button", { name: fr("media.sendVoice") }).click();
  await A.page.locator(".message .att-voice").waitFor({ timeout: 30_000 });

  // Kept messages: titles, a click jumps and marks, "Ne plus garder" drops one.
  const library = dialog(A.page, fr("library.title"));
  await A.page.getByRole("button", { name: fr("library.title") }).click();
  const saved = library.locator(".saved-row");
  await until("two kept", async () => (await saved.count()) === 2);
  for (const title of await saved.locator(".entry-title").allTextContents()) assert.equal(title, B.username);
  assert.deepEqual((await saved.locator(".entry-body").allTextContents()).sort(), ["premier gardé", "second gardé"]);
  await shot(A.page, "library-saved");
  const first = saved.filter({ hasText: "premier gardé" });
  const id = await first.getAttribute("data-message");
  await first.locator(".library-entry").click();
  await library.waitFor({ state: "detached" });
  await until("the kept message marked", () => A.page.locator(`#m-${id}`).evaluate((e) => e.classList.contains("found")), 3_000);
  await A.page.locator(".tab-library").click();
  await saved.filter({ hasText: "second gardé" }).getByRole("button", { name: fr("chat.unsave") }).click();
  await until("one kept", async () => (await saved.count()) === 1);
  assert.equal(await saved.locator(".entry-body").textContent(), "premier gardé");
  await library.getByRole("button", { name: fr("chat.close") }).click();
  await library.waitFor({ state: "detached" });
  // The main menu's entry opens the library on the kept messages.
  await A.page.getByRole("button", { name: fr("plus.menu") }).click();
  await A.page.locator('[data-item="saved"]').click();
  await library.getByRole("tab", { name: fr("library.saved"), selected: true }).waitFor();
  await saved.first().waitFor();

  // Files: newest first; by size the 90 MB video comes before the 2 KB note; back by date.
  await library.getByRole("tab", { name: fr("library.files") }).click();
  const names = () => library.locator(".file-row .entry-title").allTextContents();
  await until("three files", async () => (await names()).length === 3);
  const byDate = [fr("media.voice"), "note.txt", "film.mp4"];
  assert.deepEqual(await names(), byDate);
  assert.match(await library.locator(".files-total").textContent(), new RegExp(`^${fr("library.total", { n: 3, size: "XX" }).replace("XX", ".+")}$`));
  assert.match(await library.locator(".file-row").first().locator(".entry-small").textContent(), new RegExp(`^${B.username} · `));
  await library.getByRole("button", { name: fr("library.bySize") }).click();
  assert.deepEqual(await names(), [byDate[2], byDate[0], byDate[1]]);
  await shot(A.page, "library-files");
  await library.getByRole("button", { name: fr("library.byDate") }).click();
  assert.deepEqual(await names(), byDate);
  await library.getByRole("combobox", { name: fr("library.kind") }).selectOption({ label: fr("library.voices") });
  assert.deepEqual(await names(), [fr("media.voice")]);
  assert.match(await library.locator(".files-total").textContent(), /^1 /);
  await library.getByRole("combobox", { name: fr("library.kind") }).selectOption({ label: fr("library.documents") });
  assert.deepEqual(await names(), ["note.txt"]);
  await library.locator(".file-row").getByRole("button", { name: fr("groups.save"), exact: true }).click();
  const notice = library.locator(".notice.success");
  await notice.waitFor({ timeout: 20_000 });
  const text = await notice.textContent();
  assert.ok(text.startsWith(fr("media.saved") + " "), text);
  const path = text.slice(fr("media.saved").length).trim();
  assert.ok(path.startsWith(join(home, "Downloads")) && existsSync(path) && statSync(path).size === 2_000, path);
  await library.getByRole("tab", { name: fr("library.scheduled") }).click();
  await library.getByText(fr("library.scheduledEmpty")).waitFor();
  await shot(A.page, "library-scheduled-empty");
  await library.getByRole("button", { name: fr("chat.close") }).click();

  // The header's "Fichiers": this conversation's files, without its title on each row.
  await headAction(A.page, fr("library.files"));
  const files = dialog(A.page, fr("library.files"));
  await until("three files here", async () => (await files.locator(".file-row").count()) === 3);
  assert.doesNotMatch(await files.locator(".file-row .entry-small").first().textContent(), new RegExp(B.username));
  await files.getByRole("button", { name: fr("chat.close"), exact: true }).click();
  await A.finish("library-a");
  await B.finish("library-b");
});

// The page's local time as the schedule field writes it, `ahead` seconds from now.
const fieldAt = (page, ahead) =>
  page.evaluate((ahead) => {
    const d = new Date(Date.now() + ahead * 1000);
    const p = (n) => String(n).padStart(2, "0");
    return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
  }, ahead);
const fieldSeconds = (value) => {
  const [date, time] = value.split("T");
  const [y, m, d] = date.split("-").map(Number);
  const [h, min] = time.split(":").map(Number);
  return new Date(y, m - 1, d, h, min).getTime() / 1000;
};

test("scheduling: an hour ahead at first, listed, cancelled, sent when the clock gets there, a past time refused", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const { A, B } = await pair(t, browser, service, "plus", "tard");
  const scheduled = await recordCalls(A, "schedule_message");
  const schedule = dialog(A.page, fr("schedule.title"));
  const openSchedule = async (text) => {
    await composer(A.page).fill(text);
    await A.page.getByRole("button", { name: fr("schedule.title") }).click();
    await schedule.waitFor();
    await schedule.locator(".schedule-text", { hasText: exactly(text) }).waitFor();
  };

  await openSchedule("dans une heure");
  const field = schedule.locator('input[name="when"]');
  const initial = await field.inputValue();
  const now = Date.now() / 1000;
  assert.ok(Math.abs(fieldSeconds(initial) - (now + 3600)) <= 60, initial);
  assert.ok(Math.abs(fieldSeconds(await field.getAttribute("min")) - now) <= 60);
  await shot(A.page, "schedule-dialog");
  await schedule.getByRole("button", { name: fr("schedule.confirm") }).click();
  await schedule.waitFor({ state: "detached" });
  assert.equal(await composer(A.page).inputValue(), "");
  assert.equal(scheduled.length, 1);
  assert.equal(scheduled[0].body, "dans une heure");
  assert.equal(scheduled[0].sendAt, fieldSeconds(initial));

  // Listed under "Programmés"; cancelling the only one leaves none.
  const library = dialog(A.page, fr("library.title"));
  const openScheduled = async () => {
    await A.page.locator(".tab-library").click();
    await library.getByRole("tab", { name: fr("library.scheduled") }).click();
    await library.getByText(fr("schedule.hint")).waitFor();
  };
  await openScheduled();
  const entry = library.locator(".scheduled-row", { hasText: "dans une heure" });
  await entry.waitFor();
  assert.equal(await entry.locator(".entry-title").textContent(), B.username);
  await shot(A.page, "library-scheduled");
  await entry.getByRole("button", { name: fr("chat.delete") }).click();
  await library.getByText(fr("library.scheduledEmpty")).waitFor();
  await library.getByRole("button", { name: fr("chat.close") }).click();

  // Two minutes ahead: once the host's clock passes it, B has it and the list lets it go.
  await openSchedule("dans deux minutes");
  await field.fill(await fieldAt(A.page, 120));
  await schedule.getByRole("button", { name: fr("schedule.confirm") }).click();
  await schedule.waitFor({ state: "detached" });
  await openScheduled();
  await library.locator(".scheduled-row", { hasText: "dans deux minutes" }).waitFor();
  const moved = await fetch(`${A.host.origin}/_host/clock?advance=180`, { method: "POST" });
  assert.equal(moved.status, 200);
  assert.deepEqual(await moved.json(), { offset: 180 });
  await message(B.page, "dans deux minutes").waitFor({ timeout: 30_000 });
  await library.getByText(fr("library.scheduledEmpty")).waitFor({ timeout: 20_000 });
  await library.getByRole("button", { name: fr("chat.close") }).click();

  // Under 30 s ahead: the core's refusal, in the dialog.
  await openSchedule("trop tôt");
  await field.fill(await fieldAt(A.page, 0));
  await schedule.getByRole("button", { name: fr("schedule.confirm") }).click();
  await schedule.getByRole("alert").filter({ hasText: "Choisis une date à venir." }).waitFor();
  assert.equal(await composer(A.page).inputValue(), "trop tôt");
  await schedule.getByRole("button", { name: fr("chat.cancel") }).click();
  await A.finish("schedule-a", { allowedErrors: [/400|422/] });
  await B.finish("schedule-b");
});

test("a conversation's style: its accent and background only there, typing and receipts off there, reset", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const { A, B } = await pair(t, browser, service, "style", "vue");
  const C = await user(t, browser, service, "tiers");
  await startWith(A.page, C.username);
  await send(A.page, "pour comparer");
  const accentOf = (page) => page.locator(".conversation").evaluate((e) => getComputedStyle(e).getPropertyValue("--c-accent-solid").trim());
  const wallpaperOf = (page) => page.locator(".conversation .messages").evaluate((e) => [e.dataset.wallpaper ?? null, getComputedStyle(e).backgroundImage]);
  const otherAccent = await accentOf(A.page);
  const otherWallpaper = await wallpaperOf(A.page);

  const changes = await recordCalls(A, "personal_change");
  await row(A.page, B.username).click();
  await A.page.locator(".conversation .head-title", { hasText: B.username }).waitFor();
  await headAction(A.page, fr("style.title"));
  const style = dialog(A.page, fr("style.title"));
  const colour = await style.locator(".color-choice input").nth(2).getAttribute("value");
  assert.notEqual(colour.toLowerCase(), otherAccent.toLowerCase());
  await style.locator(".color-choice input").nth(2).check();
  await style.getByRole("combobox", { name: fr("style.background") }).selectOption({ label: fr("style.backgrounds.dots") });
  await style.getByRole("combobox", { name: fr("privacySettings.typing") }).selectOption({ label: fr("style.off") });
  await style.getByRole("combobox", { name: fr("privacySettings.readReceipts") }).selectOption({ label: fr("style.off") });
  await style.getByRole("combobox", { name: fr("style.sound") }).selectOption({ label: fr("notifications.sounds.glass") });
  await shot(A.page, "style-dialog");
  await style.getByRole("button", { name: fr("groups.save"), exact: true }).click();
  await style.waitFor({ state: "detached" });
  const id = await A.page.locator(".conversation").getAttribute("data-conversation");
  assert.deepEqual(changes.at(-1), {
    change: { op: "style", conversation: id, style: { color: colour, background: "dots", sound: "glass", read_receipts: false, typing: false } },
  });
  await until("the accent here", async () => (await accentOf(A.page)).toLowerCase() === colour.toLowerCase());
  const [wallpaper, painted] = await wallpaperOf(A.page);
  assert.equal(wallpaper, "dots");
  assert.match(painted, /radial-gradient/);
  await shot(A.page, "style-applied");

  // Typing "Non" here: no signal, while the other conversation still sends them.
  const typing = await recordCalls(A, "send_typing");
  await composer(A.page).pressSequentially("rien ne part", { delay: 20 });
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(typing.length, 0);
  await composer(A.page).fill("");

  // Receipts "Non": B's message is read with receipt false, and B shows no "Lu".
  const reads = await recordCalls(A, "mark_read");
  await row(A.page, C.username).click();
  await A.page.locator(".conversation .head-title", { hasText: C.username }).waitFor();
  assert.equal((await accentOf(A.page)).toLowerCase(), otherAccent.toLowerCase());
  assert.deepEqual(await wallpaperOf(A.page), otherWallpaper);
  assert.doesNotMatch(otherWallpaper[1], /radial-gradient/);
  await composer(A.page).pressSequentially("ici oui", { delay: 20 });
  await until("a typing signal elsewhere", async () => typing.length > 0);
  await composer(A.page).fill("");
  await send(B.page, "lis-moi");
  await row(A.page, B.username).click();
  await message(A.page, "lis-moi").waitFor({ timeout: 20_000 });
  await until("read with receipt false", async () => reads.some((r) => r.id === id && r.receipt === false));
  assert.equal(reads.filter((r) => r.id === id && r.receipt !== false).length, 0);
  await new Promise((r) => setTimeout(r, 1_500));
  assert.equal(await message(B.page, "lis-moi").locator(".read").count(), 0);

  // Reset: the empty style.
  await headAction(A.page, fr("style.title"));
  await style.getByRole("button", { name: fr("style.reset") }).click();
  await style.waitFor({ state: "detached" });
  assert.deepEqual(changes.at(-1), { change: { op: "style", conversation: id, style: {} } });
  await until("the accent back", async () => (await accentOf(A.page)).toLowerCase() === otherAccent.toLowerCase());
  await A.finish("style-a");
  await B.finish("style-b");
  await C.finish("style-c");
});

// The bodies the service received on POST /v1/reports, in order, as sent.
async function reports(service) {
  const log = await (await fetch(`${service.url}/_test/requests`)).json();
  return log.filter((r) => r.method === "POST" && r.target === "/v1/reports").map((r) => r.body);
}

test("reports: a person without evidence, a private message only once ticked, blank details as null, markup as text", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const { A, B } = await pair(t, browser, service, "signale", "signalee");
  const report = dialog(A.page, fr("report.title"));
  const sendButton = report.getByRole("button", { name: fr("report.send") });

  // The person, from the peer panel: blank details as null, no evidence.
  await A.page.locator(".conversation-head .head-who").click();
  await A.page.locator(".peer-panel").getByRole("button", { name: fr("report.action") }).click();
  assert.equal(await report.getByRole("checkbox").count(), 0);
  assert.equal(await report.getByRole("radio", { name: fr("report.reasons.harassment") }).isChecked(), true);
  await report.getByRole("textbox").fill("   ");
  await sendButton.click();
  await report.getByText(fr("report.sent")).waitFor();
  await report.getByRole("button", { name: fr("chat.close") }).click();
  await A.page.locator(".peer-panel").getByRole("button", { name: fr("chat.close") }).click();
  // No details and no evidence: the body has neither key.
  assert.deepEqual(await reports(service), [`{"target":{"kind":"user","account_id":"${B.accountId}"},"reason":"harassment"}`]);

  // A private message: off until ticked, then its text (markup as text) goes with it.
  const text = "<img src=https://evil.example/r.png><b>menace</b>";
  await composer(B.page).fill(text);
  await composer(B.page).press("Enter");
  await message(A.page, text).waitFor({ timeout: 20_000 });
  await messageAction(A.page, text, fr("report.action"));
  await report.getByText(fr("report.attachRequired")).waitFor();
  assert.equal(await sendButton.isDisabled(), true);
  await report.getByRole("radio", { name: fr("report.reasons.spam") }).check();
  await report.getByRole("textbox").fill("  <i>depuis hier</i>  ");
  await report.getByRole("checkbox", { name: fr("report.attach") }).check();
  await report.locator(".report-quote", { hasText: exactly(text) }).waitFor();
  assert.equal(await report.locator(".report-quote img, .report-quote b").count(), 0);
  assert.equal(await sendButton.isDisabled(), false);
  await shot(A.page, "report-dialog");
  await sendButton.click();
  await report.getByText(fr("report.sent")).waitFor();
  assert.equal(
    (await reports(service)).at(-1),
    JSON.stringify({ target: { kind: "private_message", account_id: B.accountId }, reason: "spam", details: "<i>depuis hier</i>", evidence: text }),
  );
  await report.getByRole("button", { name: fr("chat.close") }).click();
  await A.finish("report-a");
  await B.finish("report-b");
});

test("polls: blank options left out, votes with their bars, withdrawing, multiple choice, ten options, markup as text", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const { A, B } = await pair(t, browser, service, "sonde", "votant");
  const created = await recordCalls(A, "create_poll");
  const votes = await recordCalls(B, "vote");
  const newPoll = dialog(A.page, fr("poll.new"));
  const create = async (question, options, multiple = false) => {
    await headAction(A.page, fr("poll.new"));
    await newPoll.getByLabel(fr("poll.question")).fill(question);
    for (let i = 2; i < options.length; i++) await newPoll.getByRole("button", { name: fr("poll.add") }).click();
    for (const [i, o] of options.entries()) await newPoll.getByLabel(fr("poll.option", { n: i + 1 }), { exact: true }).fill(o);
    if (multiple) await newPoll.getByRole("switch", { name: fr("poll.allowMultiple") }).check();
    await newPoll.getByRole("button", { name: fr("poll.send") }).click();
    await newPoll.waitFor({ state: "detached" });
  };
  const poll = (page, question) => message(page, question).locator(".poll");
  const option = (page, question, text) => poll(page, question).locator(".poll-option").filter({ has: page.locator(".poll-text", { hasText: exactly(text) }) });
  const foot = (page, question) => poll(page, question).locator(".poll-foot").textContent();

  await create("Quel jour ?", ["a", " ", "b"]);
  assert.deepEqual(created.at(-1).options, ["a", "b"]);
  assert.equal(created.at(-1).question, "Quel jour ?");
  await poll(B.page, "Quel jour ?").waitFor({ timeout: 20_000 });
  assert.deepEqual(await poll(B.page, "Quel jour ?").locator(".poll-text").allTextContents(), ["a", "b"]);

  // B's vote: "Votes : 1" on A with a full bar; B's click on its choice withdraws it.
  await option(B.page, "Quel jour ?", "a").click();
  await until("B's vote on A", async () => (await foot(A.page, "Quel jour ?")) === fr("poll.votes", { n: 1 }), 20_000);
  assert.equal(await option(A.page, "Quel jour ?", "a").locator(".poll-bar").getAttribute("data-width"), "100");
  assert.equal(await option(A.page, "Quel jour ?", "b").locator(".poll-bar").getAttribute("data-width"), "0");
  assert.equal(await option(A.page, "Quel jour ?", "a").locator(".poll-count").textContent(), "1");
  await until("B's tick", async () => (await option(B.page, "Quel jour ?", "a").getAttribute("aria-pressed")) === "true");
  await shot(A.page, "poll-a");
  await option(B.page, "Quel jour ?", "a").click();
  await until("withdrawn on A", async () => (await foot(A.page, "Quel jour ?")) === fr("poll.votes", { n: 0 }), 20_000);
  assert.deepEqual(votes.map((v) => v.choices), [[0], []]);

  // Several answers: added and removed one by one.
  await create("Lesquels ?", ["x", "y", "z"], true);
  await poll(B.page, "Lesquels ?").waitFor({ timeout: 20_000 });
  assert.equal(await foot(B.page, "Lesquels ?"), `${fr("poll.votes", { n: 0 })} · ${fr("poll.multiple")}`);
  for (const o of ["x", "z"]) {
    await option(B.page, "Lesquels ?", o).click();
    await until(`B's ${o}`, async () => (await option(B.page, "Lesquels ?", o).getAttribute("aria-pressed")) === "true");
  }
  await option(B.page, "Lesquels ?", "x").click();
  await until("x withdrawn", async () => (await option(B.page, "Lesquels ?", "x").getAttribute("aria-pressed")) === "false");
  assert.deepEqual(votes.slice(2).map((v) => v.choices), [[0], [0, 2], [2]]);
  await until("A's counts", async () => (await poll(A.page, "Lesquels ?").locator(".poll-count").allTextContents()).join() === "0,0,1", 20_000);
  assert.equal(await option(A.page, "Lesquels ?", "z").locator(".poll-bar").getAttribute("data-width"), "100");
  await shot(B.page, "poll-b");

  // The tenth option hides "Ajouter un choix"; fewer than two non-blank keep it from sending.
  await headAction(A.page, fr("poll.new"));
  await newPoll.getByLabel(fr("poll.question")).fill("Dix ?");
  await newPoll.getByLabel(fr("poll.option", { n: 1 }), { exact: true }).fill("seul");
  assert.equal(await newPoll.getByRole("button", { name: fr("poll.send") }).isDisabled(), true);
  for (let i = 0; i < 8; i++) await newPoll.getByRole("button", { name: fr("poll.add") }).click();
  assert.equal(await newPoll.getByLabel(fr("poll.option", { n: 10 }), { exact: true }).count(), 1);
  assert.equal(await newPoll.getByRole("button", { name: fr("poll.add") }).count(), 0);
  await shot(A.page, "poll-new");
  await newPoll.getByRole("button", { name: fr("chat.cancel") }).click();

  // Markup stays text.
  await create("<img src=https://evil.example/p.png>?", ["<b>gras</b>", "<script>console.error('xss')</script>"]);
  await poll(B.page, "<img src=https://evil.example/p.png>?").waitFor({ timeout: 20_000 });
  assert.equal(await B.page.locator(".message .body img, .poll img, .poll b, .poll script").count(), 0);
  await A.finish("poll-a-end");
  await B.finish("poll-b-end");
});

test("the picker: an emoji replaces the selection, a drawn sticker reaches B, an unknown one is its fallback, none while editing", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const { A, B } = await pair(t, browser, service, "emoji", "colle");
  const picker = A.page.getByRole("dialog", { name: fr("picker.title") });
  const openPicker = () => A.page.locator(".composer .emoji-open").click();

  // The selection "toi" becomes 🙂.
  await composer(A.page).fill("Bonjour toi !");
  await composer(A.page).evaluate((e) => e.setSelectionRange(8, 11));
  await openPicker();
  for (const section of ["picker.faces", "picker.gestures", "picker.nature", "picker.things"]) await picker.getByRole("heading", { name: fr(section) }).waitFor();
  await shot(A.page, "picker-emoji");
  await picker.getByRole("button", { name: "🙂", exact: true }).click();
  assert.equal(await composer(A.page).inputValue(), "Bonjour 🙂 !");
  await A.page.keyboard.press("Escape");
  await picker.waitFor({ state: "detached" });
  await composer(A.page).fill("");

  // "lock-party" reaches B drawn, named 🥳, as a reply.
  await openPicker();
  await picker.getByRole("tab", { name: fr("picker.stickers") }).click();
  assert.equal(await picker.locator("svg.sticker").count(), 18);
  await shot(A.page, "picker-stickers");
  const stickers = await recordCalls(A, "send_sticker");
  await picker.getByRole("button", { name: "🥳" }).click();
  const drawn = B.page.locator('.message svg.sticker[data-sticker="lock-party"]');
  await drawn.waitFor({ timeout: 20_000 });
  assert.equal(await drawn.getAttribute("aria-label"), "🥳");
  assert.equal(await drawn.getAttribute("width"), "68");
  assert.deepEqual(stickers, [{ id: await A.page.locator(".conversation").getAttribute("data-conversation"), sticker: "lock-party", fallback: "🥳", replyTo: null }]);

  // An id outside the table: its fallback as text.
  const id = await A.page.locator(".conversation").getAttribute("data-conversation");
  assert.equal((await invoke(A.page, "send_sticker", { id, sticker: "lock-unknown", fallback: "🦄", replyTo: null })).ok, true);
  await B.page.locator(".message .sticker-fallback", { hasText: exactly("🦄") }).waitFor({ timeout: 20_000 });
  assert.equal(await B.page.locator('.message svg[data-sticker="lock-unknown"]').count(), 0);
  await shot(B.page, "picker-stickers-b");

  // A sticker answers the message being replied to.
  const first = message(A.page, "Bonjour " + B.username);
  const firstId = await first.getAttribute("data-message");
  await first.hover();
  await first.getByRole("button", { name: fr("chat.reply") }).click();
  await openPicker();
  await picker.getByRole("tab", { name: fr("picker.stickers") }).click();
  await picker.getByRole("button", { name: "👋" }).click();
  await until("the reply's sticker", async () => stickers.length === 3); // the second: the unknown id's
  assert.equal(stickers[2].sticker, "lock-hello");
  assert.equal(stickers[2].replyTo, firstId);
  await B.page.locator('.message svg.sticker[data-sticker="lock-hello"]').waitFor({ timeout: 20_000 });

  // "Autres réactions": emojis only; the chosen one is a reaction.
  const m = message(B.page, "Bonjour " + B.username);
  await m.hover();
  await m.getByRole("button", { name: fr("chat.moreReactions") }).click();
  const reactions = B.page.getByRole("dialog", { name: fr("picker.title") });
  assert.equal(await reactions.getByRole("tab").count(), 0);
  await reactions.getByRole("button", { name: "🎉", exact: true }).click();
  await message(A.page, "Bonjour " + B.username).locator(".reaction", { hasText: "🎉" }).waitFor({ timeout: 20_000 });

  // Editing: no stickers.
  await send(A.page, "à modifier");
  await messageAction(A.page, "à modifier", fr("chat.edit"));
  await openPicker();
  await picker.waitFor();
  assert.equal(await picker.getByRole("tab", { name: fr("picker.stickers") }).count(), 0);
  assert.equal(await picker.locator("svg.sticker").count(), 0);
  await A.finish("picker-a");
  await B.finish("picker-b");
});
