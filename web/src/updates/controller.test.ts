import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { InterfaceError } from "../bridge";
import { translate } from "../i18n";
import { defaultPreferences, type UpdatePreferences } from "../preferences";
import {
  CHECK_EVERY_MS, FIRST_CHECK_MS, POSTPONE_SECONDS, UpdateController, percentOf, postponed, progressOf, shouldPrompt, takeUpdateInfo,
} from "./controller";

const release = (version: string, extra: Record<string, unknown> = {}) => ({
  current: "0.3.0",
  latest: { version, ready: false, critical: false, notes: null, ...extra },
});

// A core whose answers the test releases one at a time.
function fakeCore(checkReply: unknown = release("0.4.0")) {
  const pending: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const calls: string[] = [];
  const held = (name: string, reply: () => unknown) => () => {
    calls.push(name);
    return new Promise<unknown>((resolve, reject) => pending.push({ resolve: () => resolve(reply()), reject }));
  };
  return {
    calls,
    pending,
    commands: {
      check: held("check", () => checkReply),
      download: held("download", () => ({ ...(checkReply as object), latest: { ...(checkReply as { latest: object }).latest, ready: true } })),
      install: held("install", () => null),
    },
    async answer() {
      pending.shift()!.resolve(undefined);
      await vi.advanceTimersByTimeAsync(0);
    },
    async fail(message: string) {
      pending.shift()!.reject(new InterfaceError("update", message));
      await vi.advanceTimersByTimeAsync(0);
    },
  };
}

describe("UpdateController timers and operations", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("checks nothing before 4,000 ms, then once, and the next time 6 hours after the start", async () => {
    const core = fakeCore({ current: "0.3.0", latest: null });
    const c = new UpdateController(core.commands, () => true);
    c.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS - 1);
    expect(core.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(core.calls).toEqual(["check"]);
    await core.answer();
    expect(c.snapshot().info).toEqual({ current: "0.3.0", latest: null });
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS - FIRST_CHECK_MS - 1);
    expect(core.calls).toEqual(["check"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(core.calls).toEqual(["check", "check"]);
    c.stop();
    await core.answer();
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS * 2);
    expect(core.calls).toEqual(["check", "check"]);
  });

  it("with automatic download on, a found release is fetched quietly; a timer during the download starts nothing", async () => {
    const core = fakeCore();
    const c = new UpdateController(core.commands, () => true);
    c.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS);
    await core.answer();
    expect(core.calls).toEqual(["check", "download"]);
    expect(c.snapshot().phase).toBe("downloading");
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS);
    expect(core.calls).toEqual(["check", "download"]);
    await c.check();
    expect(core.calls).toEqual(["check", "download"]);
    await core.fail("Téléchargement de la mise à jour interrompu.");
    expect(c.snapshot()).toMatchObject({ phase: "idle", error: null });
    c.stop();
  });

  it("with automatic download off, only the check runs and the release waits for a download", async () => {
    const core = fakeCore();
    const c = new UpdateController(core.commands, () => false);
    c.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS);
    await core.answer();
    expect(core.calls).toEqual(["check"]);
    expect(c.snapshot().info?.latest).toMatchObject({ version: "0.4.0", ready: false });
    const done = c.download();
    expect(c.snapshot().phase).toBe("downloading");
    c.onProgress([512, 1024]);
    expect(percentOf(c.snapshot().progress)).toBe(50);
    await core.answer();
    await done;
    expect(c.snapshot()).toMatchObject({ phase: "idle", info: { latest: { ready: true } } });
    c.stop();
  });

  it("an operation asked for by the user shows its failure and keeps the last information", async () => {
    const core = fakeCore();
    const c = new UpdateController(core.commands, () => false);
    const first = c.check();
    await core.answer();
    await first;
    const info = c.snapshot().info;
    const second = c.download();
    await core.fail("Mise à jour refusée : sa signature n'est pas valide.");
    await second;
    expect(c.snapshot()).toMatchObject({ phase: "idle", info, error: "Mise à jour refusée : sa signature n'est pas valide." });
    // the next operation clears it when it starts
    const third = c.install();
    expect(c.snapshot().error).toBeNull();
    await core.answer();
    await third;
    expect(c.snapshot().info).toBe(info);
  });
});

describe("update rules", () => {
  const prefs = (postponedTo: UpdatePreferences["postponed"]): UpdatePreferences => ({ ...defaultPreferences().updates, postponed: postponedTo });
  const now = 1_700_000_000;

  it("'Plus tard' on 0.4.0 hides it for a day; 0.4.1 shows at once; a critical release even postponed", () => {
    const info040 = takeUpdateInfo(release("0.4.0"));
    const later = postponed(info040, prefs(null), now)!;
    expect(later.postponed).toEqual({ version: "0.4.0", until: now + POSTPONE_SECONDS });
    expect(shouldPrompt(info040, later, now)).toBe(false);
    expect(shouldPrompt(info040, later, now + POSTPONE_SECONDS - 1)).toBe(false);
    expect(shouldPrompt(info040, later, now + POSTPONE_SECONDS)).toBe(true);
    expect(shouldPrompt(takeUpdateInfo(release("0.4.1")), later, now)).toBe(true);
    const critical = takeUpdateInfo(release("0.4.0", { critical: true }));
    expect(shouldPrompt(critical, later, now)).toBe(true);
    expect(postponed(critical, prefs(null), now)).toBeNull();
    expect(shouldPrompt(takeUpdateInfo({ current: "0.3.0", latest: null }), prefs(null), now)).toBe(false);
  });

  it.each([
    [[10, null], null, "Téléchargement 0 %"],
    [[10, 0], null, "Téléchargement 0 %"],
    [[256, 1024], 0.25, "Téléchargement 25 %"],
    [[2048, 1024], 1, "Téléchargement 100 %"],
    ["bad", null, "Téléchargement 0 %"],
  ])("progress %j reads %s", (payload, fraction, label) => {
    expect(progressOf(payload)).toBe(fraction);
    expect(translate("fr", "updates.downloading", { percent: percentOf(progressOf(payload)) })).toBe(label);
  });

  it("takes only replies with a current version, critical and ready only when true", () => {
    expect(takeUpdateInfo({ latest: null })).toBeNull();
    expect(takeUpdateInfo({ current: "0.3.0", latest: { version: "0.4.0", critical: "yes", notes: { fr: "<b>x</b>", en: 3 } } })).toEqual({
      current: "0.3.0",
      latest: { version: "0.4.0", ready: false, critical: false, notes: { fr: "<b>x</b>" } },
    });
  });
});
