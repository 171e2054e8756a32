// The conversation context's two pieces of timing, apart from React so that they can be driven
// directly: the synchronisation loop and the typing map.
import { failureText } from "./action";

export interface SyncSteps {
  // `sync_messages`: the ids of the conversations that changed.
  sync: () => Promise<unknown>;
  // `conversations_list`, taken into the context.
  reload: () => Promise<void>;
  changed: (ids: string[]) => void;
  failed: (message: string | null) => void;
}

function changedIds(reply: unknown): string[] {
  return (Array.isArray(reply) ? reply : []).filter((id): id is string => typeof id === "string");
}

// One `sync_messages` at a time; requests made during a run fold into one further run.
export class SyncLoop {
  private running = false;
  private again = false;
  private stopped = false;
  constructor(private readonly steps: SyncSteps) {}

  request(): Promise<void> {
    if (this.stopped) return Promise.resolve();
    if (this.running) {
      this.again = true;
      return Promise.resolve();
    }
    this.running = true;
    return this.runLoop();
  }

  // Mounted (again): requests run.
  start(): Promise<void> {
    this.stopped = false;
    return this.request();
  }

  // After teardown nothing more is started or reported.
  stop() {
    this.stopped = true;
  }

  private async runLoop() {
    try {
      do {
        this.again = false;
        let reply: unknown;
        try {
          reply = await this.steps.sync();
        } catch (e) {
          if (!this.stopped) this.steps.failed(failureText(e));
          return;
        }
        if (this.stopped) return;
        const ids = changedIds(reply);
        if (ids.length) this.steps.changed(ids);
        try {
          await this.steps.reload();
          if (!this.stopped) this.steps.failed(null);
        } catch (e) {
          if (!this.stopped) this.steps.failed(failureText(e));
        }
      } while (this.again && !this.stopped);
    } finally {
      this.running = false;
    }
  }
}

export const TYPING_MS = 6000;

export type TypingMap = Record<string, string | null>;

// Who is typing in each conversation; an active entry clears itself after 6,000 ms unless a newer
// event restarts it.
export class TypingTracker {
  private timers = new Map<string, ReturnType<typeof setTimeout>>();
  private map: TypingMap = {};
  constructor(private readonly publish: (map: TypingMap) => void) {}

  event(payload: unknown) {
    if (typeof payload !== "object" || payload === null) return;
    const { conversation_id: id, author, active } = payload as { conversation_id?: unknown; author?: unknown; active?: unknown };
    if (typeof id !== "string") return;
    const pending = this.timers.get(id);
    if (pending !== undefined) clearTimeout(pending);
    this.timers.delete(id);
    const on = active === true && typeof author === "string";
    this.set(id, on ? (author as string) : null);
    if (on)
      this.timers.set(
        id,
        setTimeout(() => {
          this.timers.delete(id);
          this.set(id, null);
        }, TYPING_MS),
      );
  }

  stop() {
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
  }

  private set(id: string, author: string | null) {
    this.map = { ...this.map, [id]: author };
    this.publish(this.map);
  }
}
