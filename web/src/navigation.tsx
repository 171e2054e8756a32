// Where the signed-in frame is: the current view, the last view other than the settings, and the
// settings section.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";

export type View = "messages" | "communities" | "community" | "settings";
export type SettingsSection =
  | "account" | "security" | "devices" | "privacy" | "notifications" | "appearance" | "language" | "usage" | "about";

// The settings' navigation column: three groups, each section with its tile colour.
export const SETTINGS_GROUPS: ReadonlyArray<{ id: "account" | "app" | "more"; sections: ReadonlyArray<{ id: SettingsSection; colour: string }> }> = [
  {
    id: "account",
    sections: [
      { id: "account", colour: "#e5484d" },
      { id: "security", colour: "#2f7bff" },
      { id: "devices", colour: "#e0803a" },
      { id: "privacy", colour: "#6f7480" },
    ],
  },
  {
    id: "app",
    sections: [
      { id: "notifications", colour: "#d9418c" },
      { id: "appearance", colour: "#0d94b8" },
      { id: "language", colour: "#8b5cf6" },
    ],
  },
  {
    id: "more",
    sections: [
      { id: "usage", colour: "#2a9d5c" },
      { id: "about", colour: "#53688f" },
    ],
  },
];

export interface NavigationState {
  view: View;
  lastView: Exclude<View, "settings">;
  section: SettingsSection;
}

export const initialNavigation: NavigationState = { view: "messages", lastView: "messages", section: "account" };

export function navigateTo(state: NavigationState, view: View, section?: SettingsSection): NavigationState {
  return {
    view,
    lastView: view === "settings" ? state.lastView : view,
    section: section ?? state.section,
  };
}

// Closing the settings (or Escape in them) returns to the view they were opened from.
export function closeSettings(state: NavigationState): NavigationState {
  return state.view === "settings" ? { ...state, view: state.lastView } : state;
}

export interface NavigationValue extends NavigationState {
  navigate: (view: View, section?: SettingsSection) => void;
  closeSettings: () => void;
}

const NavigationContext = createContext<NavigationValue | null>(null);

export function NavigationProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<NavigationState>(initialNavigation);
  const navigate = useCallback((view: View, section?: SettingsSection) => setState((s) => navigateTo(s, view, section)), []);
  const close = useCallback(() => setState(closeSettings), []);
  const value = useMemo(() => ({ ...state, navigate, closeSettings: close }), [state, navigate, close]);
  return <NavigationContext.Provider value={value}>{children}</NavigationContext.Provider>;
}

export function useNavigation(): NavigationValue {
  const value = useContext(NavigationContext);
  if (!value) throw new Error("useNavigation doit être utilisé dans <NavigationProvider>");
  return value;
}
