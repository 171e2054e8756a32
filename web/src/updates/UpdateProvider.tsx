// The updates context: the controller's state for the screens, its timers and the progress event
// for as long as the provider lives.
import { createContext, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { api } from "../api";
import { useEvent } from "../events";
import type { UpdatePreferences } from "../preferences";
import { UpdateController, postponed, shouldPrompt, type UpdateSnapshot } from "./controller";

export interface UpdatesValue extends UpdateSnapshot {
  prompt: boolean;
  check: () => Promise<void>;
  download: () => Promise<void>;
  install: () => Promise<void>;
  postpone: () => void;
  preferences: UpdatePreferences;
  setPreferences: (preferences: UpdatePreferences) => void;
}

export const UpdatesContext = createContext<UpdatesValue | null>(null);

const nowSeconds = () => Date.now() / 1000;

export function UpdateProvider({
  preferences,
  onChange,
  children,
}: {
  preferences: UpdatePreferences;
  onChange: (preferences: UpdatePreferences) => void;
  children: ReactNode;
}) {
  const prefs = useRef(preferences);
  prefs.current = preferences;
  const [controller] = useState(
    () =>
      new UpdateController(
        { check: () => api.updateCheck(), download: () => api.updateDownload(), install: () => api.updateInstall() },
        () => prefs.current.autoDownload,
      ),
  );
  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);
  useEvent("update-progress", controller.onProgress);
  const snapshot = useSyncExternalStore(controller.subscribe, controller.snapshot, controller.snapshot);
  const value = useMemo<UpdatesValue>(
    () => ({
      ...snapshot,
      prompt: shouldPrompt(snapshot.info, preferences, nowSeconds()),
      check: controller.check,
      download: controller.download,
      install: controller.install,
      postpone: () => {
        const next = postponed(snapshot.info, prefs.current, nowSeconds());
        if (next) onChange(next);
      },
      preferences,
      setPreferences: onChange,
    }),
    [snapshot, preferences, onChange, controller],
  );
  return <UpdatesContext.Provider value={value}>{children}</UpdatesContext.Provider>;
}

export function useUpdates(): UpdatesValue {
  const value = useContext(UpdatesContext);
  if (!value) throw new Error("useUpdates doit être utilisé dans <UpdateProvider>");
  return value;
}
