import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { I18nProvider } from "../i18n";
import { NavigationProvider } from "../navigation";
import { defaultPreferences } from "../preferences";
import { AboutPage } from "./AboutPage";
import { AppInfoProvider } from "../appInfo";
import { UpdateBanner } from "./UpdateBanner";
import { UpdatesContext, useUpdates, type UpdatesValue } from "./UpdateProvider";
import type { UpdateInfo } from "./controller";

function value(info: UpdateInfo | null, change: Partial<UpdatesValue> = {}): UpdatesValue {
  const noop = async () => {};
  return {
    info, phase: "idle", progress: null, error: null, prompt: !!info?.latest,
    check: noop, download: noop, install: noop, postpone: () => {},
    preferences: defaultPreferences().updates, setPreferences: () => {},
    ...change,
  };
}

const render = (v: UpdatesValue, page = <UpdateBanner />) =>
  renderToStaticMarkup(
    <I18nProvider preference="fr" systemLanguages={[]}>
      <AppInfoProvider>
        <NavigationProvider>
          <UpdatesContext.Provider value={v}>{page}</UpdatesContext.Provider>
        </NavigationProvider>
      </AppInfoProvider>
    </I18nProvider>,
  );

const latest = (extra: Partial<NonNullable<UpdateInfo["latest"]>> = {}): UpdateInfo => ({
  current: "0.3.0",
  latest: { version: "0.4.0", ready: false, critical: false, notes: null, ...extra },
});

describe("the update banner", () => {
  it.each([
    ["a release not downloaded", latest(), {}, ["La version 0.4.0 est disponible", "Télécharger", "Plus tard", "Nouveautés"], ["banner-warning"]],
    ["a downloaded release", latest({ ready: true }), {}, ["Redémarrer et installer"], ["Télécharger"]],
    ["a download of unknown size", latest(), { phase: "downloading" as const }, ["Téléchargement 0 %", "disabled"], []],
    ["a critical release", latest({ critical: true }), {}, ["banner-warning", "Mise à jour de sécurité 0.4.0 à installer"], ["Plus tard"]],
    ["a failure", latest(), { error: "Mise à jour refusée : sa signature n'est pas valide." }, ["Mise à jour refusée"], ["est disponible"]],
  ])("%s", (_name, info, change, present, absent) => {
    const html = render(value(info, change));
    for (const text of present) expect(html).toContain(text);
    for (const text of absent) expect(html).not.toContain(text);
  });

  it("shows nothing when the release is postponed", () => {
    expect(render(value(latest(), { prompt: false }))).toBe("");
  });
});

describe("the about page", () => {
  it("shows the build's version and 'Pas encore vérifié' before any check", () => {
    const html = render(value(null), <AboutPage />);
    expect(html).toContain("Version 0.3.0");
    expect(html).toContain("Pas encore vérifié");
    expect(html).toContain("Vérifier maintenant");
  });

  it("shows release notes holding markup as text, in the interface language", () => {
    const html = render(value(latest({ notes: { en: "x", fr: "<img src=x onerror=alert(1)>Corrections" } })), <AboutPage />);
    expect(html).toContain("&lt;img src=x onerror=alert(1)&gt;Corrections");
    expect(html).not.toContain("<img");
  });

  it("useUpdates outside its provider fails with its text", () => {
    function Uses() {
      useUpdates();
      return null;
    }
    expect(() => renderToStaticMarkup(<Uses />)).toThrow(new Error("useUpdates doit être utilisé dans <UpdateProvider>"));
  });
});
