// What the browser tests share: the test service and UI host processes, Debian's Chromium
// driven by playwright-core (never a downloaded browser), and a page that fails its test on any
// policy violation, console error or request off its host's origin.
import { spawn, execFileSync } from "node:child_process";
import { createInterface } from "node:readline";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the ctest test sets it)`);
  return value;
}

// Chromium from QV_CHROMIUM, else the first "chromium" on PATH.
export function chromiumPath() {
  if (process.env.QV_CHROMIUM) return process.env.QV_CHROMIUM;
  return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
}

// Starts a program whose first line on standard output is its port; stops it at the end.
async function startPortProgram(program, args, t, env = undefined) {
  const child = spawn(program, args, { stdio: ["ignore", "pipe", "pipe"], env: env ? { ...process.env, ...env } : process.env });
  const lines = createInterface({ input: child.stdout });
  // What the program writes after its port, kept for the checks that no secret shows in it; its
  // standard error still reaches the test's own.
  const written = [];
  child.stderr.on("data", (chunk) => {
    written.push(chunk.toString());
    process.stderr.write(chunk);
  });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${program} printed no port in 30 s`)), 30_000);
    child.once("exit", (code) => reject(new Error(`${program} ended (${code}) before it listened`)));
    lines.once("line", (line) => {
      clearTimeout(timer);
      lines.on("line", (later) => written.push(later + "\n"));
      resolve(Number(line.trim()));
    });
  });
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      const timer = setTimeout(() => child.kill("SIGKILL"), 15_000);
      child.once("exit", () => {
        clearTimeout(timer);
        resolve();
      });
      child.kill("SIGTERM");
    });
  t?.after(stop);
  return { port, child, stop, output: () => written.join("") };
}

export async function startService(t) {
  const s = await startPortProgram(required("QV_TEST_SERVICE"), ["--test-control"], t);
  return { ...s, url: `http://127.0.0.1:${s.port}` };
}

// `env`: variables to set for the host (such as the system's languages); undefined removes one.
export async function startHost(t, serviceUrl, extra = [], env = undefined) {
  // QV_UI_ASSETS: a web build made apart, served instead of the host's embedded files.
  const assets = process.env.QV_UI_ASSETS ? ["--assets", process.env.QV_UI_ASSETS] : [];
  const h = await startPortProgram(required("QV_UI_HOST"), ["--service", serviceUrl, ...assets, ...extra], t, env);
  return { ...h, origin: `http://127.0.0.1:${h.port}` };
}

export function tempDir(t, prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

export async function launchBrowser(t) {
  const args = [
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-default-apps",
    "--no-first-run",
    "--disable-dev-shm-usage",
  ];
  // Chromium's sandbox cannot start for root (CI containers).
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args });
  t.after(() => browser.close());
  return browser;
}

// A page at 1280 × 800 that records what must not happen. `finish` fails the test on anything
// not listed in `expected` (violated directives that the test provokes) and saves a screenshot.
// `allowOrigins`: origins besides the host's that the page may reach (a media address).
export async function openPage(t, browser, origin, { locale = "en-US", allowOrigins = [] } = {}) {
  const allowed = (url) => url.origin === origin || allowOrigins.includes(url.origin);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, serviceWorkers: "block", locale });
  const page = await context.newPage();
  const found = { violations: [], consoleErrors: [], offOrigin: [], pageErrors: [] };
  await page.exposeFunction("__reportViolation", (v) => found.violations.push(v));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      window.__reportViolation({ directive: e.effectiveDirective, blocked: e.blockedURI, disposition: e.disposition });
    });
  });
  page.on("console", (message) => {
    if (message.type() === "error") found.consoleErrors.push(message.text());
  });
  page.on("pageerror", (error) => found.pageErrors.push(String(error)));
  // Nothing leaves the host's origin: a request that the policy did not stop is aborted here and
  // fails the test. (Chromium reports a request that its policy blocked too, failed as such.)
  const offOrigin = new Map();
  page.on("request", (request) => {
    const url = request.url();
    if (url.startsWith("data:") || url.startsWith("blob:")) return;
    if (!allowed(new URL(url))) offOrigin.set(request, url);
  });
  page.on("requestfailed", (request) => {
    if (/^(csp|net::ERR_BLOCKED_BY_CSP)$/.test(request.failure()?.errorText ?? "")) offOrigin.delete(request);
  });
  await context.route(
    (url) => !allowed(url) && url.protocol !== "data:" && url.protocol !== "blob:",
    (route) => route.abort("blockedbyclient"),
  );
  // `allowedErrors`: console errors the test provokes besides the policy's own messages.
  const finish = async (name, { expected = [], allowedErrors = [] } = {}) => {
    found.offOrigin = [...offOrigin.values()];
    const dir = required("QV_SCREENSHOT_DIR");
    mkdirSync(dir, { recursive: true });
    await page.screenshot({ path: join(dir, `${name}.png`), type: "png" });
    const unexpected = found.violations.filter((v) => !expected.includes(v.directive));
    const errors = found.consoleErrors.filter(
      (text) => !(expected.length && /Content Security Policy/.test(text)) && !allowedErrors.some((re) => re.test(text)),
    );
    const report = JSON.stringify(found, null, 2);
    if (unexpected.length) throw new Error(`policy violations: ${report}`);
    if (errors.length) throw new Error(`console errors: ${report}`);
    if (found.pageErrors.length) throw new Error(`page errors: ${report}`);
    if (found.offOrigin.length) throw new Error(`requests off the host's origin: ${report}`);
    await context.close();
  };
  return { page, context, found, finish };
}

// Waits for a condition that the behaviour itself brings about, polling at most `ms`.
export async function until(what, check, ms = 20_000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export async function hostRecord(origin) {
  const response = await fetch(`${origin}/_host/record`);
  return response.json();
}

// A command called through the page's bridge, as the interface calls it: {ok, value} or
// {ok: false, error}.
export const invoke = (page, command, args = {}) =>
  page.evaluate(
    ([command, args]) => window.__QUORVELLE__.invoke(command, args).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error })),
    [command, args],
  );

// Opens the host's page, registers `username` through the bridge, and reloads into the signed-in
// frame; the new account's id.
export async function registerThroughPage(page, origin, username, password) {
  await page.goto(origin + "/");
  await page.locator('[data-screen="sign-in"]').waitFor({ state: "attached", timeout: 20_000 });
  const r = await invoke(page, "register", { username, password });
  if (!r.ok) throw new Error(`register failed: ${JSON.stringify(r)}`);
  await page.reload();
  await page.locator('[data-screen="frame"]').waitFor({ timeout: 20_000 });
  return r.value.account.account_id;
}
