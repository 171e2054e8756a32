// The service's application information: badges, announcements and the service's settings.
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { api } from "./api";
import { useEvent, useInterval } from "./events";

export interface Announcement {
  id: string;
  kind?: string;
  content: Record<string, { title?: string; body?: string }>;
}

export interface AppSettings {
  registrations_open: boolean;
  calls_enabled: boolean;
  uploads_enabled: boolean;
  community_creation_enabled: boolean;
  support_url: string;
  terms_url: string;
  privacy_url: string;
}

export interface AppInfo {
  badges: unknown[];
  announcements: Announcement[];
  settings: AppSettings;
}

export const APP_INFO_EVERY_MS = 900_000;

export function defaultAppInfo(): AppInfo {
  return {
    badges: [],
    announcements: [],
    settings: {
      registrations_open: true,
      calls_enabled: true,
      uploads_enabled: true,
      community_creation_enabled: true,
      support_url: "",
      terms_url: "",
      privacy_url: "",
    },
  };
}

// A reply is taken only when it has `settings`.
export function takeAppInfo(reply: unknown): AppInfo | null {
  if (typeof reply !== "object" || reply === null || !("settings" in reply)) return null;
  const r = reply as Partial<AppInfo>;
  const defaults = defaultAppInfo();
  return {
    badges: Array.isArray(r.badges) ? r.badges : [],
    announcements: Array.isArray(r.announcements) ? r.announcements : [],
    settings: { ...defaults.settings, ...(typeof r.settings === "object" && r.settings ? r.settings : {}) },
  };
}

const AppInfoContext = createContext<AppInfo | null>(null);

export function AppInfoProvider({ children }: { children: ReactNode }) {
  const [info, setInfo] = useState<AppInfo>(defaultAppInfo);
  const live = useRef(true);
  const load = useCallback(() => {
    api.appInfo().then(
      (reply) => {
        const taken = takeAppInfo(reply);
        if (taken && live.current) setInfo(taken);
      },
      () => {},
    );
  }, []);
  useEffect(() => {
    live.current = true;
    load();
    return () => {
      live.current = false;
    };
  }, [load]);
  useInterval(load, APP_INFO_EVERY_MS);
  useEvent("app-info", load);
  return <AppInfoContext.Provider value={info}>{children}</AppInfoContext.Provider>;
}

export function useAppInfo(): AppInfo {
  const value = useContext(AppInfoContext);
  if (!value) throw new Error("useAppInfo doit être utilisé dans <AppInfoProvider>");
  return value;
}
