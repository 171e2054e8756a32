// From the appearance preferences (and the system's dark preference) to the theme, the readable
// accent, its solid pair and the colour properties set on the root element.
import type { AppearancePreferences } from "../preferences";
import { alpha, contrast, isValidColour, mix, normalise } from "./colour";
import { fontStack, namedTheme, STATE_COLOURS, type FontId, type Palette, type Theme } from "./themes";

const BLACK = "#000000";
const WHITE = "#ffffff";
const NEAR_BLACK = "#0a0a0a";

// Up to 20 steps of 0.08 toward the text colour while the accent is hard to tell from main.
export function readableAccent(accent: string, palette: Pick<Palette, "main" | "text">): string {
  let a = normalise(accent);
  for (let i = 0; i < 20 && contrast(a, palette.main) < 3; i++) a = mix(a, palette.text, 0.08);
  return a;
}

export interface SolidPair {
  background: string;
  foreground: string;
}

// A filled surface in the accent with a text colour that stays readable on it.
export function solidPair(accent: string): SolidPair {
  const a = normalise(accent);
  const foreground = contrast(a, WHITE) >= 2.6 ? WHITE : NEAR_BLACK;
  const pole = foreground === WHITE ? BLACK : WHITE;
  let background = a;
  for (let i = 0; i < 25 && contrast(background, foreground) < 4.5; i++) background = mix(background, pole, 0.05);
  return { background, foreground };
}

// A whole theme computed from one background colour.
export function customTheme(background: string, accent: string): Theme {
  const g = normalise(background);
  const light = contrast(g, BLACK) >= contrast(g, WHITE);
  const textPole = light ? BLACK : WHITE;
  const otherPole = light ? WHITE : BLACK;
  let base = g;
  for (let i = 0; i < 40 && contrast(base, textPole) < 13; i++) base = mix(base, otherPole, 0.06);
  const step = (x: number) => mix(base, textPole, x);
  const hover = step(0.05);
  // The first of x, x + 0.02, x + 0.04, … below 1 whose contrast with hover reaches m.
  const textAtLeast = (x: number, m: number) => {
    for (let i = 0; x + 0.02 * i < 1; i++) {
      const c = step(x + 0.02 * i);
      if (contrast(c, hover) >= m) return c;
    }
    return step(1);
  };
  const app = mix(base, BLACK, light ? 0.07 : 0.55);
  const scheme = light ? "light" : "dark";
  return {
    id: "custom",
    scheme,
    palette: {
      app,
      main: app,
      rail: base,
      sidebar: base,
      elevated: light ? mix(base, WHITE, 0.6) : step(0.045),
      hover,
      active: step(0.1),
      border: step(0.1),
      borderStrong: step(0.2),
      text: textAtLeast(0.92, 10),
      textMuted: textAtLeast(0.6, 5.5),
      textFaint: textAtLeast(0.5, 4.6),
      accent: normalise(accent),
      ...STATE_COLOURS[scheme],
    },
  };
}

export interface ResolvedAppearance {
  theme: Theme;
  accent: string;
  solid: SolidPair;
  font: { id: FontId; stack: string };
  bubble: AppearancePreferences["bubble"];
  wallpaper: AppearancePreferences["wallpaper"];
}

export function resolveTheme(appearance: Pick<AppearancePreferences, "theme" | "accent" | "customBackground">, systemDark: boolean): Theme {
  if (appearance.theme === "system") return namedTheme(systemDark ? "nuit" : "clair");
  if (appearance.theme === "custom") {
    const accent = isValidColour(appearance.accent) ? appearance.accent : namedTheme("nuit").palette.accent;
    const background = isValidColour(appearance.customBackground) ? appearance.customBackground : "#101624";
    return customTheme(background, accent);
  }
  return namedTheme(appearance.theme);
}

export function resolveAppearance(appearance: AppearancePreferences, systemDark: boolean): ResolvedAppearance {
  const theme = resolveTheme(appearance, systemDark);
  const chosen = isValidColour(appearance.accent) ? appearance.accent : theme.palette.accent;
  const accent = readableAccent(chosen, theme.palette);
  return {
    theme,
    accent,
    solid: solidPair(accent),
    font: { id: appearance.font, stack: fontStack(appearance.font) },
    bubble: appearance.bubble,
    wallpaper: appearance.wallpaper,
  };
}

const PALETTE_PROPERTIES: ReadonlyArray<readonly [string, keyof Palette]> = [
  ["--c-app", "app"],
  ["--c-rail", "rail"],
  ["--c-sidebar", "sidebar"],
  ["--c-main", "main"],
  ["--c-elevated", "elevated"],
  ["--c-hover", "hover"],
  ["--c-active", "active"],
  ["--c-border", "border"],
  ["--c-border-strong", "borderStrong"],
  ["--c-text", "text"],
  ["--c-text-muted", "textMuted"],
  ["--c-text-faint", "textFaint"],
  ["--c-danger", "danger"],
  ["--c-success", "success"],
  ["--c-warning", "warning"],
];

export function colourProperties({ theme, accent, solid, font }: Pick<ResolvedAppearance, "theme" | "accent" | "solid" | "font">): Record<string, string> {
  const p = theme.palette;
  const dark = theme.scheme === "dark";
  const properties: Record<string, string> = {};
  for (const [name, key] of PALETTE_PROPERTIES) properties[name] = p[key];
  Object.assign(properties, {
    "--c-accent": accent,
    "--c-accent-hover": mix(accent, p.text, 0.15),
    "--c-accent-soft": alpha(accent, dark ? 0.16 : 0.12),
    "--c-accent-border": alpha(accent, 0.45),
    "--c-accent-solid": solid.background,
    "--c-accent-solid-hover": mix(solid.background, solid.foreground, 0.12),
    "--c-on-accent": solid.foreground,
    "--font-sans": font.stack,
    "--c-focus": alpha(accent, 0.6),
    "--c-danger-soft": alpha(p.danger, 0.14),
    "--c-overlay": dark ? "rgba(0, 0, 0, 0.6)" : "rgba(15, 20, 30, 0.35)",
    "--shadow-elevated": dark
      ? "0 12px 32px rgba(0, 0, 0, 0.55), 0 0 0 1px rgba(255, 255, 255, 0.04)"
      : "0 12px 32px rgba(15, 25, 40, 0.14), 0 0 0 1px rgba(15, 25, 40, 0.06)",
  });
  return properties;
}
