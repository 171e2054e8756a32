// The update machinery behind `UpdateProvider`: one operation at a time, the quiet checks on
// timers, the download started by a check, progress from the core's events, and what the banner
// should offer.
import { failureText } from "../action";
import type { UpdatePreferences } from "../preferences";

export const FIRST_CHECK_MS = 4_000;
export const CHECK_EVERY_MS = 21_600_000;
export const POSTPONE_SECONDS = 86_400;

export type UpdatePhase = "idle" | "checking" | "downloading" | "installing";

export interface LatestRelease {
  version: string;
  ready: boolean;
  critical: boolean;
  notes: Record<string, string> | null;
}

export interface UpdateInfo {
  current: string;
  latest: LatestRelease | null;
}

export interface UpdateSnapshot {
  info: UpdateInfo | null;
  phase: UpdatePhase;
  progress: number | null;
  error: string | null;
}

export interface UpdateCommands {
  check: () => Promise<unknown>;
  download: () => Promise<unknown>;
  install: () => Promise<unknown>;
}

// A reply carrying a current version, as the interface reads it; anything else is none.
export function takeUpdateInfo(reply: unknown): UpdateInfo | null {
  if (typeof reply !== "object" || reply === null) return null;
  const r = reply as { current?: unknown; latest?: unknown };
  if (typeof r.current !== "string" || !r.current) return null;
  let latest: LatestRelease | null = null;
  if (typeof r.latest === "object" && r.latest !== null) {
    const l = r.latest as Record<string, unknown>;
    if (typeof l.version === "string") {
      const notes =
        typeof l.notes === "object" && l.notes !== null && !Array.isArray(l.notes)
          ? Object.fromEntries(Object.entries(l.notes as Record<string, unknown>).filter((e): e is [string, string] => typeof e[1] === "string"))
          : null;
      latest = { version: l.version, ready: l.ready === true, critical: l.critical === true, notes };
    }
  }
  return { current: r.current, latest };
}

// [downloaded, total or null] to a fraction, or none when the total is unknown.
export function progressOf(payload: unknown): number | null {
  if (!Array.isArray(payload)) return null;
  const [done, total] = payload;
  if (typeof done !== "number" || typeof total !== "number" || !(total > 0)) return null;
  return Math.min(1, done / total);
}

// Whether the banner offers the latest release now (`now` in Unix seconds).
export function shouldPrompt(info: UpdateInfo | null, preferences: UpdatePreferences, now: number): boolean {
  const latest = info?.latest;
  if (!latest) return false;
  if (latest.critical) return true;
  const p = preferences.postponed;
  return !(p && p.version === latest.version && p.until > now);
}

export function postponed(info: UpdateInfo | null, preferences: UpdatePreferences, now: number): UpdatePreferences | null {
  const latest = info?.latest;
  if (!latest || latest.critical) return null;
  return { ...preferences, postponed: { version: latest.version, until: now + POSTPONE_SECONDS } };
}

export function percentOf(progress: number | null): number {
  return Math.round((progress ?? 0) * 100);
}

export class UpdateController {
  private state: UpdateSnapshot = { info: null, phase: "idle", progress: null, error: null };
  private busy = false;
  private listeners = new Set<() => void>();
  private timers: ReturnType<typeof setTimeout>[] = [];
  private repeat: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly commands: UpdateCommands,
    private readonly autoDownload: () => boolean,
  ) {}

  snapshot = (): UpdateSnapshot => this.state;

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  private set(change: Partial<UpdateSnapshot>) {
    this.state = { ...this.state, ...change };
    for (const l of this.listeners) l();
  }

  start() {
    this.stop();
    this.timers.push(setTimeout(() => void this.checkNow(true), FIRST_CHECK_MS));
    this.repeat = setInterval(() => void this.checkNow(true), CHECK_EVERY_MS);
  }

  stop() {
    for (const t of this.timers) clearTimeout(t);
    this.timers = [];
    if (this.repeat !== null) clearInterval(this.repeat);
    this.repeat = null;
  }

  onProgress = (payload: unknown) => this.set({ progress: progressOf(payload) });

  // One operation: nothing while another runs; its failure kept as the error unless quiet.
  private async run(phase: UpdatePhase, operation: () => Promise<unknown>, quiet: boolean): Promise<unknown> {
    if (this.busy) return undefined;
    this.busy = true;
    this.set(quiet ? { phase, progress: null } : { phase, progress: null, error: null });
    try {
      const result = await operation();
      const info = takeUpdateInfo(result);
      if (info) this.set({ info });
      return result;
    } catch (e) {
      if (!quiet) this.set({ error: failureText(e) });
      return undefined;
    } finally {
      this.busy = false;
      this.set({ phase: "idle" });
    }
  }

  async checkNow(quiet: boolean) {
    const reply = takeUpdateInfo(await this.run("checking", this.commands.check, quiet));
    if (reply?.latest && !reply.latest.ready && this.autoDownload()) await this.run("downloading", this.commands.download, quiet);
  }

  check = () => this.checkNow(false);
  download = async () => void (await this.run("downloading", this.commands.download, false));
  install = async () => void (await this.run("installing", this.commands.install, false));
}
