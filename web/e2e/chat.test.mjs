// Conversations in the window through UI hosts A, B and C against one test service, in headless
// Chromium: the side bar, the conversation view and its composer, as a user works them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { closeSync, ftruncateSync, openSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { chromiumPath, invoke, launchBrowser, openPage, registerThroughPage, required, startHost, startService, tempDir, until } from "./harness.mjs";
import { fr, french } from "./texts.mjs";

const PASSWORD = "un mot de passe de conversation";


const shot = (page, name) => page.screenshot({ path: join(required("QV_SCREENSHOT_DIR"), `${name}.png`) });

// A signed-in user on a host of their own.
async function user(t, browser, service, name, extra = []) {
  const host = await startHost(t, service.url, extra, french);
  const opened = await openPage(t, browser, host.origin);
  const { page } = opened;
  const username = name + process.pid;
  const accountId = await registerThroughPage(page, host.origin, username, PASSWORD);
  return { ...opened, host, username, accountId };
}

const row = (page, text) => page.locator(".conversation-list .row", { hasText: text });
const composer = (page) => page.locator(".composer textarea");
const exactly = (text) => new RegExp("^" + text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "$");
// The last message whose own text (not a quote of it) is `text`.
const message = (page, text) => page.locator(".message").filter({ has: page.locator(".body", { hasText: exactly(text) }) }).last();

async function startWith(page, username) {
  await page.getByRole("button", { name: fr("chat.newConversation") }).click();
  await page.getByPlaceholder(fr("chat.newPlaceholder")).fill(username);
  await page.getByRole("button", { name: fr("chat.start") }).click();
  await page.locator(".conversation .head-title", { hasText: username }).waitFor();
}

async function send(page, text) {
  await composer(page).fill(text);
  await composer(page).press("Enter");
  await message(page, text).waitFor().catch(async (e) => {
    await shot(page, "chat-send-failed");
    throw e;
  });
}

async function messageAction(page, text, label) {
  const m = message(page, text);
  await m.hover();
  await m.getByRole("button", { name: fr("chat.more") }).click();
  await page.getByRole("menuitem", { name: label }).click();
}

async function pair(t, browser, service, a = "alice", b = "bruno") {
  const A = await user(t, browser, service, a);
  const B = await user(t, browser, service, b);
  await startWith(A.page, B.username);
  await send(A.page, "Bonjour " + B.username);
  await B.page.locator(".requests", { hasText: fr("chat.requests") }).waitFor({ timeout: 20_000 });
  await row(B.page, A.username).click();
  await B.page.getByRole("button", { name: fr("chat.accept") }).click();
  await B.page.locator(".composer textarea").waitFor();
  return { A, B };
}

test("a conversation between A and B: request, reply, edit, reaction, pin, delete and read", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const { A, B } = await pair(t, browser, service);
  const first = "Bonjour " + B.username;
  await message(B.page, first).waitFor();
  assert.equal(await B.page.locator(".requests").count(), 0, "an accepted request leaves the requests");

  // B answers with a quote.
  const m = message(B.page, first);
  await m.hover();
  await m.getByRole("button", { name: fr("chat.reply") }).click();
  await send(B.page, "Salut, bien reçu");
  const answer = message(A.page, "Salut, bien reçu");
  await answer.waitFor({ timeout: 20_000 });
  assert.match(await answer.locator(".quote").textContent(), new RegExp(first));

  // A edits: B sees "modifié".
  await messageAction(A.page, first, fr("chat.edit"));
  assert.equal(await composer(A.page).inputValue(), first);
  await composer(A.page).fill(first + " !");
  await composer(A.page).press("Enter");
  await message(B.page, first + " !").locator(".edited").waitFor({ timeout: 20_000 });

  // B reacts 👍: pressed on B, shown on A.
  const onB = message(B.page, first + " !");
  await onB.hover();
  await onB.getByRole("button", { name: `${fr("chat.react")} 👍` }).click();
  await until("B's reaction pressed", async () => (await onB.locator('.reaction[aria-pressed="true"]').count()) === 1);
  await message(A.page, first + " !").locator(".reaction", { hasText: "👍" }).waitFor({ timeout: 20_000 });
  assert.equal(await message(A.page, first + " !").locator(".reaction").getAttribute("aria-pressed"), "false");

  // A pins: the bar; then deletes: "Message supprimé" on both.
  await messageAction(A.page, first + " !", fr("chat.pin"));
  await A.page.locator(".pinned-bar", { hasText: first + " !" }).waitFor();
  await shot(A.page, "chat-conversation");
  await messageAction(A.page, first + " !", fr("chat.delete"));
  for (const page of [A.page, B.page]) await page.locator(".message .body", { hasText: fr("chat.deleted") }).first().waitFor({ timeout: 20_000 });

  // B has it open: A's last message reads "Lu".
  await send(A.page, "Tu lis ?");
  await message(B.page, "Tu lis ?").waitFor({ timeout: 20_000 });
  await message(A.page, "Tu lis ?").locator(".read", { hasText: fr("chat.read") }).waitFor({ timeout: 20_000 });
  await shot(B.page, "chat-list");
  await A.finish("chat-flow-a");
  await B.finish("chat-flow-b");
});

test("typing: the indicator lapses after 6,000 ms; 10 s of typing send three signals", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const { A, B } = await pair(t, browser, service, "tapeur", "lecteur");
  const calls = [];
  await A.context.route(A.host.origin + "/ipc/send_typing", async (route) => {
    calls.push(route.request().postDataJSON());
    await route.continue();
  });
  // With typing indicators off, typing sends nothing.
  const indicators = (on) =>
    A.page.evaluate((on) => localStorage.setItem("quorvelle.preferences.v1", JSON.stringify({ privacy: { typingIndicators: on } })), on);
  await indicators(false);
  await A.page.reload();
  await row(A.page, B.username).click();
  await composer(A.page).pressSequentially("rien ne part", { delay: 20 });
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(calls.length, 0);
  await composer(A.page).fill("");
  await indicators(true);
  await A.page.reload();
  await row(A.page, B.username).click();
  await A.page.clock.install();
  await B.page.clock.install();
  await B.page.clock.pauseAt(Date.now() + 60_000);
  await A.page.clock.pauseAt(Date.now() + 60_000);
  await composer(A.page).focus();
  for (let ms = 0; ms < 10_000; ms += 500) {
    await A.page.keyboard.type("a");
    await A.page.clock.runFor(500);
  }
  await until("three typing signals", async () => calls.length >= 3);
  assert.equal(calls.length, 3);
  await B.page.locator(".head-status", { hasText: fr("chat.typing") }).waitFor({ timeout: 20_000 });
  // The last signal restarted B's 6,000 ms.
  await B.page.clock.runFor(5_900);
  assert.equal(await B.page.locator(".head-status", { hasText: fr("chat.typing") }).count(), 1);
  assert.equal(await row(B.page, A.username).locator(".row-second", { hasText: fr("chat.typing") }).count(), 1);
  await B.page.clock.runFor(200);
  await until("the indicator gone", async () => (await B.page.locator(".head-status", { hasText: fr("chat.typing") }).count()) === 0);
  await A.finish("chat-typing-a");
  await B.finish("chat-typing-b");
});

test("drafts return after leaving, after a restart, and are not shown in another conversation", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const { A, B } = await pair(t, browser, service, "brouillon", "autre");
  const C = await user(t, browser, service, "troisieme");
  await startWith(A.page, C.username);
  await send(A.page, "Bonjour C");
  await row(A.page, B.username).click();
  await composer(A.page).fill("pas fini");
  await row(A.page, C.username).click();
  await row(A.page, B.username).locator(".row-second", { hasText: `${fr("chat.draft")} pas fini` }).waitFor();
  await row(A.page, B.username).click();
  await until("the draft back", async () => (await composer(A.page).inputValue()) === "pas fini");

  // Editing while leaving stores "".
  await messageAction(A.page, "Bonjour " + B.username, fr("chat.edit"));
  await row(A.page, C.username).click();
  await until("no draft", async () => (await row(A.page, B.username).locator(".row-second", { hasText: fr("chat.draft") }).count()) === 0);

  // Held page: switching to C shows neither B's messages nor its draft.
  await row(A.page, B.username).click();
  await composer(A.page).fill("garde-moi");
  await row(A.page, C.username).click();
  let release;
  const held = new Promise((r) => (release = r));
  await A.context.route(A.host.origin + "/ipc/conversation_messages", async (route) => {
    const body = route.request().postDataJSON();
    if (body?.id && (await held.then(() => true))) await route.continue();
  });
  await row(A.page, B.username).click();
  await row(A.page, C.username).click();
  release();
  await message(A.page, "Bonjour C").waitFor();
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await A.page.locator(".message", { hasText: "Bonjour " + B.username }).count(), 0);
  assert.notEqual(await composer(A.page).inputValue(), "garde-moi");
  await A.context.unroute(A.host.origin + "/ipc/conversation_messages");

  // A restart keeps it.
  await A.page.reload();
  await A.page.locator('[data-screen="frame"]').waitFor({ timeout: 20_000 });
  await row(A.page, B.username).locator(".row-second", { hasText: `${fr("chat.draft")} garde-moi` }).waitFor({ timeout: 20_000 });

  // Ctrl+L keeps the open draft: draft_set goes out before lock_now.
  const words = (await invoke(A.page, "recovery_phrase")).value;
  assert.equal((await invoke(A.page, "confirm_backup", { answers: [0, 1, 2].map((index) => ({ index, word: words[index] })) })).ok, true);
  assert.equal((await invoke(A.page, "lock_enable", { code: "un code pour le brouillon", autoMinutes: 0 })).ok, true);
  await A.page.reload();
  await A.page.locator('[data-screen="frame"]').waitFor({ timeout: 20_000 });
  const order = [];
  for (const command of ["draft_set", "lock_now"])
    await A.context.route(A.host.origin + "/ipc/" + command, async (route) => {
      order.push(command);
      await route.continue();
    });
  await row(A.page, B.username).click();
  await until("the draft in the composer", async () => (await composer(A.page).inputValue()) === "garde-moi");
  await composer(A.page).fill("avant le verrou");
  await A.page.keyboard.press("Control+l");
  await A.page.locator('[data-screen="lock"]').waitFor({ timeout: 20_000 });
  await until("lock_now sent", async () => order.includes("lock_now"));
  assert.equal(order[0], "draft_set", JSON.stringify(order));
  await A.page.locator('input[name="lock-code"]').fill("un code pour le brouillon");
  await A.page.locator('input[name="lock-code"]').press("Enter");
  await A.page.locator('[data-screen="frame"]').waitFor({ timeout: 20_000 });
  await row(A.page, B.username).click();
  await until("the draft after unlocking", async () => (await composer(A.page).inputValue()) === "avant le verrou");
  await A.finish("chat-drafts-a");
  await B.finish("chat-drafts-b");
  await C.finish("chat-drafts-c");
});

function png(width, height) {
  // A plain PNG made by Chromium's canvas is larger than needed here; the test draws it in the page.
  return { width, height };
}

test("files: ten of eleven, one caption, the size limit, thumbnails, a lost blob and a retry", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const { A, B } = await pair(t, browser, service, "fichiers", "recoit");
  const dir = tempDir(t, "qv-chat-files-");
  const files = [];
  for (let i = 1; i <= 11; i++) {
    const path = join(dir, `note-${String(i).padStart(2, "0")}.txt`);
    writeFileSync(path, `fichier ${i}\n`);
    files.push(path);
  }
  const chooser = A.page.locator('.composer input[type="file"]');
  await chooser.setInputFiles(files);
  await until("ten pending", async () => (await A.page.locator(".pending-file").count()) === 10);
  await composer(A.page).fill("la légende");
  await shot(A.page, "chat-pending");
  await composer(A.page).press("Enter");
  await until("all sent", async () => (await A.page.locator(".pending-file").count()) === 0, 60_000);
  await until("ten files on B", async () => (await B.page.locator(".message .att-file").count()) === 10, 30_000);
  assert.equal(await B.page.locator(".message .body", { hasText: "la légende" }).count(), 1);

  // 104,857,600 bytes pass, one more does not.
  const big = join(dir, "gros.bin");
  const fd = openSync(big, "w");
  ftruncateSync(fd, 104_857_600);
  closeSync(fd);
  await chooser.setInputFiles(big);
  await A.page.locator(".pending-file", { hasText: "gros.bin" }).waitFor();
  await A.page.locator(".pending-file").getByRole("button", { name: fr("media.remove") }).click();
  const fd2 = openSync(big, "r+");
  ftruncateSync(fd2, 104_857_601);
  closeSync(fd2);
  await chooser.setInputFiles(big);
  await A.page.locator(".view-error", { hasText: fr("media.tooLarge", { size: "100 Mo" }) }).waitFor();
  assert.equal(await A.page.locator(".pending-file").count(), 0);

  // Mend: the second of three uploads fails; a retry sends the rest, one caption in all.
  let uploads = 0;
  await A.context.route(A.host.origin + "/ipc/send_attachment", async (route) => {
    uploads++;
    if (uploads === 2) await route.fulfill({ status: 503, contentType: "application/json", body: JSON.stringify({ error: "Service indisponible" }) });
    else await route.continue();
  });
  await chooser.setInputFiles(files.slice(0, 3));
  await until("three pending", async () => (await A.page.locator(".pending-file").count()) === 3);
  await composer(A.page).fill("trois fichiers");
  await composer(A.page).press("Enter");
  await A.page.locator(".view-error").waitFor();
  assert.equal(await A.page.locator(".pending-file").count(), 2);
  assert.equal(await composer(A.page).inputValue(), "");
  await A.page.getByRole("button", { name: fr("chat.send") }).click();
  await until("retry done", async () => (await A.page.locator(".pending-file").count()) === 0, 30_000);
  await until("thirteen files on B", async () => (await B.page.locator(".message .att-file").count()) === 13, 30_000);
  assert.equal(await B.page.locator(".message .body", { hasText: "trois fichiers" }).count(), 1);
  await A.context.unroute(A.host.origin + "/ipc/send_attachment");

  // A 5,000 × 3,000 PNG arrives 4,096 × 2,458; while B's bytes are held, the blurred thumbnail.
  const picture = await A.page.evaluate(async ({ width, height }) => {
    const canvas = new OffscreenCanvas(width, height);
    const g = canvas.getContext("2d");
    g.fillStyle = "#3a7";
    g.fillRect(0, 0, width, height);
    const blob = await canvas.convertToBlob({ type: "image/png" });
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  }, png(5000, 3000));
  let releaseBytes;
  const bytesHeld = new Promise((r) => (releaseBytes = r));
  await B.context.route(B.host.origin + "/ipc/attachment_bytes", async (route) => {
    await bytesHeld;
    await route.continue();
  });
  await chooser.setInputFiles({ name: "grand.png", mimeType: "image/png", buffer: Buffer.from(picture) });
  await A.page.locator(".pending-file", { hasText: "grand.png" }).waitFor({ timeout: 30_000 });
  await composer(A.page).press("Enter");
  const image = B.page.locator(".message .att-image").last();
  await image.locator(".att-thumb").waitFor({ timeout: 30_000 });
  const ratio = await image.evaluate((e) => getComputedStyle(e).aspectRatio);
  assert.match(ratio, /4096 \/ 2458/);
  releaseBytes();
  await image.locator("img:not(.att-thumb)").waitFor({ timeout: 20_000 });
  await image.click();
  await B.page.locator(".viewer").waitFor();
  await shot(B.page, "chat-viewer");
  await B.page.keyboard.press("Escape");
  await B.context.unroute(B.host.origin + "/ipc/attachment_bytes");

  // A blob gone: the text on view and on save.
  await B.context.route(B.host.origin + "/ipc/attachment_bytes", (route) =>
    route.fulfill({ status: 200, headers: { "X-Quorvelle-Reply": "bytes", "Content-Type": "application/octet-stream" }, body: Buffer.alloc(0) }),
  );
  const small = await A.page.evaluate(async () => {
    const canvas = new OffscreenCanvas(8, 8);
    canvas.getContext("2d").fillRect(0, 0, 8, 8);
    return Array.from(new Uint8Array(await (await canvas.convertToBlob({ type: "image/png" })).arrayBuffer()));
  });
  await chooser.setInputFiles({ name: "perdu.png", mimeType: "image/png", buffer: Buffer.from(small) });
  await A.page.locator(".pending-file", { hasText: "perdu.png" }).waitFor();
  await composer(A.page).press("Enter");
  await B.page.locator(".message .att-gone", { hasText: fr("media.failed") }).waitFor({ timeout: 30_000 });
  await B.context.route(B.host.origin + "/ipc/save_attachment", (route) =>
    route.fulfill({ status: 404, contentType: "application/json", body: JSON.stringify({ error: "Fichier indisponible" }) }),
  );
  await B.page.locator(".message .att-file").first().getByRole("button", { name: fr("media.download") }).click();
  await B.page.locator(".att-note", { hasText: fr("media.failed") }).first().waitFor();
  await A.finish("chat-files-a", { allowedErrors: [/503/] });
  await B.finish("chat-files-b", { allowedErrors: [/404/] });
});

test("the list: archives, folders, search, nickname, export, safety number, block, and markup as text", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const { A, B } = await pair(t, browser, service, "liste", "pair");
  const markup = `<img src=x onerror="console.error('xss')"><script>console.error('xss')</script><b>gras</b>`;
  await composer(B.page).fill(markup);
  await composer(B.page).press("Enter");
  await A.page.locator(".message .body", { hasText: "<b>gras</b>" }).waitFor({ timeout: 20_000 });
  assert.equal(await A.page.locator(".message b, .message script, .message img[src='x']").count(), 0);

  // Search: one character searches nothing; with "Photos" it does; a hit jumps.
  let searchCalls = 0;
  await A.context.route(A.host.origin + "/ipc/search_messages", async (route) => {
    searchCalls++;
    await route.continue();
  });
  await A.page.getByPlaceholder(fr("chat.search")).fill("g");
  await new Promise((r) => setTimeout(r, 600));
  assert.equal(searchCalls, 0);
  await A.page.getByRole("button", { name: fr("search.filters") }).click();
  await A.page.locator(".search-filters select").nth(2).selectOption({ label: fr("library.images") });
  await until("a search with a kind", async () => searchCalls === 1);
  await A.page.locator(".search-filters select").nth(2).selectOption({ label: fr("search.anyKind") });
  await A.page.getByPlaceholder(fr("chat.search")).fill("Bonjour");
  await A.page.locator(".search-results .hit", { hasText: "Bonjour" }).waitFor();
  await shot(A.page, "chat-search");
  await A.page.locator(".search-results .hit").first().click();
  await A.page.locator(".message.found").waitFor();

  // Pinned and archived: only under "Archives".
  await row(A.page, B.username).click({ button: "right" });
  await A.page.getByRole("menuitem", { name: fr("chat.pin") }).click();
  await row(A.page, B.username).locator('[aria-label="' + fr("chat.pinned") + '"]').waitFor();
  await row(A.page, B.username).click({ button: "right" });
  await A.page.getByRole("menuitem", { name: fr("folders.archive") }).click();
  await A.page.getByRole("tab", { name: fr("folders.archived") }).waitFor();
  assert.equal(await row(A.page, B.username).count(), 0);
  await A.page.getByRole("tab", { name: fr("folders.archived") }).click();
  await row(A.page, B.username).waitFor();

  // Nickname renames row and header.
  await row(A.page, B.username).click();
  await A.page.locator(".head-who").click();
  await A.page.getByRole("button", { name: fr("contacts.add") }).click();
  await A.page.getByLabel(fr("contacts.nickname")).fill("Mon pote");
  await A.page.locator(".contact-form").getByRole("button", { name: fr("groups.save"), exact: true }).click();
  await A.page.locator(".head-title", { hasText: "Mon pote" }).waitFor();
  await row(A.page, "Mon pote").waitFor();
  await shot(A.page, "chat-peer-panel");
  await A.page.locator(".peer-panel").getByRole("button", { name: fr("chat.close") }).click();

  // Safety numbers match.
  const safety = async (page) => {
    await page.locator(".head-more").click();
    await page.getByRole("menuitem", { name: fr("chat.safety") }).click();
    await page.locator(".safety-group").first().waitFor();
    const text = await page.locator(".safety-number").textContent();
    await page.getByRole("dialog").getByRole("button", { name: fr("chat.close") }).click();
    return text;
  };
  assert.equal(await safety(A.page), await safety(B.page));

  // Export shows its path.
  await A.page.locator(".head-more").click();
  await A.page.getByRole("menuitem", { name: fr("chat.export") }).click();
  await A.page.getByRole("button", { name: fr("chat.exportButton") }).click();
  await A.page.locator(".export-path", { hasText: fr("media.saved") }).waitFor();
  // The file names the authors by the map the dialog gave.
  const path = (await A.page.locator(".export-path").textContent()).slice(fr("media.saved").length).trim();
  const text = readFileSync(path, "utf8");
  assert.ok(text.includes(B.username) && text.includes(A.username), text.slice(0, 400));
  await A.page.getByRole("dialog").getByRole("button", { name: fr("chat.close") }).click();

  // A markup file name stays text.
  const dir = tempDir(t, "qv-chat-names-");
  const odd = join(dir, "<img src=x onerror=alert(1)>.txt");
  writeFileSync(odd, "x");
  await B.page.locator('.composer input[type="file"]').setInputFiles(odd);
  await B.page.locator(".pending-file").waitFor();
  await composer(B.page).press("Enter");
  await A.page.locator(".att-name", { hasText: "onerror=alert(1).txt" }).waitFor({ timeout: 20_000 }).catch(async (e) => {
    await shot(B.page, "chat-odd-b");
    await shot(A.page, "chat-odd-a");
    throw e;
  });
  assert.equal(await A.page.locator(".message img[src='x']").count(), 0);

  // Folders: at the limit, the dialog says only that.
  for (let i = 0; i < 30; i++) assert.equal((await invoke(A.page, "personal_change", { change: { op: "save_folder", id: null, name: `D${i}`, conversations: [] } })).ok, true);
  await A.page.reload();
  await A.page.locator('[data-screen="frame"]').waitFor({ timeout: 20_000 });
  await A.page.getByRole("tab", { name: "D29" }).waitFor();
  await A.page.getByRole("button", { name: fr("folders.new"), exact: true }).click();
  const limit = A.page.getByRole("dialog");
  await limit.getByText(fr("folders.limit", { n: 30 })).waitFor();
  assert.equal(await limit.locator("input").count(), 0);
  await limit.getByRole("button", { name: fr("chat.close") }).click();
  await A.page.getByRole("tab", { name: fr("folders.archived") }).click();
  await row(A.page, "Mon pote").click();

  // "Bloquer" closes the conversation.
  await A.page.locator(".head-who").click();
  await A.page.locator(".peer-panel").getByRole("button", { name: fr("contacts.block") }).click();
  await A.page.locator(".block-view").getByRole("button", { name: fr("contacts.block") }).click();
  await until("the conversation closed", async () => (await A.page.locator(".conversation").count()) === 0);
  await A.finish("chat-list-a");
  await B.finish("chat-list-b");
});

// Chromium with its fake microphone (a tone), the permission granted or not.
async function microphoneBrowser(t, granted) {
  const args = ["--use-fake-device-for-media-stream", "--disable-background-networking", "--no-first-run", "--disable-dev-shm-usage"];
  if (granted) args.push("--use-fake-ui-for-media-stream");
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args });
  t.after(() => browser.close());
  return browser;
}

test("voice messages: two seconds reach B with their waveform, 400 ms send nothing, a refusal is shown", async (t) => {
  const service = await startService(t);
  const browser = await microphoneBrowser(t, true);
  const { A, B } = await pair(t, browser, service, "vocal", "oreille");
  let uploads = 0;
  await A.context.route(A.host.origin + "/ipc/send_attachment", async (route) => {
    uploads++;
    await route.continue();
  });
  const record = () => A.page.getByRole("button", { name: fr("media.record") }).click();
  await record();
  await A.page.locator(".recording", { hasText: fr("media.recording") }).waitFor();
  await new Promise((r) => setTimeout(r, 2_000));
  await A.page.getByRole("button", { name: fr("media.sendVoice") }).click();
  const voice = B.page.locator(".message .att-voice").last();
  await voice.waitFor({ timeout: 30_000 });
  assert.equal(await voice.getAttribute("data-bars"), "64");
  assert.equal(uploads, 1);

  await record();
  await A.page.locator(".recording").waitFor();
  await A.page.getByRole("button", { name: fr("media.sendVoice") }).click();
  await A.page.getByRole("button", { name: fr("media.record") }).waitFor();
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(uploads, 1, "a recording under 500 ms is dropped");
  await A.finish("chat-voice-a");
  await B.finish("chat-voice-b");

  const refusing = await microphoneBrowser(t, false);
  const C = await user(t, refusing, service, "sansmicro");
  await startWith(C.page, B.username);
  await C.page.getByRole("button", { name: fr("media.record") }).click();
  await C.page.locator(".view-error", { hasText: fr("media.micDenied") }).waitFor();
  await C.finish("chat-voice-refused");
});

test("the default delay lands on a new conversation only", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const { A, B } = await pair(t, browser, service, "delai", "sansdelai");
  const C = await user(t, browser, service, "nouveau");
  await A.page.evaluate(() => localStorage.setItem("quorvelle.preferences.v1", JSON.stringify({ privacy: { defaultTimer: 3600 } })));
  await A.page.reload();
  await A.page.locator('[data-screen="frame"]').waitFor({ timeout: 20_000 });
  await startWith(A.page, C.username);
  await until("one hour on the new one", async () => (await A.page.locator(".head-delay select").inputValue()) === "3600");
  await startWith(A.page, B.username);
  await until("B's conversation open", async () => (await A.page.locator(".head-title").textContent()).includes(B.username));
  assert.equal(await A.page.locator(".head-delay select").inputValue(), "");
  await A.finish("chat-delay-a");
  await B.finish("chat-delay-b");
  await C.finish("chat-delay-c");
});
