// Expected figures are worked out by hand (channel arithmetic written out below) or measured with
// culori, a colour library of its own; none comes from the module under test.
import { wcagContrast, wcagLuminance } from "culori";
import { describe, expect, it } from "vitest";
import { defaultPreferences, THEMES } from "../preferences";
import { alpha, contrast, luminance, mix, parseColour } from "./colour";
import { colourProperties, customTheme, readableAccent, resolveAppearance, solidPair } from "./resolve";
import { NAMED_THEMES, namedTheme } from "./themes";

const hex = (c: string) => (c.startsWith("#") ? c : `#${c}`).trim().toLowerCase();

describe("colour parsing", () => {
  it.each([
    ["#A1b2C3", [161, 178, 195]],
    [" 0a0b0c ", [10, 11, 12]],
    ["FFFFFF", [255, 255, 255]],
  ])("accepts %j", (text, rgb) => {
    expect(parseColour(text)).toEqual(rgb);
  });

  it.each(["#abc", "ggg000", "", "#1234567", "# 123456", "12345g"])("refuses %j with the exact text", (text) => {
    expect(() => parseColour(text)).toThrow(new Error(`couleur invalide : ${text}`));
  });
});

describe("mix and alpha", () => {
  it.each([
    // 0 + 255 × 0.5 = 127.5, rounded up to 128 = 0x80
    ["#000000", "#ffffff", 0.5, "#808080"],
    // 10 × 0.25 = 2.5 → 3; 20 × 0.25 = 5; 31 × 0.25 = 7.75 → 8
    ["#000000", "#0a141f", 0.25, "#030508"],
    // t clamped to [0, 1]
    ["#102030", "#f0e0d0", 1.7, "#f0e0d0"],
    ["#102030", "#f0e0d0", -3, "#102030"],
    // written in lower case with "#", whatever the input
    ["ABCDEF", "#ABCDEF", 0.4, "#abcdef"],
  ])("mix(%s, %s, %s) = %s", (x, y, t, expected) => {
    expect(mix(x, y, t)).toBe(expected);
  });

  it("writes rgba() with a clamped alpha", () => {
    expect(alpha("#2f7bff", 0.16)).toBe("rgba(47, 123, 255, 0.16)");
    expect(alpha("000000", 2)).toBe("rgba(0, 0, 0, 1)");
    expect(alpha("#ffffff", -1)).toBe("rgba(255, 255, 255, 0)");
  });
});

describe("luminance and contrast", () => {
  it("gives 21 between black and white, whichever comes first", () => {
    expect(contrast("#000000", "#ffffff")).toBeCloseTo(21, 10);
    expect(contrast("#ffffff", "#000000")).toBeCloseTo(21, 10);
    expect(contrast("#777777", "#777777")).toBe(1);
  });

  it.each([
    ["#2f7bff", "#000000"],
    ["#0a5fe0", "#eef0f3"],
    ["#ff8fb8", "#0e0609"],
    ["#3a3c42", "#cfaebd"],
    ["#008000", "#ffff00"],
  ])("agrees with culori for %s on %s", (x, y) => {
    expect(luminance(x)).toBeCloseTo(wcagLuminance(hex(x)), 6);
    expect(contrast(x, y)).toBeCloseTo(wcagContrast(hex(x), hex(y)), 6);
  });
});

describe("the twelve themes", () => {
  it("come in the grid's order, with the state colours of their scheme", () => {
    expect(NAMED_THEMES.map((t) => t.id)).toEqual([...THEMES]);
    for (const t of NAMED_THEMES) {
      expect(t.palette.rail).toBe(t.palette.sidebar);
      expect(t.palette.app).toBe(t.palette.main);
      const state = [t.palette.danger, t.palette.success, t.palette.warning];
      expect(state).toEqual(t.scheme === "dark" ? ["#ff5c6c", "#3ddc97", "#ffb547"] : ["#c8253a", "#0f7a4f", "#9a5b00"]);
    }
    expect(NAMED_THEMES.filter((t) => t.scheme === "light").map((t) => t.id)).toEqual(["clair", "glacier"]);
    expect(namedTheme("sakura").palette).toMatchObject({ app: "#0e0609", rail: "#1f1218", borderStrong: "#4b2c3b", textFaint: "#b08d9d", accent: "#ff8fb8" });
  });
});

describe("the readable accent", () => {
  it("lifts #000000 on nuit by 0.08 toward white, one step at a time, until the contrast reaches 3", () => {
    // 0 → 20.4 → 20 (0x14); 20 + 235 × .08 = 38.8 → 39 (0x27); 56.28 → 56 (0x38); 71.92 → 72 (0x48);
    // 86.64 → 87 (0x57); 100.44 → 100 (0x64).
    const steps = ["#000000", "#141414", "#272727", "#383838", "#484848", "#575757", "#646464"];
    for (const s of steps.slice(0, -1)) expect(wcagContrast(s, "#000000")).toBeLessThan(3);
    expect(wcagContrast("#646464", "#000000")).toBeGreaterThanOrEqual(3);
    expect(readableAccent("#000000", namedTheme("nuit").palette)).toBe("#646464");
  });

  it("stops after 20 steps when the contrast is not reached by then", () => {
    // Grey 96 toward 240 by 0.08, rounded each time: 108, 119, 129, 138, 146, 154, 161, 167, 173, 178,
    // 183, 188, 192, 196, 200, 203, 206, 209, 211, 213 after the 20th; the 27th (225) would reach 3.
    expect(wcagContrast("#d5d5d5", "#808080")).toBeLessThan(3);
    expect(wcagContrast("#e1e1e1", "#808080")).toBeGreaterThanOrEqual(3);
    expect(readableAccent("#606060", { main: "#808080", text: "#f0f0f0" })).toBe("#d5d5d5");
  });

  it("leaves an accent that already reads well untouched", () => {
    expect(readableAccent("#0A5FE0", namedTheme("clair").palette)).toBe("#0a5fe0");
  });
});

describe("the solid accent pair", () => {
  it("takes white on a dark accent and darkens it 0.05 at a time to 4.5", () => {
    // #2f7bff × .95 = (44.65, 116.85, 242.25) → #2d75f2; × .95 again = (42.75, 111.15, 229.9) → #2b6fe6.
    expect(wcagContrast("#2f7bff", "#ffffff")).toBeGreaterThanOrEqual(2.6);
    expect(wcagContrast("#2d75f2", "#ffffff")).toBeLessThan(4.5);
    expect(wcagContrast("#2b6fe6", "#ffffff")).toBeGreaterThanOrEqual(4.5);
    expect(solidPair("#2f7bff")).toEqual({ background: "#2b6fe6", foreground: "#ffffff" });
  });

  it("takes #0a0a0a on a light accent, which then needs no change", () => {
    expect(wcagContrast("#ffc53d", "#ffffff")).toBeLessThan(2.6);
    expect(solidPair("#ffc53d")).toEqual({ background: "#ffc53d", foreground: "#0a0a0a" });
  });
});

describe("the custom theme", () => {
  it("makes #ffffff a light theme with readable texts against hover", () => {
    const t = customTheme("#ffffff", "#2f7bff");
    expect(t.id).toBe("custom");
    expect(t.scheme).toBe("light");
    const p = t.palette;
    expect(wcagContrast(p.rail, "#000000")).toBeGreaterThanOrEqual(13);
    // app = 255 × .93 = 237.15 → #ededed; hover = 255 × .95 = 242.25 → #f2f2f2; elevated = white
    expect(p).toMatchObject({ rail: "#ffffff", sidebar: "#ffffff", app: "#ededed", main: "#ededed", hover: "#f2f2f2", elevated: "#ffffff", accent: "#2f7bff", danger: "#c8253a" });
    expect(wcagContrast(p.text, p.hover)).toBeGreaterThanOrEqual(10);
    expect(wcagContrast(p.textMuted, p.hover)).toBeGreaterThanOrEqual(5.5);
    expect(wcagContrast(p.textFaint, p.hover)).toBeGreaterThanOrEqual(4.6);
    // the smallest steps that reach them: 0.92 already gives #141414 (255 × .08 = 20.4 → 20);
    // muted at 0.62 (96.9 → 97, #616161) and faint at 0.58 (107.1 → 107, #6b6b6b)
    expect([p.text, p.textMuted, p.textFaint]).toEqual(["#141414", "#616161", "#6b6b6b"]);
    expect(wcagContrast("#6b6b6b", "#f2f2f2")).toBeGreaterThanOrEqual(4.6);
    expect(wcagContrast("#727272", "#f2f2f2")).toBeLessThan(4.6); // step 0.56 (112.2 → 112)
  });

  it("makes #101624 a dark theme", () => {
    const t = customTheme("#101624", "#2f7bff");
    expect(t.scheme).toBe("dark");
    // already 18:1 against white, so the base stays; app = (7.2, 9.9, 16.2) → #070a10
    expect(t.palette).toMatchObject({ rail: "#101624", app: "#070a10", danger: "#ff5c6c" });
    expect(wcagContrast(t.palette.text, t.palette.hover)).toBeGreaterThanOrEqual(10);
  });

  it("moves a middle grey toward white until its base reaches 13 against black", () => {
    const p = customTheme("#808080", "#2f7bff").palette;
    expect(wcagContrast("#808080", "#000000")).toBeLessThan(13);
    expect(wcagContrast(p.rail, "#000000")).toBeGreaterThanOrEqual(13);
    expect(p.rail).toBe("#cdcdcd");
  });
});

describe("resolving the appearance", () => {
  const base = defaultPreferences().appearance;

  it.each([
    [true, "nuit"],
    [false, "clair"],
  ])("takes system as the dark preference says (dark %s → %s)", (dark, id) => {
    expect(resolveAppearance(base, dark).theme.id).toBe(id);
  });

  it("uses a valid chosen accent and falls back to the theme's for a bad one", () => {
    expect(resolveAppearance({ ...base, theme: "clair", accent: "#E5484D" }, false).accent).toBe("#e5484d");
    expect(resolveAppearance({ ...base, theme: "clair", accent: "#e54" }, false).accent).toBe("#0a5fe0");
  });

  it("gives a custom theme the accent of nuit when none is chosen", () => {
    const r = resolveAppearance({ ...base, theme: "custom", customBackground: "#ffffff" }, true);
    expect(r.theme.id).toBe("custom");
    expect(r.theme.palette.accent).toBe("#2f7bff");
  });

  it("fills the colour-property table", () => {
    const r = resolveAppearance({ ...base, theme: "clair", font: "mono" }, true);
    const props = colourProperties(r);
    expect(props).toMatchObject({
      "--c-app": "#eef0f3",
      "--c-sidebar": "#ffffff",
      "--c-text-faint": "#5f6775",
      "--c-accent": "#0a5fe0",
      "--c-accent-soft": "rgba(10, 95, 224, 0.12)",
      "--c-accent-border": "rgba(10, 95, 224, 0.45)",
      "--c-focus": "rgba(10, 95, 224, 0.6)",
      "--c-danger": "#c8253a",
      "--c-danger-soft": "rgba(200, 37, 58, 0.14)",
      "--c-overlay": "rgba(15, 20, 30, 0.35)",
      "--font-sans": '"JetBrains Mono Variable", monospace',
      "--shadow-elevated": "0 12px 32px rgba(15, 25, 40, 0.14), 0 0 0 1px rgba(15, 25, 40, 0.06)",
    });
    // accent hover: #0a5fe0 15 % toward #0e1116 = (10.6, 82.85, 193.9) → #0b53c2
    expect(props["--c-accent-hover"]).toBe("#0b53c2");
    expect(colourProperties(resolveAppearance(base, true))["--c-accent-soft"]).toBe("rgba(47, 123, 255, 0.16)");
  });
});
