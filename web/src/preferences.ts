// The device's own interface preferences: one record in the web view's local storage, read once
// at start, checked field by field, written back whole after every change.
import { useCallback, useMemo, useState } from "react";
import { isLanguagePreference, type LanguagePreference } from "./i18n";

export const PREFERENCES_KEY = "quorvelle.preferences.v1";
export const MAX_DISMISSED = 50;

export const THEMES = [
  "nuit", "anthracite", "clair", "oled", "aurore", "emeraude", "braise", "glacier", "amethyste", "abysse", "sakura", "cafe",
] as const;
export const FONTS = ["inter", "system", "atkinson", "plex", "nunito", "serif", "mono"] as const;
export const BUBBLES = ["soft", "flat", "line", "gradient", "glass"] as const;
export const DENSITIES = ["comfortable", "compact"] as const;
export const WALLPAPERS = [
  "none", "dots", "grid", "lines", "tint", "keys", "aurora", "sunset", "ocean", "stars", "bubbles", "waves", "neon", "mesh",
] as const;
export const AVATAR_SHAPES = ["round", "square"] as const;
export const CLOCKS = ["auto", "h24", "h12"] as const;
export const TEXT_SCALES = [0.9, 1, 1.1, 1.2] as const;
export const DISAPPEARING_TIMERS = [3600, 86400, 604800] as const;

export type ThemeId = (typeof THEMES)[number];
export type ThemeChoice = "system" | "custom" | ThemeId;

export interface AppearancePreferences {
  theme: ThemeChoice;
  accent: string | null;
  textScale: (typeof TEXT_SCALES)[number];
  reduceMotion: boolean;
  customBackground: string;
  font: (typeof FONTS)[number];
  bubble: (typeof BUBBLES)[number];
  density: (typeof DENSITIES)[number];
  wallpaper: (typeof WALLPAPERS)[number];
  avatarShape: (typeof AVATAR_SHAPES)[number];
  clock: (typeof CLOCKS)[number];
  enterSends: boolean;
  bigEmoji: boolean;
  previewLines: 1 | 2;
}

export interface PrivacyPreferences {
  readReceipts: boolean;
  typingIndicators: boolean;
  defaultTimer: (typeof DISAPPEARING_TIMERS)[number] | null;
}

export interface NotificationPreferences {
  enabled: boolean;
  preview: boolean;
  sound: string;
  volume: number;
  attention: boolean;
  quiet: { on: boolean; from: number; to: number };
}

export interface UpdatePreferences {
  autoDownload: boolean;
  postponed: { version: string; until: number } | null;
}

export interface Preferences {
  appearance: AppearancePreferences;
  language: LanguagePreference;
  privacy: PrivacyPreferences;
  notifications: NotificationPreferences;
  updates: UpdatePreferences;
  dismissed: string[];
}

export function defaultPreferences(): Preferences {
  return {
    appearance: {
      theme: "system",
      accent: null,
      textScale: 1,
      reduceMotion: false,
      customBackground: "#101624",
      font: "inter",
      bubble: "soft",
      density: "comfortable",
      wallpaper: "none",
      avatarShape: "round",
      clock: "auto",
      enterSends: true,
      bigEmoji: true,
      previewLines: 1,
    },
    language: "system",
    privacy: { readReceipts: true, typingIndicators: true, defaultTimer: null },
    notifications: { enabled: true, preview: true, sound: "drop", volume: 0.6, attention: true, quiet: { on: false, from: 22, to: 8 } },
    updates: { autoDownload: true, postponed: null },
    dismissed: [],
  };
}

type Fields = Record<string, unknown>;

const objectOf = (value: unknown): Fields =>
  typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Fields) : {};

// Six hexadecimal digits, "#" optional, either case; white space around them is allowed.
export function isColour(value: unknown): value is string {
  return typeof value === "string" && /^#?[0-9a-fA-F]{6}$/.test(value.trim());
}

function oneOf<T>(allowed: readonly T[], value: unknown, fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

// "only true counts as true" / "only false counts as false"
const onlyTrue = (value: unknown) => value === true;
const onlyFalse = (value: unknown) => value !== false;
const isHour = (value: unknown): value is number => Number.isInteger(value) && (value as number) >= 0 && (value as number) <= 23;

function checkAppearance(raw: unknown): AppearancePreferences {
  const v = objectOf(raw);
  const d = defaultPreferences().appearance;
  return {
    theme: oneOf<ThemeChoice>(["system", "custom", ...THEMES], v.theme, d.theme),
    accent: isColour(v.accent) ? v.accent : null,
    textScale: oneOf(TEXT_SCALES, v.textScale, d.textScale),
    reduceMotion: onlyTrue(v.reduceMotion),
    customBackground: isColour(v.customBackground) ? v.customBackground : d.customBackground,
    font: oneOf(FONTS, v.font, d.font),
    bubble: oneOf(BUBBLES, v.bubble, d.bubble),
    density: oneOf(DENSITIES, v.density, d.density),
    wallpaper: oneOf(WALLPAPERS, v.wallpaper, d.wallpaper),
    avatarShape: oneOf(AVATAR_SHAPES, v.avatarShape, d.avatarShape),
    clock: oneOf(CLOCKS, v.clock, d.clock),
    enterSends: onlyFalse(v.enterSends),
    bigEmoji: onlyFalse(v.bigEmoji),
    previewLines: v.previewLines === 2 ? 2 : 1,
  };
}

function checkPrivacy(raw: unknown): PrivacyPreferences {
  const v = objectOf(raw);
  return {
    readReceipts: onlyFalse(v.readReceipts),
    typingIndicators: onlyFalse(v.typingIndicators),
    defaultTimer: oneOf<PrivacyPreferences["defaultTimer"]>(DISAPPEARING_TIMERS, v.defaultTimer, null),
  };
}

function checkNotifications(raw: unknown): NotificationPreferences {
  const v = objectOf(raw);
  const d = defaultPreferences().notifications;
  const quiet = objectOf(v.quiet);
  return {
    enabled: onlyFalse(v.enabled),
    preview: onlyFalse(v.preview),
    sound: typeof v.sound === "string" ? v.sound : d.sound,
    volume: typeof v.volume === "number" && v.volume >= 0 && v.volume <= 1 ? v.volume : d.volume,
    attention: onlyFalse(v.attention),
    quiet: {
      on: onlyTrue(quiet.on),
      from: isHour(quiet.from) ? quiet.from : d.quiet.from,
      to: isHour(quiet.to) ? quiet.to : d.quiet.to,
    },
  };
}

function checkUpdates(raw: unknown): UpdatePreferences {
  const v = objectOf(raw);
  const p = objectOf(v.postponed);
  const postponed =
    typeof p.version === "string" && typeof p.until === "number" && Number.isFinite(p.until)
      ? { version: p.version, until: p.until }
      : null;
  return { autoDownload: onlyFalse(v.autoDownload), postponed };
}

function checkDismissed(raw: unknown): string[] {
  if (!Array.isArray(raw)) return [];
  return raw.filter((id): id is string => typeof id === "string").slice(-MAX_DISMISSED);
}

// A stored value of any shape to a whole record: each field outside its accepted values takes its
// default, unknown fields are dropped.
export function checkPreferences(raw: unknown): Preferences {
  const v = objectOf(raw);
  return {
    appearance: checkAppearance(v.appearance),
    language: isLanguagePreference(v.language) ? v.language : "system",
    privacy: checkPrivacy(v.privacy),
    notifications: checkNotifications(v.notifications),
    updates: checkUpdates(v.updates),
    dismissed: checkDismissed(v.dismissed),
  };
}

type StorageLike = Pick<Storage, "getItem" | "setItem">;

// The web view's local storage, or none when it refuses access.
export function reachStorage(): StorageLike | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function loadPreferences(storage: StorageLike | null): Preferences {
  if (!storage) return defaultPreferences();
  let text: string | null;
  try {
    text = storage.getItem(PREFERENCES_KEY);
  } catch {
    return defaultPreferences();
  }
  if (!text) return defaultPreferences();
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return defaultPreferences();
  }
  return checkPreferences(parsed);
}

// A full storage or a refused write keeps the record in memory only.
export function savePreferences(storage: StorageLike | null, preferences: Preferences): void {
  if (!storage) return;
  try {
    storage.setItem(PREFERENCES_KEY, JSON.stringify(preferences));
  } catch {
    // kept in memory until the page closes
  }
}

export function withDismissed(preferences: Preferences, id: string): Preferences {
  return { ...preferences, dismissed: [...preferences.dismissed, id].slice(-MAX_DISMISSED) };
}

export interface PreferenceHandlers {
  onAppearance: (appearance: AppearancePreferences) => void;
  onLanguage: (language: LanguagePreference) => void;
  onPrivacy: (privacy: PrivacyPreferences) => void;
  onNotifications: (notifications: NotificationPreferences) => void;
  onUpdates: (updates: UpdatePreferences) => void;
  onDismiss: (id: string) => void;
}

// Root only: the record read once at mount, a setter that writes it at once, and one handler
// per group that replaces that group and keeps the others.
export function usePreferences(storage: StorageLike | null = reachStorage()) {
  const [preferences, setState] = useState<Preferences>(() => loadPreferences(storage));
  const [store] = useState(() => storage);
  const setPreferences = useCallback(
    (update: Preferences | ((current: Preferences) => Preferences)) => {
      setState((current) => {
        const next = typeof update === "function" ? update(current) : update;
        savePreferences(store, next);
        return next;
      });
    },
    [store],
  );
  const handlers = useMemo<PreferenceHandlers>(
    () => ({
      onAppearance: (appearance) => setPreferences((p) => ({ ...p, appearance })),
      onLanguage: (language) => setPreferences((p) => ({ ...p, language })),
      onPrivacy: (privacy) => setPreferences((p) => ({ ...p, privacy })),
      onNotifications: (notifications) => setPreferences((p) => ({ ...p, notifications })),
      onUpdates: (updates) => setPreferences((p) => ({ ...p, updates })),
      onDismiss: (id) => setPreferences((p) => withDismissed(p, id)),
    }),
    [setPreferences],
  );
  return { preferences, setPreferences, handlers };
}
