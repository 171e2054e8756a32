// The theme context: resolves the appearance preferences and applies them to the root element
// before the next paint, and merges changes into the preferences.
import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import type { AppearancePreferences } from "../preferences";
import { colourProperties, resolveAppearance, type ResolvedAppearance } from "./resolve";

const DARK_QUERY = "(prefers-color-scheme: dark)";

function darkQuery(): MediaQueryList | null {
  try {
    return typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
  } catch {
    return null;
  }
}

// The system's dark preference, followed live; dark when the query cannot be asked.
export function useSystemDark(): boolean {
  const [query] = useState(darkQuery);
  const subscribe = useCallback(
    (notify: () => void) => {
      if (!query) return () => {};
      query.addEventListener("change", notify);
      return () => query.removeEventListener("change", notify);
    },
    [query],
  );
  return useSyncExternalStore(subscribe, () => (query ? query.matches : true), () => true);
}

export interface ThemeValue {
  preferences: AppearancePreferences;
  resolved: ResolvedAppearance;
  update: (change: Partial<AppearancePreferences>) => void;
}

const ThemeContext = createContext<ThemeValue | null>(null);

export function applyAppearance(root: HTMLElement, appearance: AppearancePreferences, resolved: ResolvedAppearance): void {
  for (const [name, value] of Object.entries(colourProperties(resolved))) root.style.setProperty(name, value);
  root.style.setProperty("--text-scale", String(appearance.textScale));
  root.style.colorScheme = resolved.theme.scheme;
  root.dataset.theme = resolved.theme.id;
  root.dataset.bubble = appearance.bubble;
  root.dataset.density = appearance.density;
  root.dataset.avatars = appearance.avatarShape;
  root.dataset.lines = String(appearance.previewLines);
  root.dataset.motion = appearance.reduceMotion ? "reduced" : "full";
}

export function ThemeProvider({
  preferences,
  onChange,
  systemDark,
  children,
}: {
  preferences: AppearancePreferences;
  onChange: (appearance: AppearancePreferences) => void;
  systemDark: boolean;
  children: ReactNode;
}) {
  const resolved = useMemo(() => resolveAppearance(preferences, systemDark), [preferences, systemDark]);
  useLayoutEffect(() => {
    applyAppearance(document.documentElement, preferences, resolved);
  }, [preferences, resolved]);
  // Changes made before the next render build on one another.
  const latest = useRef(preferences);
  latest.current = preferences;
  const update = useCallback(
    (change: Partial<AppearancePreferences>) => {
      const next = { ...latest.current, ...change };
      latest.current = next;
      onChange(next);
    },
    [onChange],
  );
  const value = useMemo(() => ({ preferences, resolved, update }), [preferences, resolved, update]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error("useTheme doit être utilisé dans <ThemeProvider>");
  return value;
}
