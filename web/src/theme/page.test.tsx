import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { I18nProvider } from "../i18n";
import { PersonalProvider } from "../personal";
import { defaultPreferences, type AppearancePreferences } from "../preferences";
import { AppearancePage, DEFAULT_QUICK_REACTIONS, quickReactions, replaceReaction, ThemeProvider } from ".";

describe("quick reactions", () => {
  const d = [...DEFAULT_QUICK_REACTIONS];
  it.each([
    ["a new emoji takes its slot", d, 2, "🎉", ["👍", "❤️", "🎉", "😮", "😢", "🔥"]],
    ["a repeat of an earlier one is dropped", d, 4, "👍", ["👍", "❤️", "😂", "😮", "🔥"]],
    ["a repeat of a later one drops the later", d, 0, "🔥", ["🔥", "❤️", "😂", "😮", "😢"]],
    ["the same emoji again changes nothing", d, 1, "❤️", d],
  ])("%s", (_what, list, slot, emoji, expected) => {
    expect(replaceReaction(list, slot, emoji)).toEqual(expected);
  });

  it("offers the defaults only while the personal list is empty", () => {
    expect(quickReactions([])).toEqual(["👍", "❤️", "😂", "😮", "😢", "🔥"]);
    expect(quickReactions(["🎉"])).toEqual(["🎉"]);
  });
});

function page(appearance: Partial<AppearancePreferences>) {
  const preferences = { ...defaultPreferences().appearance, ...appearance };
  return renderToStaticMarkup(
    <I18nProvider preference="fr" systemLanguages={["fr"]}>
      <ThemeProvider preferences={preferences} onChange={() => {}} systemDark={true}>
        <PersonalProvider>
          <AppearancePage />
        </PersonalProvider>
      </ThemeProvider>
    </I18nProvider>,
  );
}

describe("the appearance page", () => {
  it("shows the system card, the twelve themes and Mon thème in order, the chosen one checked", () => {
    const html = page({ theme: "sakura" });
    const cards = [...html.matchAll(/data-theme-card="([a-z]+)"/g)].map((m) => m[1]);
    expect(cards).toEqual(["system", "nuit", "anthracite", "clair", "oled", "aurore", "emeraude", "braise", "glacier", "amethyste", "abysse", "sakura", "cafe", "custom"]);
    expect(html).toMatch(/aria-checked="true"[^>]*data-theme-card="sakura"/);
    expect(html).toContain("Émeraude");
    expect(html).not.toContain('id="appearance-custom-bg"');
    expect(page({ theme: "custom" })).toContain('id="appearance-custom-bg"');
  });

  it("labels the twelve presets by their hex text and ticks the chosen accent", () => {
    const html = page({ accent: "#FF4D8D" });
    expect([...html.matchAll(/aria-label="(#[0-9a-f]{6})"/g)].map((m) => m[1])).toHaveLength(12);
    expect(html).toMatch(/aria-checked="true" aria-label="#ff4d8d"[^>]*><svg/);
    expect(html).toMatch(/aria-checked="false"[^>]*data-accent="theme"/);
    const own = page({ accent: "#123456" });
    expect(own).toMatch(/data-accent="custom" aria-checked="true"/);
  });

  it("writes each font option in its own font and shows fourteen wallpapers and six reactions", () => {
    const html = page({});
    expect(html).toContain('<option value="mono" style="font-family:&quot;JetBrains Mono Variable&quot;, monospace">JetBrains Mono</option>');
    expect(html).toContain(">Police du système</option>");
    expect(html.match(/wallpaper-swatch/g)).toHaveLength(14);
    expect(html.match(/class="reaction-slot"/g)).toHaveLength(6);
    expect(html).toContain("Salut ! Tu as vu le nouveau thème ?");
  });
});
