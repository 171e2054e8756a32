// The built interface in headless Chromium through the UI test host, with a real core behind it
// against the test service.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync, chmodSync } from "node:fs";
import { join } from "node:path";
import { hostRecord, invoke, launchBrowser, openPage, required, startHost, startService, tempDir, until } from "./harness.mjs";

// The policy the shell gives every HTML page; the host adds the hash of the page script as it
// injects it, the build adds the media service's origins to connect-src.
function expectedPolicy(scriptHash) {
  const media = process.env.QV_MEDIA_ORIGINS ?? "";
  return [
    ["default-src", "'self'"],
    ["base-uri", "'none'"],
    ["connect-src", "'self' ipc: http://ipc.localhost" + (media ? " " + media : "")],
    ["font-src", "'self'"],
    ["form-action", "'none'"],
    ["frame-ancestors", "'none'"],
    ["img-src", "'self' data: blob:"],
    ["media-src", "'self' blob:"],
    ["object-src", "'none'"],
    ["script-src", `'self' '${scriptHash}'`],
    ["style-src", "'self' 'unsafe-inline'"],
    ["worker-src", "'self' blob:"],
  ]
    .map(([name, sources]) => `${name} ${sources}`)
    .join("; ");
}


test("the page loads under the configured policy and asks the real core", async (t) => {
  const service = await startService(t);
  const host = await startHost(t, service.url);
  const browser = await launchBrowser(t);
  const { page, finish } = await openPage(t, browser, host.origin);

  const response = await page.goto(host.origin + "/");
  assert.equal(response.status(), 200);
  const html = await response.text();
  const injected = html.match(/^<!doctype html>\n<html lang="fr">\n  <head><script>([\s\S]*?)<\/script>/);
  assert.ok(injected, "the page script comes first in the head");
  const hash = "sha256-" + createHash("sha256").update(injected[1], "utf8").digest("base64");
  assert.equal(response.headers()["content-security-policy"], expectedPolicy(hash));
  assert.equal(html.replace(`<script>${injected[1]}</script>`, ""), readFileSync(join(required("QV_WEB_DIST_DIR"), "index.html"), "utf8"));

  // The gate asked the real core: signed out, it shows the sign-in screen's place.
  await page.locator('[data-screen="sign-in"]').waitFor({ state: "attached", timeout: 20_000 });
  assert.deepEqual((await invoke(page, "auth_state")).value.status, "signed_out");
  assert.equal((await invoke(page, "system_locale")).ok, true);

  // Every font face is a file of the page's origin that font-src admits.
  const fonts = await page.evaluate(async () => {
    const probes = [
      ['16px "Inter Variable"', "Ἀ"],
      ['16px "Source Serif 4 Variable"', "Ж"],
      ['16px "IBM Plex Sans Variable"', "Ω"],
      ['16px "Nunito Variable"', "ệ"],
      ['16px "JetBrains Mono Variable"', "Ѡ"],
      ['16px "Atkinson Hyperlegible Next Variable"', "ő"],
    ];
    const loaded = [];
    for (const [font, text] of probes) loaded.push((await document.fonts.load(font, text)).length);
    return loaded;
  });
  assert.ok(fonts.every((n) => n >= 1), `faces loaded per family: ${fonts}`);
  await finish("ui-start-page");
});

test("refused by the policy, each with its violation; commands outside the table refused", async (t) => {
  const service = await startService(t);
  const host = await startHost(t, service.url);
  const browser = await launchBrowser(t);
  const { page, found, finish } = await openPage(t, browser, host.origin);
  await page.goto(host.origin + "/");
  await page.locator('[data-screen="sign-in"]').waitFor({ state: "attached", timeout: 20_000 });

  const attempts = [
    {
      directive: "connect-src",
      blocked: service.url,
      run: (url) => fetch(url + "/v1/app").then(() => "fetched", () => "refused"),
    },
    {
      directive: "img-src",
      blocked: "https://images.example.org/a.png",
      run: (url) =>
        new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve("loaded");
          img.onerror = () => resolve("refused");
          img.src = url;
        }),
    },
    {
      directive: "script-src-elem",
      blocked: "data",
      run: () =>
        new Promise((resolve) => {
          const script = document.createElement("script");
          script.src = "data:text/javascript,window.__dataScriptRan=true";
          script.onload = () => resolve(window.__dataScriptRan ? "ran" : "loaded");
          script.onerror = () => resolve("refused");
          document.head.append(script);
        }),
    },
    {
      directive: "form-action",
      blocked: host.origin + "/envoi",
      run: (url) =>
        new Promise((resolve) => {
          document.addEventListener("securitypolicyviolation", () => resolve("refused"), { once: true });
          const form = document.createElement("form");
          form.method = "post";
          form.action = url;
          document.body.append(form);
          form.submit();
          setTimeout(() => resolve("no violation"), 5_000);
        }),
    },
  ];
  for (const attempt of attempts) {
    const before = found.violations.length;
    const outcome = await page.evaluate(`(${attempt.run.toString()})(${JSON.stringify(attempt.blocked)})`);
    assert.equal(outcome, "refused", attempt.directive);
    const seen = await until(`a ${attempt.directive} violation`, () =>
      found.violations.slice(before).find((v) => v.directive === attempt.directive),
    );
    assert.equal(seen.disposition, "enforce");
    assert.ok(seen.blocked.startsWith(attempt.blocked), `${seen.blocked} for ${attempt.blocked}`);
  }
  assert.equal(page.url(), host.origin + "/", "the form did not navigate");

  // A name outside the 132 commands, and one inside that reaches the host's record.
  const unknown = await invoke(page, "plugin:notification|notify", { title: "x", body: "y" });
  assert.deepEqual(unknown, { ok: false, error: "command plugin:notification|notify not found" });
  const notified = await invoke(page, "notify", { title: "Nouveau message", body: "Bonjour" });
  assert.deepEqual(notified, { ok: true, value: null });
  assert.deepEqual((await hostRecord(host.origin)).notifications, [{ title: "Nouveau message", body: "Bonjour" }]);

  // The browser logs the not-found answer of the unknown command as a failed load.
  await finish("ui-refusals", {
    expected: attempts.map((a) => a.directive),
    allowedErrors: [/^Failed to load resource: the server responded with a status of 404/],
  });
});

test("calls and events only from the host's own origin and Host", async (t) => {
  const service = await startService(t);
  const host = await startHost(t, service.url);
  const call = (headers) =>
    fetch(host.origin + "/ipc/auth_state", { method: "POST", headers: { "Content-Type": "application/json", ...headers }, body: "{}" });
  const own = await call({ Origin: host.origin });
  assert.equal(own.headers.get("x-quorvelle-reply"), "value");
  for (const origin of [null, "http://127.0.0.1:1", "http://localhost:" + host.port, "null"]) {
    const r = await call(origin ? { Origin: origin } : {});
    assert.equal(r.status, 403, String(origin));
    assert.equal(r.headers.get("x-quorvelle-reply"), "refused");
  }
  const events = await fetch(host.origin + "/ipc/events", { headers: { Origin: "http://127.0.0.1:1" } });
  assert.equal(events.status, 403);
  // Another Host is another site, even on the same socket.
  const { request } = await import("node:http");
  const status = await new Promise((resolve, reject) => {
    const r = request({ host: "127.0.0.1", port: host.port, path: "/index.html", headers: { Host: "rebound.example" } }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    r.on("error", reject);
    r.end();
  });
  assert.equal(status, 421);
});

// A release signed by a key made for this test, published on the test service.
function publishRelease(dir, serviceUrl, version) {
  execFileSync("minisign", ["-G", "-W", "-p", join(dir, "release.pub"), "-s", join(dir, "release.key")], { stdio: "ignore" });
  let content = `#!/bin/sh\n# Quorvelle ${version}\n`;
  while (content.length < 150_000) content += `exec true # ${version} ---------------------------------------\n`;
  const file = join(dir, "release");
  writeFileSync(file, content);
  execFileSync("minisign", ["-S", "-s", join(dir, "release.key"), "-m", file, "-x", file + ".minisig", "-t", "file:quorvelle"], {
    stdio: "ignore",
  });
  const signature = Buffer.from(readFileSync(file + ".minisig")).toString("base64");
  return { content, signature, name: `quorvelle-${version}` };
}

test("a listener on update-progress receives the download's progress in order", async (t) => {
  const dir = tempDir(t, "qv-ui-update-");
  const service = await startService(t);
  const release = publishRelease(dir, service.url, "0.4.0");
  const put = (path, body) => fetch(service.url + path, { method: "PUT", body }).then((r) => assert.ok(r.ok, path));
  await put(`/_test/releases/${release.name}`, release.content);
  await put(
    "/_test/updates",
    JSON.stringify({
      version: "0.4.0",
      notes: "Notes de version",
      pub_date: "2026-12-31T00:00:00Z",
      platforms: { "linux-x86_64": { url: `${service.url}/v1/releases/${release.name}`, signature: release.signature } },
    }),
  );
  const program = join(dir, "programme");
  writeFileSync(program, "ancienne version");
  chmodSync(program, 0o755);
  const host = await startHost(t, service.url, ["--update-key", join(dir, "release.pub"), "--program", program]);
  const browser = await launchBrowser(t);
  const { page, finish } = await openPage(t, browser, host.origin);
  await page.goto(host.origin + "/");
  await page.locator('[data-screen="sign-in"]').waitFor({ state: "attached", timeout: 20_000 });
  await until("the page's event stream", async () => (await hostRecord(host.origin)).listeners >= 1);

  const { reply, events } = await page.evaluate(async () => {
    const events = [];
    const unsubscribe = await window.__QUORVELLE__.listen("update-progress", (e) => events.push(e.payload));
    const reply = await window.__QUORVELLE__.invoke("update_download", {});
    // The events travel apart from the reply: wait until the last one counts every byte.
    const total = () => (events.length ? events[events.length - 1][1] : -1);
    for (let i = 0; i < 200 && (events.length === 0 || events[events.length - 1][0] !== total()); i++)
      await new Promise((r) => setTimeout(r, 50));
    unsubscribe();
    return { reply, events };
  });
  assert.equal(reply.latest.version, "0.4.0");
  assert.equal(reply.latest.ready, true);
  assert.ok(events.length >= 2, JSON.stringify(events));
  let last = 0;
  for (const [received, total] of events) {
    assert.ok(received > last, `in order: ${JSON.stringify(events)}`);
    assert.equal(total, release.content.length);
    last = received;
  }
  assert.equal(last, release.content.length);
  await finish("ui-update-progress");
});

// Two hosts on one service, each a device of its own: an account registered through one (its
// secrets in a private keyring) signs in through the other (secrets in memory), which then has
// to be linked before it can read end-to-end messages.
test("several hosts share one service", async (t) => {
  const service = await startService(t);
  const first = await startHost(t, service.url, ["--keyring"]);
  const second = await startHost(t, service.url);
  const browser = await launchBrowser(t);
  const a = await openPage(t, browser, first.origin);
  const b = await openPage(t, browser, second.origin);
  await a.page.goto(first.origin + "/");
  await b.page.goto(second.origin + "/");

  const username = "hote" + process.pid;
  const password = "un mot de passe assez long";
  const registered = await invoke(a.page, "register", { username, password });
  assert.equal(registered.ok, true, JSON.stringify(registered));
  assert.equal(registered.value.status, "signed_in");
  assert.equal(registered.value.e2ee, "ready");
  assert.equal(registered.value.volatile_storage, false, "the keyring keeps the first host's secrets");

  assert.equal((await invoke(b.page, "auth_state")).value.status, "signed_out");
  const login = await invoke(b.page, "login", { identifier: username, password });
  assert.equal(login.ok, true, JSON.stringify(login));
  assert.equal(login.value.kind, "done");
  assert.equal(login.value.state.status, "signed_in");
  assert.equal(login.value.state.e2ee, "needs_link");
  assert.equal((await invoke(a.page, "auth_state")).value.status, "signed_in");
  // Loaded again, each page shows its device's session as it now stands: the first the frame,
  // the second (not yet linked) the device-link screen's place.
  for (const [{ page }, screen] of [[a, "frame"], [b, "link"]]) {
    await page.reload();
    await page.locator(`[data-screen="${screen}"]`).waitFor({ state: "attached", timeout: 20_000 });
  }
  await a.finish("ui-two-hosts-first");
  await b.finish("ui-two-hosts-second");
});
