// The account's personal data (pins, archive, mutes, folders, contact cards, quick reactions,
// conversation styles), loaded at mount and whenever the window gains focus.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { api } from "./api";

export interface ContactCard {
  nickname?: string | null;
  [field: string]: unknown;
}

export interface PersonalData {
  pinned: string[];
  archived: string[];
  muted: Record<string, number>;
  folders: unknown[];
  contacts: Record<string, ContactCard>;
  quick_reactions: string[];
  styles: Record<string, unknown>;
  max_pins: number;
  max_folders: number;
}

export function defaultPersonal(): PersonalData {
  return { pinned: [], archived: [], muted: {}, folders: [], contacts: {}, quick_reactions: [], styles: {}, max_pins: 5, max_folders: 2 };
}

// A reply is taken only when it has `pinned`.
export function takePersonal(reply: unknown): PersonalData | null {
  if (typeof reply !== "object" || reply === null || !("pinned" in reply)) return null;
  return { ...defaultPersonal(), ...(reply as Partial<PersonalData>) };
}

// Muted without end (0) or until a time still to come (Unix seconds).
export function isMuted(personal: Pick<PersonalData, "muted">, conversationId: string, now: number = Date.now() / 1000): boolean {
  if (!Object.prototype.hasOwnProperty.call(personal.muted, conversationId)) return false;
  const until = personal.muted[conversationId];
  return until === 0 || until > now;
}

export interface PersonalValue {
  personal: PersonalData;
  change: (change: unknown) => Promise<void>;
  reload: () => void;
}

const PersonalContext = createContext<PersonalValue | null>(null);

export function PersonalProvider({ children }: { children: ReactNode }) {
  const [personal, setPersonal] = useState<PersonalData>(defaultPersonal);
  const live = useRef(true);
  const take = useCallback((reply: unknown) => {
    const taken = takePersonal(reply);
    if (taken && live.current) setPersonal(taken);
  }, []);
  const reload = useCallback(() => {
    api.personal().then(take, () => {});
  }, [take]);
  const change = useCallback(
    async (record: unknown) => {
      take(await api.changePersonal(record));
    },
    [take],
  );
  useEffect(() => {
    live.current = true;
    reload();
    window.addEventListener("focus", reload);
    return () => {
      live.current = false;
      window.removeEventListener("focus", reload);
    };
  }, [reload]);
  const value = useMemo(() => ({ personal, change, reload }), [personal, change, reload]);
  return <PersonalContext.Provider value={value}>{children}</PersonalContext.Provider>;
}

export function usePersonal(): PersonalValue {
  const value = useContext(PersonalContext);
  if (!value) throw new Error("usePersonal doit être utilisé dans <PersonalProvider>");
  return value;
}
