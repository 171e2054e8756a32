// The visual design in headless Chromium through the UI test host: the 32 font faces from their
// own files, the system's dark preference followed live, reduced motion, the narrow layout, and
// the appearance page's choices on the root element, kept across a reload. Screenshots of the
// splash and of the appearance page in five themes land in the screenshot folder.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { invoke, launchBrowser, openPage, required, startHost, startService, until } from "./harness.mjs";

const shot = (page, name) => page.screenshot({ path: join(required("QV_SCREENSHOT_DIR"), `${name}.png`), type: "png" });

const root = (page) =>
  page.evaluate(() => {
    const el = document.documentElement;
    const style = getComputedStyle(el);
    const prop = (name) => style.getPropertyValue(name).trim();
    return {
      theme: el.dataset.theme,
      scheme: el.style.colorScheme,
      motion: el.dataset.motion,
      accent: prop("--c-accent"),
      app: prop("--c-app"),
      font: prop("--font-sans"),
      bodyFont: getComputedStyle(document.body).fontFamily,
    };
  });

// The longest transition or animation time (duration plus delay, seconds) of any element.
const longestMotion = (page) =>
  page.evaluate(() => {
    const seconds = (list) => list.split(",").map((v) => (v.trim().endsWith("ms") ? parseFloat(v) / 1000 : parseFloat(v)));
    let longest = 0;
    let where = "";
    for (const el of document.querySelectorAll("*")) {
      for (const pseudo of [null, "::before", "::after"]) {
        const s = getComputedStyle(el, pseudo);
        const td = seconds(s.transitionDuration);
        const tl = seconds(s.transitionDelay);
        const ad = s.animationName === "none" ? [0] : seconds(s.animationDuration);
        const al = s.animationName === "none" ? [0] : seconds(s.animationDelay);
        const m = Math.max(...td.map((d, i) => d + Math.max(0, tl[i % tl.length])), ...ad.map((d, i) => d + Math.max(0, al[i % al.length])));
        if (m > longest) {
          longest = m;
          where = el.tagName.toLowerCase() + (el.className ? "." + String(el.className).split(" ").join(".") : "") + (pseudo ?? "");
        }
      }
    }
    return { longest, where };
  });

test("the 32 font faces load from their own files, and system follows the dark preference live", async (t) => {
  const service = await startService(t);
  const host = await startHost(t, service.url);
  const browser = await launchBrowser(t);
  const { page, finish } = await openPage(t, browser, host.origin);
  await page.emulateMedia({ colorScheme: "dark" });
  await page.goto(host.origin + "/");
  await page.locator('[data-screen="sign-in"]').waitFor({ state: "attached", timeout: 20_000 });

  const fonts = await page.evaluate(async () => {
    const rules = [];
    for (const sheet of document.styleSheets)
      for (const rule of sheet.cssRules)
        if (rule instanceof CSSFontFaceRule)
          rules.push({
            family: rule.style.getPropertyValue("font-family").replace(/['"]/g, ""),
            display: rule.style.getPropertyValue("font-display"),
            src: rule.style.getPropertyValue("src"),
            range: rule.style.getPropertyValue("unicode-range"),
          });
    const faces = [...document.fonts];
    await Promise.all(faces.map((f) => f.load().catch(() => {})));
    const fetched = performance.getEntriesByType("resource").map((e) => e.name).filter((u) => u.endsWith(".woff2"));
    return {
      rules,
      faces: faces.map((f) => ({ family: f.family.replace(/['"]/g, ""), status: f.status, weight: f.weight, style: f.style, range: f.unicodeRange })),
      fetched,
    };
  });
  assert.equal(fonts.rules.length, 32);
  assert.equal(fonts.faces.length, 32);
  const families = {};
  for (const f of fonts.faces) families[f.family] = (families[f.family] ?? 0) + 1;
  assert.deepEqual(families, {
    "Inter Variable": 7,
    "Source Serif 4 Variable": 6,
    "IBM Plex Sans Variable": 6,
    "Nunito Variable": 5,
    "JetBrains Mono Variable": 6,
    "Atkinson Hyperlegible Next Variable": 2,
  });
  const weights = { "Inter Variable": "100 900", "Source Serif 4 Variable": "200 900", "IBM Plex Sans Variable": "100 700", "Nunito Variable": "200 1000", "JetBrains Mono Variable": "100 800", "Atkinson Hyperlegible Next Variable": "200 800" };
  for (const f of fonts.faces) {
    assert.equal(f.status, "loaded", JSON.stringify(f));
    assert.equal(f.weight, weights[f.family], JSON.stringify(f));
    assert.equal(f.style, "normal");
  }
  const urls = fonts.rules.map((r) => {
    const m = /url\("?([^")]+)"?\)\s+format\("woff2(-variations)?"\)/.exec(r.src);
    assert.ok(m, r.src);
    assert.equal(r.display, "swap");
    return new URL(m[1], host.origin).href;
  });
  assert.equal(new Set(urls).size, 32, "one file per face");
  for (const url of urls) {
    assert.ok(url.startsWith(host.origin + "/assets/"), url);
    assert.ok(fonts.fetched.includes(url), `${url} was fetched`);
  }
  // JetBrains Mono's cyrillic-ext face is a file too, not inline data.
  const cyrillicExt = fonts.rules.find((r) => r.family === "JetBrains Mono Variable" && /U\+0?460-0?52F/i.test(r.range));
  assert.ok(cyrillicExt && /jetbrains-mono-cyrillic-ext-wght-normal-[\w-]+\.woff2/.test(cyrillicExt.src), JSON.stringify(cyrillicExt));

  // "system" is the stored default: dark shows nuit, light clair, without a reload.
  assert.deepEqual(await page.evaluate(() => localStorage.getItem("quorvelle.preferences.v1")), null);
  let r = await root(page);
  assert.equal(r.theme, "nuit");
  assert.equal(r.scheme, "dark");
  assert.equal(r.app, "#000000");
  const navigations = [];
  page.on("framenavigated", (f) => f === page.mainFrame() && navigations.push(f.url()));
  await page.emulateMedia({ colorScheme: "light" });
  await until("clair under a light preference", async () => (await root(page)).theme === "clair");
  r = await root(page);
  assert.equal(r.scheme, "light");
  assert.equal(r.app, "#eef0f3");
  assert.equal(r.accent, "#0a5fe0");
  await page.emulateMedia({ colorScheme: "dark" });
  await until("nuit again", async () => (await root(page)).theme === "nuit");
  assert.deepEqual(navigations, []);
  await finish("ui-theme-fonts");
});


test("the splash, then the appearance page: choices on the root at once and after a reload, motion, the narrow layout", async (t) => {
  const service = await startService(t);
  const host = await startHost(t, service.url, [], { LANGUAGE: "fr_FR", LC_ALL: undefined, LC_MESSAGES: undefined, LANG: undefined });
  const browser = await launchBrowser(t);
  const { page, context, finish } = await openPage(t, browser, host.origin);
  await page.emulateMedia({ colorScheme: "dark", reducedMotion: "no-preference" });

  // The splash while the session state is on its way.
  let release;
  const held = new Promise((r) => (release = r));
  await context.route(host.origin + "/ipc/auth_state", async (route) => {
    await held;
    await route.continue();
  });
  await page.goto(host.origin + "/");
  await page.locator('[data-screen="splash"]').waitFor({ state: "attached", timeout: 20_000 });
  await page.evaluate(() => document.fonts.ready);
  await shot(page, "ui-theme-splash");
  release();
  await page.locator('[data-screen="sign-in"]').waitFor({ state: "attached", timeout: 20_000 });
  await context.unroute(host.origin + "/ipc/auth_state");

  const registered = await invoke(page, "register", { username: "apparence" + process.pid, password: "un mot de passe assez long" });
  assert.equal(registered.ok, true, JSON.stringify(registered));
  await page.reload();
  await page.locator('[data-screen="frame"]').waitFor({ state: "attached", timeout: 20_000 });

  // Without any reduction, the page has transitions longer than 1 ms (so the checks below mean something).
  const full = await longestMotion(page);
  assert.ok(full.longest >= 0.1, JSON.stringify(full));

  // At 1,150 px the side bar and the settings navigation measure 300 px; wider, they do not.
  const width = (selector) => page.locator(selector).evaluate((el) => el.getBoundingClientRect().width);
  assert.equal(await width(".sidebar"), 320);
  await page.setViewportSize({ width: 1150, height: 800 });
  assert.equal(await width(".sidebar"), 300);

  // The main menu leads to the appearance page.
  await page.locator(".main-menu .round-button").click();
  await page.getByRole("menuitem", { name: "Paramètres" }).click();
  await page.locator('[data-page="appearance"]').waitFor();
  assert.equal(await width(".settings-nav"), 300);
  await page.setViewportSize({ width: 1280, height: 800 });
  assert.equal(await width(".settings-nav"), 320);

  // An open information panel takes the whole pane at 1,150 px and sits beside the conversation wider.
  const layout = async () =>
    page.evaluate(() => {
      const box = document.createElement("div");
      box.className = "conversation-layout";
      box.dataset.info = "open";
      box.style.width = "900px";
      box.innerHTML = '<section class="conversation"></section><aside class="info-panel"></aside>';
      document.querySelector(".settings-panel").append(box);
      const c = box.querySelector(".conversation").getBoundingClientRect();
      const i = box.querySelector(".info-panel").getBoundingClientRect();
      box.remove();
      return { conversation: c.width, info: i.width };
    });
  assert.deepEqual(await layout(), { conversation: 560, info: 340 });
  await page.setViewportSize({ width: 1150, height: 800 });
  assert.deepEqual(await layout(), { conversation: 0, info: 900 });
  await page.setViewportSize({ width: 1280, height: 800 });

  // Theme, accent and font: on the root at once.
  await page.locator('[data-theme-card="sakura"]').click();
  await page.locator('[data-accent="#ff4d8d"]').click();
  await page.getByRole("combobox", { name: "Police" }).selectOption("mono");
  const chosen = { theme: "sakura", scheme: "dark", accent: "#ff4d8d", app: "#0e0609", font: '"JetBrains Mono Variable", monospace' };
  let r = await root(page);
  assert.deepEqual({ theme: r.theme, scheme: r.scheme, accent: r.accent, app: r.app, font: r.font }, chosen);
  assert.match(r.bodyFont, /^"JetBrains Mono Variable"/);
  assert.equal(await page.locator('[data-accent="#ff4d8d"] svg').count(), 1, "the check mark");
  await shot(page, "ui-theme-sakura");

  // Kept after a reload.
  await page.reload();
  await page.locator('[data-screen="frame"]').waitFor({ state: "attached", timeout: 20_000 });
  r = await root(page);
  assert.deepEqual({ theme: r.theme, scheme: r.scheme, accent: r.accent, app: r.app, font: r.font }, chosen);
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("quorvelle.preferences.v1")).appearance);
  assert.deepEqual([stored.theme, stored.accent, stored.font], ["sakura", "#ff4d8d", "mono"]);

  // Back on the page: the theme's own accent and the default font, then the other themes.
  await page.locator(".main-menu .round-button").click();
  await page.getByRole("menuitem", { name: "Paramètres" }).click();
  await page.locator('[data-page="appearance"]').waitFor();
  await page.locator('[data-accent="theme"]').click();
  await page.getByRole("combobox", { name: "Police" }).selectOption("inter");
  for (const [id, app] of [
    ["nuit", "#000000"],
    ["clair", "#eef0f3"],
    ["oled", "#000000"],
  ]) {
    await page.locator(`[data-theme-card="${id}"]`).click();
    r = await root(page);
    assert.deepEqual([r.theme, r.app], [id, app]);
    await page.evaluate(() => document.fonts.ready);
    await shot(page, `ui-theme-${id}`);
  }
  // A computed theme from the colour input.
  await page.locator('[data-theme-card="custom"]').click();
  await page.locator("#appearance-custom-bg").fill("#3a1d5c");
  r = await root(page);
  assert.equal(r.theme, "custom");
  assert.equal(r.scheme, "dark");
  await page.locator('[data-wallpaper="aurora"].wallpaper-swatch').click();
  await page.locator('[data-wallpaper="aurora"].wallpaper-swatch[aria-checked="true"]').waitFor();
  const panel = page.locator(".settings-panel");
  await panel.evaluate((el) => el.scrollTo(0, el.scrollHeight));
  await shot(page, "ui-theme-custom-preview");
  await panel.evaluate((el) => el.scrollTo(0, 0));
  await shot(page, "ui-theme-custom");

  // The night switch of the main menu: dark → clair, then light → nuit.
  await page.keyboard.press("Escape"); // closes the settings
  await page.locator(".main-menu .round-button").click();
  await page.locator('[data-item="night"]').click();
  assert.equal((await root(page)).theme, "clair");
  await page.locator('[data-item="night"]').click();
  assert.equal((await root(page)).theme, "nuit");
  await page.keyboard.press("Escape");

  // Reduce motion on the page: nothing lasts over 1 ms.
  await page.locator(".main-menu .round-button").click();
  await page.getByRole("menuitem", { name: "Paramètres" }).click();
  await page.locator('[data-page="appearance"]').waitFor();
  await page.locator("#appearance-motion").check();
  assert.equal((await root(page)).motion, "reduced");
  let motion = await longestMotion(page);
  assert.ok(motion.longest <= 0.001, JSON.stringify(motion));
  await page.locator("#appearance-motion").uncheck();
  assert.equal((await root(page)).motion, "full");
  assert.ok((await longestMotion(page)).longest >= 0.1);

  // The browser's reduced-motion request does the same with the preference off.
  await page.emulateMedia({ reducedMotion: "reduce" });
  motion = await longestMotion(page);
  assert.ok(motion.longest <= 0.001, JSON.stringify(motion));
  await finish("ui-theme-appearance");
});
