import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SyncLoop, TYPING_MS, TypingTracker, type TypingMap } from "./chatSync";
import { InterfaceError } from "./bridge";

// A sync step that waits until the test lets it finish.
function pendingSteps() {
  const releases: Array<(ids: string[]) => void> = [];
  const log: string[] = [];
  const errors: Array<string | null> = [];
  const steps = {
    sync: () => {
      log.push("sync");
      return new Promise<unknown>((resolve) => releases.push(resolve));
    },
    reload: async () => void log.push("reload"),
    changed: (ids: string[]) => log.push(`changed ${ids.join(",")}`),
    failed: (message: string | null) => void errors.push(message),
  };
  return { steps, releases, log, errors };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the synchronisation loop", () => {
  it("folds the requests made during a run into one further run", async () => {
    const { steps, releases, log } = pendingSteps();
    const loop = new SyncLoop(steps);
    const first = loop.start();
    await settle();
    for (let i = 0; i < 3; i++) void loop.request();
    releases[0](["c1", "c2"]);
    await settle();
    expect(log).toEqual(["sync", "changed c1,c2", "reload", "sync"]);
    releases[1]([]);
    await first;
    expect(log).toEqual(["sync", "changed c1,c2", "reload", "sync", "reload"]);
    // Idle again: a new request starts a run of its own.
    void loop.request();
    expect(releases).toHaveLength(3);
  });

  it("keeps a failure's message and ends the run; a reload that works clears it", async () => {
    let fail = true;
    const errors: Array<string | null> = [];
    const loop = new SyncLoop({
      sync: async () => {
        if (fail) throw new InterfaceError("network", "Le serveur ne répond pas.");
        return ["c"];
      },
      reload: async () => {},
      changed: () => {},
      failed: (message) => void errors.push(message),
    });
    await loop.start();
    fail = false;
    await loop.request();
    expect(errors).toEqual(["Le serveur ne répond pas.", null]);
  });

  it("stops reporting after teardown", async () => {
    const { steps, releases, log } = pendingSteps();
    const loop = new SyncLoop(steps);
    const run = loop.start();
    await settle();
    void loop.request();
    loop.stop();
    releases[0](["c"]);
    await run;
    expect(log).toEqual(["sync"]);
  });
});

describe("the typing map", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  it("clears an author 6,000 ms after the last active event", () => {
    let map: TypingMap = {};
    const tracker = new TypingTracker((m) => (map = m));
    tracker.event({ conversation_id: "c", author: "alice", active: true });
    expect(map).toEqual({ c: "alice" });
    vi.advanceTimersByTime(TYPING_MS - 1);
    expect(map.c).toBe("alice");
    vi.advanceTimersByTime(1);
    expect(map.c).toBeNull();

    tracker.event({ conversation_id: "c", author: "alice", active: true });
    vi.advanceTimersByTime(4000);
    tracker.event({ conversation_id: "c", author: "alice", active: true });
    vi.advanceTimersByTime(4000);
    expect(map.c).toBe("alice");
    vi.advanceTimersByTime(2000);
    expect(map.c).toBeNull();
  });

  it("an inactive event clears at once and cancels the timer", () => {
    let map: TypingMap = {};
    const publish = vi.fn((m: TypingMap) => (map = m));
    const tracker = new TypingTracker(publish);
    tracker.event({ conversation_id: "c", author: "bob", active: true });
    tracker.event({ conversation_id: "d", author: "eve", active: true });
    tracker.event({ conversation_id: "c", author: "bob", active: false });
    expect(map).toEqual({ c: null, d: "eve" });
    const published = publish.mock.calls.length;
    vi.advanceTimersByTime(TYPING_MS);
    expect(map).toEqual({ c: null, d: null });
    expect(publish.mock.calls.length).toBe(published + 1);
  });
});
