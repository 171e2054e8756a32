// The named themes, accent presets and fonts of the interface.
import type { FONTS, ThemeId } from "../preferences";

export type Scheme = "dark" | "light";

export interface Palette {
  app: string;
  rail: string;
  sidebar: string;
  main: string;
  elevated: string;
  hover: string;
  active: string;
  border: string;
  borderStrong: string;
  text: string;
  textMuted: string;
  textFaint: string;
  accent: string;
  danger: string;
  success: string;
  warning: string;
}

export interface Theme {
  id: ThemeId | "custom";
  scheme: Scheme;
  palette: Palette;
}

export const STATE_COLOURS: Record<Scheme, Pick<Palette, "danger" | "success" | "warning">> = {
  dark: { danger: "#ff5c6c", success: "#3ddc97", warning: "#ffb547" },
  light: { danger: "#c8253a", success: "#0f7a4f", warning: "#9a5b00" },
};

// id, scheme, app/main, rail/sidebar, elevated, hover, active, border, borderStrong, text,
// textMuted, textFaint, accent: the order of the theme grid.
const TABLE: ReadonlyArray<readonly [ThemeId, Scheme, ...string[]]> = [
  ["nuit", "dark", "#000000", "#17181a", "#222326", "#222326", "#303237", "#26272b", "#3a3c42", "#ffffff", "#aaacb2", "#8e9097", "#2f7bff"],
  ["anthracite", "dark", "#16181c", "#22252b", "#2a2e35", "#2b2f36", "#343941", "#2f333a", "#3c414a", "#eef0f3", "#b0b6c0", "#99a0ab", "#3d86ff"],
  ["clair", "light", "#eef0f3", "#ffffff", "#ffffff", "#e9ecf1", "#dde2ea", "#dfe3e9", "#c9cfd8", "#0e1116", "#4a5260", "#5f6775", "#0a5fe0"],
  ["oled", "dark", "#000000", "#000000", "#0d0d0f", "#111114", "#1a1a1f", "#16161a", "#26262c", "#ffffff", "#a6a6ad", "#8c8c94", "#2f7bff"],
  ["aurore", "dark", "#0a0714", "#151027", "#1e1736", "#1f1838", "#2a2149", "#251d40", "#352a59", "#f4f1ff", "#b5acd3", "#9b92ba", "#9b6bff"],
  ["emeraude", "dark", "#04100c", "#0b1e17", "#122a21", "#132c22", "#1a3a2d", "#173327", "#224536", "#ecfbf4", "#a4c7b8", "#8aae9f", "#22c98a"],
  ["braise", "dark", "#0f0806", "#1c110d", "#271813", "#291914", "#36211a", "#2f1d17", "#432a21", "#fff3ee", "#cfb2a6", "#b4978b", "#ff6a3d"],
  ["glacier", "light", "#e7f1f7", "#fbfdff", "#ffffff", "#e1edf5", "#d2e4ef", "#d6e5ee", "#bfd4e1", "#0a1720", "#3f5463", "#566b7a", "#00739c"],
  ["amethyste", "dark", "#08060d", "#17131f", "#231d30", "#231d30", "#33294a", "#241d32", "#3a2f52", "#f5f2ff", "#b6acca", "#978dad", "#a78bfa"],
  ["abysse", "dark", "#020910", "#0b1722", "#142534", "#13222f", "#1c3447", "#132431", "#234156", "#edf7ff", "#9fb8ca", "#8299ab", "#38bdf8"],
  ["sakura", "dark", "#0e0609", "#1f1218", "#2e1b24", "#2c1a22", "#432634", "#2c1a23", "#4b2c3b", "#fff1f6", "#cfaebd", "#b08d9d", "#ff8fb8"],
  ["cafe", "dark", "#0c0906", "#1b1611", "#292119", "#271f18", "#3a2f24", "#261f17", "#453829", "#fbf4ea", "#c4b5a1", "#a29482", "#e0a45e"],
];

export const NAMED_THEMES: readonly Theme[] = TABLE.map(([id, scheme, app, rail, elevated, hover, active, border, borderStrong, text, textMuted, textFaint, accent]) => ({
  id,
  scheme,
  palette: { app, main: app, rail, sidebar: rail, elevated, hover, active, border, borderStrong, text, textMuted, textFaint, accent, ...STATE_COLOURS[scheme] },
}));

export function namedTheme(id: ThemeId): Theme {
  return NAMED_THEMES.find((t) => t.id === id)!;
}

export const ACCENT_PRESETS = [
  "#2f7bff", "#00b4d8", "#22c98a", "#a3e635", "#ffc53d", "#ff6a3d", "#ff4d8d", "#9b6bff", "#8b7cf6", "#e5484d", "#c08457", "#8e9097",
] as const;

export type FontId = (typeof FONTS)[number];

// The name shown; null for "system", whose name is a translated text.
export const FONT_STACKS: ReadonlyArray<{ id: FontId; name: string | null; stack: string }> = [
  { id: "inter", name: "Inter", stack: '"Inter Variable", "Inter", system-ui, sans-serif' },
  { id: "system", name: null, stack: 'system-ui, -apple-system, "Segoe UI", sans-serif' },
  { id: "atkinson", name: "Atkinson Hyperlegible", stack: '"Atkinson Hyperlegible Next Variable", sans-serif' },
  { id: "plex", name: "IBM Plex Sans", stack: '"IBM Plex Sans Variable", sans-serif' },
  { id: "nunito", name: "Nunito", stack: '"Nunito Variable", sans-serif' },
  { id: "serif", name: "Source Serif", stack: '"Source Serif 4 Variable", serif' },
  { id: "mono", name: "JetBrains Mono", stack: '"JetBrains Mono Variable", monospace' },
];

export function fontStack(id: FontId): string {
  return (FONT_STACKS.find((f) => f.id === id) ?? FONT_STACKS[0]).stack;
}
