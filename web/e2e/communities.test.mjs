// Communities in the window through UI hosts A (alpha), B (bravo) and C against one test service,
// in headless Chromium: the rail, explore, invitations, channels with their pages, mentions and
// reactions, private channels, rights, moderation and the settings.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { invoke, launchBrowser, openPage, registerThroughPage, required, startHost, startService, until } from "./harness.mjs";
import { fr, french } from "./texts.mjs";

const PASSWORD = "un mot de passe de communauté";
const MANAGE_ROLES = 128;

const ok = async (page, command, args) => {
  const r = await invoke(page, command, args);
  assert.equal(r.ok, true, `${command}: ${JSON.stringify(r)}`);
  return r.value;
};

const shot = (page, name) => page.screenshot({ path: join(required("QV_SCREENSHOT_DIR"), `${name}.png`) });
const exactly = (text) => new RegExp("^" + text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "$");

// A signed-in user on a host of their own, shown the explore view.
async function user(t, browser, service, username) {
  const host = await startHost(t, service.url, [], french);
  const opened = await openPage(t, browser, host.origin);
  const { page } = opened;
  const accountId = await registerThroughPage(page, host.origin, username, PASSWORD);
  await page.getByRole("button", { name: fr("plus.menu") }).click();
  await page.getByRole("menuitem", { name: fr("plus.communities") }).click();
  await page.locator(".community-rail").waitFor();
  return { ...opened, host, username, accountId };
}

const rail = (page, name) => page.locator(`.rail-community[title="${name}"]`);
const panel = (page) => page.locator(".community-panel");
const dialog = (page, title) => page.getByRole("dialog", { name: title });
const channelRow = (page, name) => page.locator(".channel-row", { hasText: name });
const composer = (page) => page.locator(".channel-composer textarea");
// The last message whose own body is `text`.
const message = (page, text) => page.locator(".channel-message").filter({ has: page.locator(".body", { hasText: exactly(text) }) }).last();

async function createCommunity(page, name, isPublic) {
  await page.getByRole("button", { name: fr("communities.createOrJoin") }).click();
  const d = dialog(page, fr("communities.createOrJoin"));
  await d.getByLabel(fr("communities.name"), { exact: true }).fill(name);
  if (isPublic) await d.getByLabel(fr("communities.public"), { exact: true }).check();
  await d.getByRole("button", { name: fr("communities.createButton") }).click();
  await page.locator(".community-panel > h2", { hasText: exactly(name) }).waitFor();
  return (await page.evaluate(() => document.querySelector(".rail-community[aria-current='true']")?.getAttribute("data-community"))) ?? "";
}

async function createChannel(page, name) {
  await page.getByRole("button", { name: fr("communities.newChannel") }).click();
  const d = dialog(page, fr("communities.newChannel"));
  await d.getByLabel(fr("communities.channelName")).fill(name);
  await d.getByRole("button", { name: fr("communities.createButton") }).click();
  await page.locator(".channel-view h2", { hasText: exactly(name) }).waitFor();
  return page.locator(".channel-view").getAttribute("data-channel");
}

async function post(page, text) {
  await composer(page).fill(text);
  await composer(page).press("Enter");
  await message(page, text).waitFor();
}

async function openCommunity(page, name) {
  await rail(page, name).click();
  await page.locator(".community-panel > h2", { hasText: exactly(name) }).waitFor();
}

async function settings(page) {
  await panel(page).getByRole("button", { name: fr("communities.settings") }).click();
  return dialog(page, fr("communities.settings"));
}

const serviceRequests = async (service, method, target) =>
  (await (await fetch(`${service.url}/_test/requests`)).json()).filter((r) => r.method === method && r.target === target);

test("a public community: create, explore, join, posts both ways, a reaction, mentions and pages", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const A = await user(t, browser, service, "alpha");
  const B = await user(t, browser, service, "bravo");

  const id = await createCommunity(A.page, "Club Lecture", true);
  assert.equal(await rail(A.page, "Club Lecture").locator(".community-initials").textContent(), "CL");
  const general = await createChannel(A.page, "général");
  await post(A.page, "Bienvenue au club");

  // B searches: one community_explore per pause, with the trimmed query.
  const explores = [];
  await B.context.route(B.host.origin + "/ipc/community_explore", async (route) => {
    explores.push(route.request().postDataJSON()?.query);
    await route.continue();
  });
  await B.page.getByRole("button", { name: fr("nav.communities"), exact: true }).click();
  await B.page.getByRole("searchbox", { name: fr("communities.search") }).pressSequentially("  Club ", { delay: 10 });
  const card = B.page.locator(".explore-card", { hasText: "Club Lecture" });
  await card.waitFor();
  await new Promise((r) => setTimeout(r, 600));
  assert.deepEqual(explores.filter((q) => q !== ""), ["Club"], JSON.stringify(explores));
  await shot(B.page, "communities-explore");
  await card.getByRole("button", { name: fr("communities.join") }).click();
  await B.page.locator(".community-panel > h2", { hasText: "Club Lecture" }).waitFor();
  await message(B.page, "Bienvenue au club").waitFor();

  // B's post reaches A through "community".
  await post(B.page, "Merci, bonjour à tous");
  await message(A.page, "Merci, bonjour à tous").waitFor({ timeout: 20_000 });

  // A 👍 by B counts on both, pressed for B only.
  const onB = message(B.page, "Bienvenue au club");
  await onB.hover();
  await onB.locator('.message-actions button[aria-label="👍"]').click();
  await onB.locator('.reactions button[aria-pressed="true"]', { hasText: "👍 1" }).waitFor();
  await message(A.page, "Bienvenue au club").locator('.reactions button[aria-pressed="false"]', { hasText: "👍 1" }).waitFor({ timeout: 20_000 });

  // B reports A's post: the channel message by its id, with no evidence; A's own posts offer no report.
  await onB.hover();
  await onB.locator('.message-actions button[data-action="report"]').click();
  const report = dialog(B.page, fr("report.title"));
  assert.equal(await report.getByRole("checkbox").count(), 0);
  await report.getByRole("button", { name: fr("report.send") }).click();
  await report.getByText(fr("report.sent")).waitFor();
  await report.getByRole("button", { name: fr("chat.close") }).click();
  const reported = await onB.getAttribute("data-message");
  assert.deepEqual(
    (await serviceRequests(service, "POST", "/v1/reports")).map((r) => r.body),
    [JSON.stringify({ target: { kind: "channel_message", message_id: reported }, reason: "harassment" })],
  );
  assert.equal(await message(A.page, "Bienvenue au club").locator('button[data-action="report"]').count(), 0);

  // Mentions: "@al" offers A; the choice writes "@alpha ".
  await composer(B.page).fill("");
  await composer(B.page).pressSequentially("coucou @al");
  const offer = B.page.locator(".mention-suggestions button", { hasText: "@alpha" });
  await offer.waitFor();
  await offer.click();
  assert.equal(await composer(B.page).inputValue(), "coucou @alpha ");
  await composer(B.page).pressSequentially("tu lis quoi ?");
  await composer(B.page).press("Enter");
  const mentioned = message(A.page, "coucou @alpha tu lis quoi ?");
  await mentioned.waitFor({ timeout: 20_000 });
  assert.equal(await mentioned.locator(".mention-chip").textContent(), "@alpha");
  assert.equal(await mentioned.getAttribute("data-highlight"), "true");
  // In capitals it is a mention too, its chip written with the member's name.
  await composer(B.page).fill("@ALPHA en capitales");
  await composer(B.page).press("Enter");
  await message(B.page, "@alpha en capitales").waitFor();
  await post(B.page, "@al trop court");
  await message(A.page, "@al trop court").waitFor({ timeout: 20_000 });
  assert.equal(await message(A.page, "@alpha en capitales").locator(".mention-chip").textContent(), "@alpha");
  assert.equal(await message(A.page, "@alpha en capitales").getAttribute("data-highlight"), "true");
  assert.equal(await message(A.page, "@al trop court").locator(".mention-chip").count(), 0);
  assert.equal(await message(A.page, "@al trop court").getAttribute("data-highlight"), null);
  await mentioned.scrollIntoViewIfNeeded();
  await shot(A.page, "communities-mention");

  // The members panel: both under "Membres", the owner crowned; a click on A mentions A.
  await B.page.getByRole("button", { name: fr("plus.members"), exact: true }).click();
  const members = B.page.locator(".members-panel");
  await members.locator("h4", { hasText: `${fr("plus.members")} — 2` }).waitFor();
  assert.equal(await members.locator(".member-row", { hasText: "alpha" }).getByLabel(fr("communities.owner")).count(), 1);
  await composer(B.page).fill("");
  await members.locator(".member-row", { hasText: "alpha" }).click();
  assert.equal(await composer(B.page).inputValue(), "@alpha ");
  await shot(B.page, "communities-members-panel");
  await composer(B.page).fill("");

  // Paging: 99 posts through A's bridge, the newest 50 first.
  const archives = await createChannel(A.page, "archives");
  for (let i = 1; i <= 99; i++) await ok(A.page, "channel_post", { channel: archives, body: `archive ${i}`, replyTo: null });
  await channelRow(A.page, "général").locator("button").first().click();
  await message(A.page, "Bienvenue au club").waitFor();
  await channelRow(A.page, "archives").locator("button").first().click();
  await message(A.page, "archive 99").waitFor();
  assert.equal(await A.page.locator(".channel-message").count(), 50);
  const older = A.page.getByRole("button", { name: fr("communities.loadMore") });
  await older.click();
  await message(A.page, "archive 1").waitFor();
  assert.equal(await A.page.locator(".channel-message").count(), 99);
  assert.equal(await older.count(), 0);
  assert.equal(await A.page.locator(".channel-message .body").first().textContent(), "archive 1");

  // A post arriving while A reads further up leaves the view where it is.
  const list = A.page.locator(".channel-messages");
  await list.evaluate((el) => (el.scrollTop = 200));
  await new Promise((r) => setTimeout(r, 200));
  const before = await list.evaluate((el) => el.scrollTop);
  await ok(B.page, "channel_post", { channel: archives, body: "archive 100", replyTo: null });
  await message(A.page, "archive 100").waitFor({ state: "attached", timeout: 20_000 });
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await list.evaluate((el) => el.scrollTop), before);
  assert.ok(general && id);
  await A.finish("communities-public-a");
  await B.finish("communities-public-b");
});

test("an invitation, rights by bits, a time-out, a read-only channel and the settings", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const A = await user(t, browser, service, "alpha");
  const B = await user(t, browser, service, "bravo");
  await A.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: A.host.origin });

  const id = await createCommunity(A.page, "Cercle Privé", false);
  await createChannel(A.page, "salon");
  await post(A.page, "Le mot de l'équipe");

  // The invitation: "Copier" gives "Copié" and the code on the clipboard.
  await panel(A.page).getByRole("button", { name: fr("communities.invite"), exact: true }).click();
  const invite = dialog(A.page, fr("communities.invite"));
  const code = (await invite.locator(".invite-code").textContent()) ?? "";
  assert.match(code, /^[A-Za-z0-9]{10}$/);
  await invite.getByRole("button", { name: fr("communities.copy") }).click();
  await invite.getByRole("button", { name: fr("communities.copied") }).waitFor();
  assert.equal(await A.page.evaluate(() => navigator.clipboard.readText()), code);
  await A.page.keyboard.press("Escape");

  // B: nine characters keep the button off; a pasted link previews, the second press joins.
  await B.page.getByRole("button", { name: fr("communities.createOrJoin") }).click();
  const join = dialog(B.page, fr("communities.createOrJoin"));
  const field = join.getByLabel(fr("communities.inviteCode"));
  const joinButton = join.locator("form", { hasText: fr("communities.joinWithInvite") }).getByRole("button", { name: fr("communities.join") });
  await field.fill(code.slice(0, 9));
  assert.equal(await joinButton.isDisabled(), true);
  await field.fill(`https://quorvelle.app/invite/${code}`);
  await joinButton.click();
  await join.locator(".invite-preview", { hasText: "Cercle Privé" }).waitFor();
  assert.match(await join.locator(".invite-preview").textContent(), new RegExp(`1 ${fr("communities.members")}`));
  await shot(B.page, "communities-invite-preview");
  await joinButton.click();
  await B.page.locator(".community-panel > h2", { hasText: "Cercle Privé" }).waitFor();
  await message(B.page, "Le mot de l'équipe").waitFor();

  // A plain member: none of the tools of the team; "Supprimer" on own posts only.
  await post(B.page, "Bonjour le cercle");
  for (const label of [fr("communities.newChannel"), fr("plus.channelOptions"), fr("communities.settings")])
    assert.equal(await panel(B.page).getByRole("button", { name: label }).count(), 0, label);
  const own = message(B.page, "Bonjour le cercle");
  await own.hover();
  assert.equal(await own.getByRole("button", { name: fr("plus.pin") }).count(), 0);
  assert.equal(await own.getByRole("button", { name: fr("chat.delete") }).count(), 1);
  const theirs = message(B.page, "Le mot de l'équipe");
  await theirs.hover();
  assert.equal(await theirs.getByRole("button", { name: fr("chat.delete") }).count(), 0);
  assert.equal(await theirs.getByRole("button", { name: fr("plus.pin") }).count(), 0);

  // A makes a role with "Gérer les rôles" alone (besides what a new role starts with) and gives it.
  let s = await settings(A.page);
  await s.getByRole("tab", { name: fr("communities.tabRoles") }).click();
  await s.getByRole("button", { name: fr("communities.newRole") }).click();
  await s.getByLabel(fr("communities.roleName")).fill("Gestion");
  for (const key of ["view", "send"]) await s.getByLabel(fr(`communities.perms.${key}`)).uncheck();
  await s.getByLabel(fr("communities.perms.roles")).check();
  await shot(A.page, "communities-role-editor");
  await s.getByRole("button", { name: fr("communities.save") }).click();
  await s.locator(".roles-tab li", { hasText: "Gestion" }).waitFor();
  await s.getByRole("tab", { name: fr("communities.tabMembers") }).click();
  const bravoRow = s.locator(`li[data-member="${B.accountId}"]`);
  await bravoRow.getByRole("button", { name: "Gestion" }).click();
  await bravoRow.locator('.role-chips button[aria-pressed="true"]', { hasText: "Gestion" }).waitFor();
  await shot(A.page, "communities-settings-members");

  // B, without reselecting: settings with "Rôles" and "Membres"; boxes of bits B lacks are off.
  await panel(B.page).getByRole("button", { name: fr("communities.settings") }).waitFor({ timeout: 20_000 });
  const sb = await settings(B.page);
  assert.deepEqual(await sb.getByRole("tab").allTextContents(), [fr("communities.tabRoles"), fr("communities.tabMembers")]);
  await sb.getByRole("button", { name: fr("communities.newRole") }).click();
  const enabled = {};
  for (const key of ["view", "send", "manageMessages", "invites", "kick", "ban", "channels", "roles", "community", "admin"])
    enabled[key] = await sb.getByLabel(fr(`communities.perms.${key}`)).isEnabled();
  assert.deepEqual(enabled, { view: true, send: true, manageMessages: false, invites: true, kick: false, ban: false, channels: false, roles: true, community: false, admin: false });
  await shot(B.page, "communities-settings-tabs");
  await B.page.keyboard.press("Escape");

  // The role deleted: B loses the settings again.
  await s.getByRole("tab", { name: fr("communities.tabRoles") }).click();
  await s.locator(".roles-tab li", { hasText: "Gestion" }).getByRole("button", { name: fr("communities.deleteRole") }).click();
  await s.locator(".roles-tab li", { hasText: "Gestion" }).waitFor({ state: "detached" });
  await until("B without settings", async () => (await panel(B.page).getByRole("button", { name: fr("communities.settings") }).count()) === 0);

  // A times B out for 60 s: B's composer gives way without reselecting; A sees until when.
  await s.getByRole("tab", { name: fr("communities.tabMembers") }).click();
  await bravoRow.getByRole("combobox", { name: fr("plus.timeout") }).selectOption("60");
  await bravoRow.locator(".muted-until", { hasText: fr("plus.mutedUntil", { date: "" }).trim() }).waitFor();
  await B.page.locator(".composer-hint", { hasText: fr("plus.youAreMuted") }).waitFor({ timeout: 20_000 });
  assert.equal(await composer(B.page).count(), 0);
  await shot(B.page, "communities-timed-out");
  await bravoRow.getByRole("button", { name: fr("plus.timeoutLift") }).click();
  await composer(B.page).waitFor({ timeout: 20_000 });
  assert.equal(await bravoRow.locator(".muted-until").count(), 0);
  await A.page.keyboard.press("Escape");

  // A read-only channel: B reads the hint, A still posts.
  await channelRow(A.page, "salon").getByRole("button", { name: fr("plus.channelOptions") }).click();
  const options = dialog(A.page, fr("plus.channelOptions"));
  await options.getByLabel(fr("plus.announce")).check();
  await options.getByRole("button", { name: fr("communities.save") }).click();
  await options.waitFor({ state: "detached" });
  await B.page.locator(".composer-hint", { hasText: fr("communities.readOnly") }).waitFor({ timeout: 20_000 });
  await post(A.page, "Annonce de l'équipe");
  await message(B.page, "Annonce de l'équipe").waitFor({ timeout: 20_000 });

  // Général: only what changed, in one PATCH; "Par défaut" sends {"color":""}.
  const optionsPath = `/v1/communities/${id}/options`;
  await fetch(`${service.url}/_test/requests`, { method: "DELETE" });
  s = await settings(A.page);
  await s.getByRole("tab", { name: fr("communities.tabGeneral") }).click();
  await s.getByLabel(fr("plus.welcome")).fill("Bienvenue au cercle");
  await s.getByLabel(fr("plus.themeColor")).fill("#aa3355");
  await s.getByRole("button", { name: fr("communities.save") }).click();
  await until("the options saved", async () => (await serviceRequests(service, "PATCH", optionsPath)).length === 1);
  await new Promise((r) => setTimeout(r, 300));
  let patches = await serviceRequests(service, "PATCH", optionsPath);
  assert.deepEqual(patches.map((p) => JSON.parse(p.body)), [{ welcome: "Bienvenue au cercle", color: "#aa3355" }]);
  await B.page.locator(".community-panel[style*='--community']").waitFor({ timeout: 20_000 });
  await fetch(`${service.url}/_test/requests`, { method: "DELETE" });
  await s.getByRole("button", { name: fr("style.default") }).click();
  await s.getByRole("button", { name: fr("communities.save") }).click();
  await until("the colour cleared", async () => (await serviceRequests(service, "PATCH", optionsPath)).length === 1);
  await new Promise((r) => setTimeout(r, 300));
  patches = await serviceRequests(service, "PATCH", optionsPath);
  assert.deepEqual(patches.map((p) => JSON.parse(p.body)), [{ color: "" }]);
  await shot(A.page, "communities-settings-general");

  // A 1,000 × 600 PNG icon reaches B's rail at 512 × 512.
  const picture = await A.page.evaluate(async () => {
    const canvas = new OffscreenCanvas(1000, 600);
    const g = canvas.getContext("2d");
    g.fillStyle = "#3366cc";
    g.fillRect(0, 0, 1000, 600);
    g.fillStyle = "#ffcc00";
    g.fillRect(400, 200, 200, 200);
    const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: "image/png" })).arrayBuffer());
    return Array.from(bytes);
  });
  await s.locator('input[type="file"]').setInputFiles({ name: "icone.png", mimeType: "image/png", buffer: Buffer.from(picture) });
  const icon = rail(B.page, "Cercle Privé").locator("img");
  await icon.waitFor({ timeout: 20_000 });
  await until("the icon decoded", async () => (await icon.evaluate((img) => img.complete && img.naturalWidth)) > 0);
  assert.deepEqual(await icon.evaluate((img) => [img.naturalWidth, img.naturalHeight]), [512, 512]);
  await A.page.keyboard.press("Escape");

  // A kick drops B's rail entry.
  s = await settings(A.page);
  await s.getByRole("tab", { name: fr("communities.tabMembers") }).click();
  await bravoRow.getByRole("button", { name: fr("communities.kick") }).click();
  await rail(B.page, "Cercle Privé").waitFor({ state: "detached", timeout: 20_000 });
  await A.finish("communities-private-a");
  await B.finish("communities-private-b");
});

test("leaving, a ban and its lifting", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const A = await user(t, browser, service, "alpha");
  const B = await user(t, browser, service, "bravo");
  const id = await createCommunity(A.page, "Quartier", true);
  await createChannel(A.page, "place");
  const joinByExplore = async () => {
    await B.page.getByRole("button", { name: fr("nav.communities"), exact: true }).click();
    await B.page.getByRole("searchbox", { name: fr("communities.search") }).fill("Quartier");
    await B.page.locator(".explore-card", { hasText: "Quartier" }).getByRole("button", { name: fr("communities.join") }).click();
  };
  await joinByExplore();
  await B.page.locator(".community-panel > h2", { hasText: "Quartier" }).waitFor();

  // Leaving drops the rail entry.
  await panel(B.page).getByRole("button", { name: fr("communities.leave") }).click();
  await rail(B.page, "Quartier").waitFor({ state: "detached" });
  await joinByExplore();
  await rail(B.page, "Quartier").waitFor();

  // A ban drops it through "communities"; joining is refused until "Débannir".
  const s = await settings(A.page);
  await s.getByRole("tab", { name: fr("communities.tabMembers") }).click();
  await s.locator(`li[data-member="${B.accountId}"]`).getByRole("button", { name: fr("communities.ban") }).click();
  await rail(B.page, "Quartier").waitFor({ state: "detached", timeout: 20_000 });
  const refused = await invoke(B.page, "community_join", { id });
  assert.equal(refused.ok, false);
  await s.getByRole("tab", { name: fr("communities.tabBans") }).click();
  await s.locator(".bans-tab li", { hasText: B.username }).getByRole("button", { name: fr("communities.unban") }).click();
  await s.getByText(fr("communities.noBans")).waitFor();
  await joinByExplore();
  await rail(B.page, "Quartier").waitFor({ timeout: 20_000 });
  await A.finish("communities-ban-a");
  await B.finish("communities-ban-b");
});

test("a private channel: the member opens the conversation, an outsider sees the welcome page", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const A = await user(t, browser, service, "alpha");
  const B = await user(t, browser, service, "bravo");
  const C = await user(t, browser, service, "charlie");
  const id = await createCommunity(A.page, "Atelier", true);
  await createChannel(A.page, "hall");
  for (const page of [B.page, C.page]) await ok(page, "community_join", { id });

  await A.page.getByRole("button", { name: fr("communities.newChannel") }).click();
  const d = dialog(A.page, fr("communities.newChannel"));
  await d.getByLabel(fr("communities.privateChannel")).check();
  await d.getByLabel(fr("communities.channelName")).fill("Secret");
  await d.getByLabel(fr("communities.privateMembers")).fill("@bravo");
  await d.getByRole("button", { name: fr("communities.createButton") }).click();
  await d.waitFor({ state: "detached", timeout: 30_000 });
  await channelRow(A.page, "Secret").waitFor({ timeout: 20_000 });

  // B's row: the lock and "Secret"; it opens the conversation view.
  await openCommunity(B.page, "Atelier");
  const row = channelRow(B.page, "Secret");
  await row.waitFor({ timeout: 30_000 });
  assert.equal(await row.getByLabel(fr("communities.privateChannel")).count(), 1);
  await row.locator("button").first().click();
  const accept = B.page.getByRole("button", { name: fr("chat.accept") });
  const area = B.page.locator(".composer textarea");
  await until("the conversation view", async () => (await accept.count()) > 0 || (await area.count()) > 0, 30_000);
  if (await accept.count()) await accept.click();
  await area.fill("Message secret de bravo");
  await area.press("Enter");
  await channelRow(A.page, "Secret").locator("button").first().click();
  await A.page.locator(".message .body", { hasText: "Message secret de bravo" }).waitFor({ timeout: 30_000 });
  await shot(B.page, "communities-private-channel");

  // C, outside it: "salon privé" and the welcome page.
  await openCommunity(C.page, "Atelier");
  const outside = channelRow(C.page, fr("communities.privateUnnamed"));
  await outside.waitFor();
  assert.equal(await channelRow(C.page, "Secret").count(), 0);
  await outside.locator("button").first().click();
  await C.page.locator(".welcome-page", { hasText: fr("main.welcomeTitle") }).waitFor();
  await A.finish("communities-secret-a");
  await B.finish("communities-secret-b");
  await C.finish("communities-secret-c");
});

test("markup in a community's name, its rules and a post stays text", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const A = await user(t, browser, service, "alpha");
  const fetched = [];
  A.page.on("request", (r) => {
    if (/\/(x|y|z)\.png$/.test(new URL(r.url()).pathname)) fetched.push(r.url());
  });
  const name = '<img src="/x.png" onerror="window.__hit=1">';
  const id = await createCommunity(A.page, name, true);
  // The rules go in through the bridge; making the channel then reloads the community.
  await ok(A.page, "community_options_update", { id, options: { rules: '<script>window.__hit=2</script><img src="/y.png">' } });
  await createChannel(A.page, "brut");
  const body = '<b>gras</b><img src="/z.png" onerror="window.__hit=3"> @alpha';
  await post(A.page, body);
  await panel(A.page).getByRole("button", { name: fr("plus.rules") }).click();
  await dialog(A.page, fr("plus.rules")).getByText('<script>window.__hit=2</script><img src="/y.png">').waitFor();
  assert.equal(await A.page.locator(".community-panel > h2").textContent(), name);
  assert.equal(await A.page.locator(".channel-message .body b, .community-panel img, .channel-message .body img, .dialog script, .dialog img").count(), 0);
  assert.equal(await A.page.evaluate(() => window.__hit), undefined);
  await A.page.keyboard.press("Escape");
  await A.page.getByRole("button", { name: fr("nav.communities"), exact: true }).click();
  await A.page.locator(".explore-card strong", { hasText: name }).waitFor();
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(fetched, []);
  await A.finish("communities-markup");
});
