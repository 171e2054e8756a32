// The app lock inside the signed-in frame: its status, locking on request, by the shortcut and
// after the chosen idle time.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { api } from "../api";
import { useAuth } from "../auth";
import { mediaUrls } from "../media";
import { ACTIVITY_EVENTS, IdleRule, isLockShortcut, takeLockStatus, type LockStatus } from "./rules";

// What the calls give the lock: whether a call is active or outgoing, and hanging it up.
export interface CallControl {
  active: () => boolean;
  hangUp: () => void | Promise<void>;
}

// Work that must be done before the core locks (the open conversation's draft saved).
type BeforeLock = () => void | Promise<void>;

export interface LockValue {
  status: LockStatus | null;
  setStatus: (status: LockStatus) => void;
  lock: () => void;
  beforeLock: (work: BeforeLock) => () => void;
}

// Runs `work` now; its outcome as a promise.
function started(work: () => void | Promise<void>): Promise<void> {
  try {
    return Promise.resolve(work());
  } catch (e) {
    return Promise.reject(e);
  }
}

const LockContext = createContext<LockValue | null>(null);

export function LockProvider({ calls, children }: { calls?: CallControl; children: ReactNode }) {
  const { setState, reload } = useAuth();
  const [status, setStatusState] = useState<LockStatus | null>(null);
  const locked = useRef(false);
  const callsRef = useRef(calls);
  callsRef.current = calls;
  const pending = useRef(new Set<BeforeLock>());

  useEffect(() => {
    let live = true;
    api.lockStatus().then(
      (reply) => {
        const taken = takeLockStatus(reply);
        if (live && taken) setStatusState((s) => s ?? taken);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const setStatus = useCallback((next: LockStatus) => setStatusState(next), []);

  const lock = useCallback(() => {
    if (locked.current) return;
    locked.current = true;
    const work: Promise<unknown>[] = [];
    const call = callsRef.current;
    if (call?.active()) work.push(started(call.hangUp));
    for (const w of pending.current) work.push(started(w));
    setState({ status: "locked", wait_seconds: 0 });
    mediaUrls.clear();
    void Promise.allSettled(work)
      .then(() => api.lockNow())
      .catch(() => reload());
  }, [setState, reload]);

  const beforeLock = useCallback((w: BeforeLock) => {
    pending.current.add(w);
    return () => {
      pending.current.delete(w);
    };
  }, []);

  const enabled = status?.enabled ?? false;
  const minutes = status?.auto_minutes ?? 0;

  useEffect(() => {
    if (!enabled) return;
    const key = (e: KeyboardEvent) => {
      if (!isLockShortcut(e)) return;
      e.preventDefault();
      lock();
    };
    document.addEventListener("keydown", key);
    return () => document.removeEventListener("keydown", key);
  }, [enabled, lock]);

  useEffect(() => {
    if (!enabled || minutes === 0) return;
    const rule = new IdleRule({ minutes, now: () => Date.now(), inCall: () => callsRef.current?.active() ?? false, lock });
    rule.start();
    const activity = () => rule.activity();
    for (const name of ACTIVITY_EVENTS) window.addEventListener(name, activity, { passive: true });
    return () => {
      rule.stop();
      for (const name of ACTIVITY_EVENTS) window.removeEventListener(name, activity);
    };
  }, [enabled, minutes, lock]);

  const value = useMemo(() => ({ status, setStatus, lock, beforeLock }), [status, setStatus, lock, beforeLock]);
  return <LockContext.Provider value={value}>{children}</LockContext.Provider>;
}

export function useLock(): LockValue {
  const value = useContext(LockContext);
  if (!value) throw new Error("useLock doit être utilisé dans <LockProvider>");
  return value;
}
