// The shell's fixture page, embedded in the program until the interface is built.
//
// In the fixture program of the shell's tests (its app_info replies {"fixture": true}) it
// exercises the page bridge the way the interface will, shows what it saw, and reports it through
// a command the fixture program answers (draft_set). In the real program it only does what the
// interface does on start (the system's languages, the service's application information, the
// session state) and shows the answers: it opens no link and shows no notification on the
// user's desktop.
const bridge = window.__QUORVELLE__;
const conversation = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const results = { violations: [] };
let fixtureProgram = false;

document.addEventListener("securitypolicyviolation", (e) => {
  results.violations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
});

const list = document.getElementById("checks");
function show(label, ok) {
  const item = document.createElement("li");
  item.className = ok ? "pass" : "fail";
  item.textContent = label;
  list.appendChild(item);
}

async function rejection(promise) {
  try {
    return { resolved: await promise };
  } catch (e) {
    return { rejected: e };
  }
}

const within = (ms, promise) =>
  Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve("timed out"), ms))]);

async function main() {
  results.href = location.href;
  results.secure = window.isSecureContext;
  results.inlineScriptRan = window.inlineScriptRan === true;
  show("Page servie par le schéma de l'application", location.protocol === "quorvelle:");

  try {
    await fetch("https://example.com/fixture");
    results.crossOrigin = "loaded";
  } catch (e) {
    results.crossOrigin = "refused";
  }
  show("Requête vers un autre site refusée", results.crossOrigin === "refused");

  const event = new Promise((resolve) => bridge.listen("app-info", (e) => resolve(e.payload)));
  const appInfo = await rejection(bridge.invoke("app_info"));
  if (!appInfo.resolved || appInfo.resolved.fixture !== true) return preview(appInfo);
  fixtureProgram = true;
  results.appInfo = appInfo.resolved;
  results.event = await within(5000, event);
  show("Événement reçu du cœur", typeof results.event === "object");

  results.locale = await bridge.invoke("system_locale");
  results.linkRefused = await rejection(bridge.invoke("open_link", { url: "ftp://example.com/x" }));
  results.argumentError = await rejection(bridge.invoke("open_link", {}));
  results.unknown = await rejection(bridge.invoke("no_such_command"));
  results.opened = await rejection(bridge.invoke("open_link", { url: "HTTPS://Example.com/a?b=1#c" }));
  results.attention = await bridge.invoke("request_attention");
  results.notify = await rejection(
    bridge.invoke("notify", { title: "É".repeat(101), body: "<b>Tom & Jerry</b> " + "x".repeat(400) }),
  );
  show("Commandes aller-retour par le pont", Array.isArray(results.locale));

  const upload = new Uint8Array(70000);
  for (let i = 0; i < upload.length; i++) upload[i] = i % 251;
  results.upload = await bridge.invoke("set_group_image", upload, { headers: { "x-conv": conversation } });
  const download = new Uint8Array(await bridge.invoke("group_image", { id: conversation }));
  results.download = { length: download.length, pattern: download.every((b, i) => b === (i * 7) % 256) };
  show("Octets dans les deux sens", results.download.pattern && results.upload.size === upload.length);

  // Let the page paint its list before the report, so that a screenshot taken then shows it.
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  await bridge.invoke("draft_set", { id: conversation, text: JSON.stringify(results) });
}

const described = (outcome) =>
  "resolved" in outcome ? JSON.stringify(outcome.resolved) : (outcome.rejected && outcome.rejected.message) || String(outcome.rejected);

// The real program: what the interface asks for on start, shown as it comes.
async function preview(appInfo) {
  const locale = await rejection(bridge.invoke("system_locale"));
  show("Langues du système : " + described(locale), "resolved" in locale);
  show("Service : " + described(appInfo), "resolved" in appInfo);
  const session = await rejection(bridge.invoke("auth_state"));
  show("Session : " + ("resolved" in session ? session.resolved.status : described(session)), "resolved" in session);
}

main().catch((e) => {
  show("Erreur : " + String(e), false);
  if (fixtureProgram) bridge.invoke("draft_set", { id: conversation, text: JSON.stringify({ failed: String(e) }) });
});
