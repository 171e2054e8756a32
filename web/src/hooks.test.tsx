import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { useCall } from "./calls/CallProvider";
import { useAppInfo } from "./appInfo";
import { AuthGate, AuthProvider, ErrorSplash, gateScreen, useAuth, useSignedIn } from "./auth";
import { useChat } from "./chat";
import { I18nProvider, translate } from "./i18n";
import { useNavigation } from "./navigation";
import { usePersonal } from "./personal";
import { BannerLine } from "./banner";
import { AppInfoProvider } from "./appInfo";

function Uses({ hook }: { hook: () => unknown }) {
  hook();
  return null;
}

describe("hooks outside their providers", () => {
  it.each([
    ["useAuth", useAuth, "useAuth doit être utilisé dans <AuthProvider>"],
    ["usePersonal", usePersonal, "usePersonal doit être utilisé dans <PersonalProvider>"],
    ["useChat", useChat, "useChat doit être utilisé dans <ChatProvider>"],
    ["useAppInfo", useAppInfo, "useAppInfo doit être utilisé dans <AppInfoProvider>"],
    ["useNavigation", useNavigation, "useNavigation doit être utilisé dans <NavigationProvider>"],
    ["useCall", useCall, "useCall doit être utilisé dans <CallProvider>"],
    ["useSignedIn", useSignedIn, "useSignedIn hors session"],
  ])("%s fails with its text", (_name, hook, text) => {
    expect(() => renderToStaticMarkup(<Uses hook={hook} />)).toThrow(new Error(text));
  });

  it("useSignedIn fails while the session is still loading", () => {
    expect(() =>
      renderToStaticMarkup(
        <AuthProvider>
          <Uses hook={useSignedIn} />
        </AuthProvider>,
      ),
    ).toThrow("useSignedIn hors session");
  });
});

describe("the gate", () => {
  it.each([
    [{ kind: "loading" }, "loading"],
    [{ kind: "error", code: "network", message: "x" }, "error"],
    [{ kind: "ready", state: { status: "locked", wait_seconds: 0 } }, "lock"],
    [{ kind: "ready", state: { status: "signed_out" } }, "sign-in"],
    [{ kind: "ready", state: { status: "signed_in", e2ee: "needs_link" } }, "link"],
    [{ kind: "ready", state: { status: "signed_in", e2ee: "ready" } }, "frame"],
  ] as const)("%j shows %s", (status, screen) => {
    expect(gateScreen(status)).toBe(screen);
  });

  const splash = (code: string, message: string) =>
    renderToStaticMarkup(
      <I18nProvider preference="fr" systemLanguages={[]}>
        <ErrorSplash code={code} message={message} onRetry={() => {}} />
      </I18nProvider>,
    );

  it("words its error splash by code; a bridge failure has no retry", () => {
    expect(splash("unavailable", "pont natif absent")).toContain("Cette page doit s&#x27;ouvrir dans l&#x27;application.");
    expect(splash("unavailable", "x")).not.toContain("<button");
    expect(splash("network", "x")).toContain("Le serveur ne répond pas. Vérifie ta connexion");
    expect(splash("network", "x")).toContain(">Réessayer</button>");
    // Any other failure shows its message, as text.
    expect(splash("unknown", "<img src=x onerror=alert(1)>")).toContain("&lt;img src=x onerror=alert(1)&gt;");
  });

  it("starts with the loading splash, the frame not yet mounted", () => {
    const html = renderToStaticMarkup(
      <I18nProvider preference="en" systemLanguages={[]}>
        <AuthProvider>
          <AuthGate screens={{ frame: () => <div id="frame" /> }} />
        </AuthProvider>
      </I18nProvider>,
    );
    expect(html).toContain('data-screen="splash"');
    expect(html).toContain(`<p>${translate("en", "auth.loading")}</p>`);
    expect(html).not.toContain("frame");
  });
});

describe("peer and service texts", () => {
  it("renders no announcement before the app information arrives", () => {
    const html = renderToStaticMarkup(
      <I18nProvider preference="fr" systemLanguages={[]}>
        <AppInfoProvider>
          <BannerLine dismissed={[]} onDismiss={() => {}} />
        </AppInfoProvider>
      </I18nProvider>,
    );
    expect(html).toBe("");
  });

  // Markup from the service or a peer is never parsed by the page: no source sets HTML.
  it("no source of the interface sets HTML directly", () => {
    const root = fileURLToPath(new URL(".", import.meta.url));
    const self = fileURLToPath(import.meta.url);
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (/\.(tsx?|jsx?|mjs)$/.test(name) && path !== self) files.push(path);
      }
    };
    walk(root);
    expect(files.length).toBeGreaterThan(10);
    const offending = files.filter((f) => /dangerouslySetInnerHTML|innerHTML|outerHTML|insertAdjacentHTML/.test(readFileSync(f, "utf8")));
    expect(offending).toEqual([]);
  });
});
