// The lock's key shortcut and idle rule, apart from React so that they can be driven directly.

export const IDLE_CHECK_EVERY_MS = 5_000;

// The delays the panels offer, in their order (0: only by hand); a new lock starts with 5.
export const LOCK_DELAYS = [1, 5, 15, 60, 0] as const;
export const DEFAULT_LOCK_MINUTES = 5;

export function delayKey(minutes: number): string {
  return minutes === 0 ? "lock.never" : `lock.after${minutes}`;
}

export interface LockStatus {
  enabled: boolean;
  auto_minutes: number;
}

export function takeLockStatus(reply: unknown): LockStatus | null {
  if (typeof reply !== "object" || reply === null) return null;
  const r = reply as Partial<LockStatus>;
  if (typeof r.enabled !== "boolean") return null;
  return { enabled: r.enabled, auto_minutes: typeof r.auto_minutes === "number" ? r.auto_minutes : 0 };
}

// Ctrl or Cmd with "l" in either case, without Shift or Alt.
export function isLockShortcut(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">): boolean {
  return (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && (e.key === "l" || e.key === "L");
}

export interface IdleRuleOptions {
  minutes: number;
  now: () => number;
  inCall: () => boolean;
  lock: () => void;
  setInterval?: (tick: () => void, ms: number) => unknown;
  clearInterval?: (timer: unknown) => void;
}

// Locks once `minutes` have passed since the last activity; a call in progress counts as activity.
export class IdleRule {
  private last: number;
  private timer: unknown = null;
  private readonly limitMs: number;

  constructor(private readonly o: IdleRuleOptions) {
    this.limitMs = o.minutes * 60_000;
    this.last = o.now();
  }

  start() {
    this.last = this.o.now();
    const every = this.o.setInterval ?? ((tick, ms) => setInterval(tick, ms));
    this.timer = every(() => void this.check(), IDLE_CHECK_EVERY_MS);
  }

  stop() {
    if (this.timer !== null) (this.o.clearInterval ?? ((t) => clearInterval(t as ReturnType<typeof setInterval>)))(this.timer);
    this.timer = null;
  }

  // True when it locked.
  check(): boolean {
    const now = this.o.now();
    if (this.o.inCall()) this.last = now;
    if (now - this.last >= this.limitMs) {
      this.o.lock();
      return true;
    }
    return false;
  }

  // A pointer press or move, a key press, the wheel or a touch.
  activity() {
    if (!this.check()) this.last = this.o.now();
  }
}

export const ACTIVITY_EVENTS = ["pointerdown", "pointermove", "keydown", "wheel", "touchstart"] as const;
