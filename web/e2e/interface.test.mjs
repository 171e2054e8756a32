// The interface's foundation in headless Chromium: the languages the page picks, the gate, the
// signed-in frame with its notice socket and banner line through the UI test host, and the media
// helpers with the browser's own decoders and canvas.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { createServer as createHttpServer } from "node:http";
import { chromium } from "playwright-core";
import { build, createServer } from "vite";
import { chromiumPath, invoke, launchBrowser, openPage, required, startHost, startService, until } from "./harness.mjs";

const webDir = fileURLToPath(new URL("..", import.meta.url));

// The interface's own modules, loaded as the page has them (for the dictionaries' texts).
async function interfaceModule(path) {
  const server = await createServer({ root: webDir, configFile: false, logLevel: "silent", appType: "custom", server: { middlewareMode: true, hmr: false } });
  try {
    return await server.ssrLoadModule(path);
  } finally {
    await server.close();
  }
}

const { translate } = await interfaceModule("/src/i18n/index.ts");

// The host's system languages: LANGUAGE, else LC_ALL, LC_MESSAGES, LANG.
const systemLanguages = (value) => ({ LANGUAGE: value, LC_ALL: undefined, LC_MESSAGES: undefined, LANG: undefined });
const noSystemLanguage = { LANGUAGE: undefined, LC_ALL: "C", LC_MESSAGES: undefined, LANG: undefined };


const pageLanguage = (page) => page.evaluate(() => document.documentElement.lang);

test("the page speaks the system's language, else the web view's", async (t) => {
  const service = await startService(t);
  const browser = await launchBrowser(t);
  const cases = [
    { env: systemLanguages("pt_BR:fr"), locale: "en-US", expected: "pt", name: "ui-language-system" },
    { env: noSystemLanguage, locale: "en-US", expected: "en", name: "ui-language-browser" },
    { env: noSystemLanguage, locale: "de-DE", expected: "de", name: "ui-language-browser-de" },
  ];
  for (const c of cases) {
    const host = await startHost(t, service.url, [], c.env);
    const { page, finish } = await openPage(t, browser, host.origin, { locale: c.locale });
    await page.goto(host.origin + "/");
    await page.locator('[data-screen="sign-in"]').waitFor({ state: "attached", timeout: 20_000 });
    await until(`the page in ${c.expected}`, async () => (await pageLanguage(page)) === c.expected);
    await finish(c.name);
    await host.stop();
  }
});

test("a page without the bridge shows that it must open in the application, with no retry", async (t) => {
  const service = await startService(t);
  const host = await startHost(t, service.url);
  const browser = await launchBrowser(t);
  const { page, context, finish } = await openPage(t, browser, host.origin);
  // The page as a browser would get it outside the application: the host's script taken out.
  await context.route(host.origin + "/", async (route) => {
    const response = await route.fetch();
    const body = (await response.text()).replace(/<script>[\s\S]*?<\/script>/, "");
    await route.fulfill({ response, body });
  });
  await page.goto(host.origin + "/");
  const error = page.locator('[data-screen="splash"] [data-code="unavailable"]');
  await error.waitFor({ timeout: 20_000 });
  assert.equal(await page.evaluate(() => typeof window.__QUORVELLE__), "undefined");
  assert.equal(await error.textContent(), translate("en", "auth.unavailable"));
  assert.equal(await page.locator("button").count(), 0);
  await finish("ui-no-bridge");
});

test("signed in: the frame, the notice socket, app notices and the announcement banner", async (t) => {
  const service = await startService(t);
  const host = await startHost(t, service.url, [], systemLanguages("fr_FR"));
  const browser = await launchBrowser(t);
  const { page, context, finish } = await openPage(t, browser, host.origin);
  const dialogs = [];
  page.on("dialog", (d) => {
    dialogs.push(d.message());
    void d.dismiss();
  });
  await page.goto(host.origin + "/");
  await page.locator('[data-screen="sign-in"]').waitFor({ state: "attached", timeout: 20_000 });

  const username = "cadre" + process.pid;
  const registered = await invoke(page, "register", { username, password: "un mot de passe assez long" });
  assert.equal(registered.ok, true, JSON.stringify(registered));
  const accountId = registered.value.account.account_id;
  await page.reload();
  await page.locator('[data-screen="frame"]').waitFor({ timeout: 20_000 });
  await until("the notice socket", async () => {
    const r = await fetch(`${service.url}/_test/sockets?account_id=${accountId}`);
    return (await r.json()).open >= 1;
  });

  // Told of new inbox items, the page synchronises: the core reads the inbox.
  const requests = async (method, target) =>
    (await (await fetch(`${service.url}/_test/requests`)).json()).filter((r) => r.method === method && r.target.startsWith(target)).length;
  const notice = (frame) =>
    fetch(`${service.url}/_test/notify`, { method: "POST", body: JSON.stringify({ account_id: accountId, frame }) }).then((r) => r.json());
  await fetch(`${service.url}/_test/requests`, { method: "DELETE" });
  assert.ok((await notice({ type: "inbox" })).delivered >= 1);
  await until("a synchronisation after the inbox notice", async () => (await requests("GET", "/v1/inbox")) >= 1);

  // The main menu opens the settings; Escape, or their close button, returns to the view they
  // were opened from, the communities view too.
  const fr = (key) => translate("fr", key);
  const shell = page.locator(".shell");
  const menuItem = async (key) => {
    await page.getByRole("button", { name: fr("plus.menu") }).click();
    await page.getByRole("menuitem", { name: fr(key), exact: true }).click();
  };
  await menuItem("nav.settings");
  assert.equal(await shell.getAttribute("data-view"), "settings");
  assert.equal(await page.locator(".settings-panel").getAttribute("data-section"), "appearance");
  await page.keyboard.press("Escape");
  assert.equal(await shell.getAttribute("data-view"), "messages");
  await menuItem("plus.communities");
  assert.equal(await shell.getAttribute("data-view"), "communities");
  await menuItem("nav.settings");
  await page.locator('.settings-item[data-section="security"]').click();
  assert.equal(await page.locator(".settings-panel").getAttribute("data-section"), "security");
  await page.screenshot({ path: `${required("QV_SCREENSHOT_DIR")}/ui-frame-settings.png` });
  await page.keyboard.press("Escape");
  assert.equal(await shell.getAttribute("data-view"), "communities");
  await menuItem("nav.settings");
  await page.getByRole("button", { name: fr("settings.close") }).click();
  assert.equal(await shell.getAttribute("data-view"), "communities");
  // Escape closes the menu without leaving the view.
  await page.getByRole("button", { name: fr("plus.menu") }).click();
  await page.getByRole("menu").waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("menu").waitFor({ state: "detached" });
  await menuItem("plus.chats");
  assert.equal(await shell.getAttribute("data-view"), "messages");

  // The service publishes an announcement and tells the devices: the page asks again and shows
  // it, the markup in its title as text.
  const title = "<img src=x onerror=alert(1)>";
  const app = {
    badges: [],
    settings: { registrations_open: true },
    announcements: [{ id: "maint-1", kind: "maintenance", content: { fr: { title, body: "Ce soir à 22 h." }, en: { title: "x", body: "y" } } }],
  };
  assert.ok((await fetch(`${service.url}/_test/app`, { method: "PUT", body: JSON.stringify(app) })).ok);
  await fetch(`${service.url}/_test/requests`, { method: "DELETE" });
  assert.ok((await notice({ type: "app" })).delivered >= 1);
  await until("the app information asked again", async () => (await requests("GET", "/v1/app")) >= 1);
  const banner = page.locator('[data-banner="announcement"]');
  await banner.waitFor({ timeout: 20_000 });
  assert.equal(await banner.locator("strong").textContent(), title);
  assert.equal(await page.locator("img:not(.avatar)").count(), 0, "the title made no element");
  assert.match(await banner.textContent(), /Ce soir à 22 h\./);
  assert.equal(await banner.getAttribute("class"), "banner banner-warning");
  await page.screenshot({ path: `${required("QV_SCREENSHOT_DIR")}/ui-frame-announcement.png` });

  // Closed, it stays closed after a reload.
  await banner.locator("button").click();
  await banner.waitFor({ state: "detached" });
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("quorvelle.preferences.v1")).dismissed);
  assert.deepEqual(stored, ["maint-1"]);
  await page.reload();
  await page.locator('[data-screen="frame"]').waitFor({ timeout: 20_000 });
  // The page has the app information again (the frame's own requests are done) and still shows no banner.
  await until("the app information", async () => (await invoke(page, "app_info")).ok);
  assert.equal(await page.locator("[data-banner]").count(), 0);

  // A second announcement shows; offline, the offline banner comes first.
  app.announcements.push({ id: "info-2", kind: "info", content: { en: { title: "Nouveautés", body: "" } } });
  await fetch(`${service.url}/_test/app`, { method: "PUT", body: JSON.stringify(app) });
  await notice({ type: "app" });
  await page.locator('[data-banner="announcement"][data-id="info-2"]').waitFor({ timeout: 20_000 });
  await context.setOffline(true);
  const offline = page.locator('[data-banner="offline"]');
  await offline.waitFor({ timeout: 20_000 });
  assert.equal(await offline.textContent(), translate("fr", "banner.offline"));
  assert.equal(await page.locator("[data-banner]").count(), 1);
  await page.screenshot({ path: `${required("QV_SCREENSHOT_DIR")}/ui-frame-offline.png` });
  await context.setOffline(false);
  await page.locator('[data-banner="announcement"][data-id="info-2"]').waitFor({ timeout: 20_000 });
  assert.deepEqual(dialogs, []);
  await finish("ui-frame", { allowedErrors: [/ERR_INTERNET_DISCONNECTED|ERR_NETWORK_CHANGED/] });
});

async function mediaBundle() {
  const out = await build({
    root: webDir,
    configFile: false,
    logLevel: "silent",
    build: { write: false, minify: false, lib: { entry: "src/media/index.ts", formats: ["iife"], name: "QvMedia", fileName: "media" } },
  });
  return (Array.isArray(out) ? out[0] : out).output[0].code;
}

// The media helpers as one script in a blank page: Chromium's decoders and canvas, nothing mocked.
async function mediaPage(t, browser) {
  const code = await mediaBundle();
  const context = await browser.newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.setContent("<!doctype html><title>media</title>");
  await page.addScriptTag({ content: code });
  return { page, errors };
}

test("media helpers with real decoding and canvas", async (t) => {
  const browser = await launchBrowser(t);
  const { page, errors } = await mediaPage(t, browser);
  const result = await page.evaluate(async () => {
    const { prepareAttachment, prepareProfileImage } = window.QvMedia;
    const canvasFile = async (width, height, type, name, paint) => {
      const canvas = new OffscreenCanvas(width, height);
      const g = canvas.getContext("2d");
      paint(g, width, height);
      return new File([await canvas.convertToBlob({ type, quality: 0.9 })], name, { type });
    };
    const sizeOf = async (blob) => {
      const bitmap = await createImageBitmap(blob);
      return [bitmap.width, bitmap.height];
    };
    const out = {};

    const limit = 100 * 1024 * 1024;
    const big = await prepareAttachment(new File([new Uint8Array(limit)], "gros.bin"));
    out.limit = [big.meta, big.bytes.size];
    out.over = await prepareAttachment(new File([new Uint8Array(limit + 1)], "gros.bin")).then(() => "accepted", (e) => e.message);

    const svg = await prepareAttachment(new File(['<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>'], "a.svg", { type: "image/svg+xml" }));
    out.svg = [svg.meta, svg.preview];

    // A 3 × 2 GIF (LZW, two colours).
    const gifBytes = Uint8Array.from(atob("R0lGODlhAwACAIAAAP8AAAAA/ywAAAAAAwACAAACBAwIECkAOw=="), (c) => c.charCodeAt(0));
    const gif = await prepareAttachment(new File([gifBytes], "", { type: "image/gif" }));
    const thumb = Uint8Array.from(atob(gif.meta.thumbnail), (c) => c.charCodeAt(0));
    out.gif = {
      meta: { ...gif.meta, thumbnail: undefined },
      sameBytes: gif.bytes.size === gifBytes.length && new Uint8Array(await gif.bytes.arrayBuffer()).every((b, i) => b === gifBytes[i]),
      thumbJpeg: thumb[0] === 0xff && thumb[1] === 0xd8,
      thumbSize: await sizeOf(new Blob([thumb])),
      preview: gif.preview.startsWith("blob:"),
    };

    const jpeg = await canvasFile(6000, 3000, "image/jpeg", "grand.jpg", (g, w, h) => {
      g.fillStyle = "#3060c0";
      g.fillRect(0, 0, w, h);
    });
    const prepared = await prepareAttachment(jpeg);
    const jthumb = Uint8Array.from(atob(prepared.meta.thumbnail), (c) => c.charCodeAt(0));
    out.jpeg = {
      meta: { ...prepared.meta, thumbnail: undefined },
      type: prepared.bytes.type,
      size: await sizeOf(prepared.bytes),
      thumbSize: await sizeOf(new Blob([jthumb])),
      keys: [big.key, svg.key, gif.key, prepared.key],
    };

    // The middle third of a square banner is green, the rest red: cut to 1,500 × 500, only green.
    const square = await canvasFile(1000, 1000, "image/png", "b.png", (g) => {
      g.fillStyle = "#ff0000";
      g.fillRect(0, 0, 1000, 1000);
      g.fillStyle = "#00ff00";
      g.fillRect(0, 333, 1000, 334);
    });
    const banner = await prepareProfileImage(square, "banner");
    const bitmap = await createImageBitmap(new Blob([banner]));
    const probe = new OffscreenCanvas(bitmap.width, bitmap.height).getContext("2d");
    probe.drawImage(bitmap, 0, 0);
    const pixel = (x, y) => Array.from(probe.getImageData(x, y, 1, 1).data.slice(0, 3));
    out.banner = { jpeg: banner[0] === 0xff && banner[1] === 0xd8, size: [bitmap.width, bitmap.height], pixels: [pixel(750, 3), pixel(750, 250), pixel(750, 496), pixel(3, 250)] };
    const avatar = await prepareProfileImage(jpeg, "avatar");
    out.avatar = await sizeOf(new Blob([avatar]));
    return out;
  });

  assert.deepEqual(result.limit, [{ kind: "file", name: "gros.bin", mime: "application/octet-stream" }, 104_857_600]);
  assert.equal(result.over, "too_large");
  assert.deepEqual(result.svg, [{ kind: "file", name: "a.svg", mime: "image/svg+xml" }, null]);
  assert.deepEqual(result.gif.meta, { kind: "image", name: "photo", mime: "image/gif", width: 3, height: 2, thumbnail: undefined });
  assert.equal(result.gif.sameBytes, true);
  assert.equal(result.gif.thumbJpeg, true);
  assert.deepEqual(result.gif.thumbSize, [3, 2]);
  assert.equal(result.gif.preview, true);
  assert.deepEqual(result.jpeg.meta, { kind: "image", name: "grand.jpg", mime: "image/jpeg", width: 4096, height: 2048, thumbnail: undefined });
  assert.equal(result.jpeg.type, "image/jpeg");
  assert.deepEqual(result.jpeg.size, [4096, 2048]);
  assert.deepEqual(result.jpeg.thumbSize, [64, 32]);
  assert.deepEqual(result.jpeg.keys, ["f0", "f1", "f2", "f3"]);
  assert.equal(result.banner.jpeg, true);
  assert.deepEqual(result.banner.size, [1500, 500]);
  for (const [r, g, b] of result.banner.pixels) assert.ok(r < 40 && g > 215 && b < 40, JSON.stringify(result.banner.pixels));
  assert.deepEqual(result.avatar, [512, 512]);

  // A video recorded from a 320 × 240 canvas: its size and duration (whole milliseconds) read
  // through a media element; bytes that are no video give 0 × 0 (null sizes) and duration 0.
  const video = await page.evaluate(async () => {
    const canvas = document.createElement("canvas");
    canvas.width = 320;
    canvas.height = 240;
    const g = canvas.getContext("2d");
    const recorder = new MediaRecorder(canvas.captureStream(25), { mimeType: "video/webm" });
    const chunks = [];
    recorder.ondataavailable = (e) => chunks.push(e.data);
    const stopped = new Promise((resolve) => (recorder.onstop = resolve));
    recorder.start();
    for (let frame = 0; frame < 20; frame++) {
      g.fillStyle = frame % 2 ? "#204080" : "#802040";
      g.fillRect(0, 0, 320, 240);
      await new Promise((r) => requestAnimationFrame(r));
    }
    recorder.stop();
    await stopped;
    const file = new File(chunks, "clip.webm", { type: "video/webm" });
    const prepared = await window.QvMedia.prepareAttachment(file);
    const broken = await window.QvMedia.prepareAttachment(new File([new Uint8Array(64)], "", { type: "video/mp4" }));
    return { meta: prepared.meta, preview: prepared.preview.startsWith("blob:"), same: prepared.bytes === file, broken: broken.meta };
  });
  assert.equal(video.meta.kind, "video");
  assert.equal(video.meta.name, "clip.webm");
  assert.equal(video.meta.width, 320);
  assert.equal(video.meta.height, 240);
  assert.ok(Number.isInteger(video.meta.duration_ms) && video.meta.duration_ms > 0, JSON.stringify(video.meta));
  assert.equal(video.preview, true);
  assert.equal(video.same, true);
  assert.deepEqual(video.broken, { kind: "video", name: "video", mime: "video/mp4", width: null, height: null, duration_ms: 0 });
  assert.deepEqual(errors, []);
});

// The microphone is Chromium's fake capture device (a beeping tone), on a loopback page, the
// secure context that capture needs.
test("a voice recording: its level, bytes, type and waveform; cancelling one leaves the microphone to the next", async (t) => {
  const code = await mediaBundle();
  const server = createHttpServer((request, response) => {
    if (request.url === "/media.js") {
      response.writeHead(200, { "Content-Type": "text/javascript" });
      return response.end(code);
    }
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end('<!doctype html><title>voice</title><script src="/media.js"></script>');
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => server.close());
  const origin = `http://127.0.0.1:${server.address().port}`;
  const args = ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream", "--autoplay-policy=no-user-gesture-required"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args });
  t.after(() => browser.close());
  const context = await browser.newContext();
  await context.grantPermissions(["microphone"], { origin });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(origin + "/");
  const result = await page.evaluate(async () => {
    const { startVoiceRecording } = window.QvMedia;
    const pause = () => new Promise((r) => setTimeout(r, 50));
    const cancelled = await startVoiceRecording();
    cancelled.cancel();
    const recording = await startVoiceRecording();
    // Until the meter has heard the tone and the recorder has delivered data twice over.
    let heard = 0;
    for (let i = 0; i < 200 && heard < 12; i++) {
      await pause();
      if (recording.level() > 0) heard++;
    }
    const level = recording.level();
    const done = await recording.stop();
    const head = new Uint8Array(await done.bytes.slice(0, 4).arrayBuffer());
    return { level, mime: done.mime, type: done.bytes.type, size: done.bytes.size, head: Array.from(head), durationMs: done.durationMs, waveform: done.waveform };
  });
  assert.ok(result.level > 0 && result.level <= 1, String(result.level));
  assert.equal(result.mime, "audio/webm");
  assert.equal(result.type, "audio/webm");
  assert.ok(result.size > 0);
  assert.deepEqual(result.head, [0x1a, 0x45, 0xdf, 0xa3], "a WebM (EBML) file");
  assert.ok(result.durationMs >= 600, String(result.durationMs));
  assert.equal(result.waveform.length, 64);
  assert.ok(result.waveform.every((v) => Number.isInteger(v) && v >= 0 && v <= 255));
  assert.equal(Math.max(...result.waveform), 255);
  assert.deepEqual(errors, []);
});
