import { afterEach, describe, expect, it, vi } from "vitest";
import { IDLE_CHECK_EVERY_MS, IdleRule, isLockShortcut, takeLockStatus } from "./rules";

const key = (k: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "shiftKey" | "altKey", boolean>> = {}) => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});

describe("the lock shortcut", () => {
  it.each([
    [key("l", { ctrlKey: true }), true],
    [key("L", { ctrlKey: true }), true],
    [key("l", { metaKey: true }), true],
    [key("L", { ctrlKey: true, shiftKey: true }), false],
    [key("l", { ctrlKey: true, altKey: true }), false],
    [key("l", { metaKey: true, shiftKey: true }), false],
    [key("l"), false],
    [key("k", { ctrlKey: true }), false],
  ])("%j → %s", (event, locks) => {
    expect(isLockShortcut(event)).toBe(locks);
  });
});

describe("the idle rule", () => {
  afterEach(() => vi.useRealTimers());

  function rule(minutes: number, inCall: () => boolean = () => false) {
    const locks: number[] = [];
    const start = Date.now();
    const r = new IdleRule({ minutes, now: () => Date.now(), inCall, lock: () => locks.push(Date.now() - start) });
    r.start();
    return { r, locks };
  }

  it("locks at the first check a whole delay after the start, with no input", () => {
    vi.useFakeTimers();
    const { locks } = rule(1);
    vi.advanceTimersByTime(59_999);
    expect(locks).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(locks).toEqual([60_000]);
  });

  it("locks between 60 and 65 s after the last input", () => {
    vi.useFakeTimers();
    const { r, locks } = rule(1);
    vi.advanceTimersByTime(12_300);
    r.activity();
    vi.advanceTimersByTime(60_000 - 1);
    expect(locks).toEqual([]);
    vi.advanceTimersByTime(IDLE_CHECK_EVERY_MS);
    expect(locks).toHaveLength(1);
    const after = locks[0] - 12_300;
    expect(after >= 60_000 && after < 65_000).toBe(true);
  });

  it("an input after the delay locks instead of counting as activity", () => {
    let now = 0;
    const locks: string[] = [];
    const r = new IdleRule({ minutes: 1, now: () => now, inCall: () => false, lock: () => locks.push("locked"), setInterval: () => 0, clearInterval: () => {} });
    r.start();
    now = 59_000;
    r.activity();
    expect(locks).toEqual([]);
    now = 59_000 + 60_000;
    r.activity();
    expect(locks).toEqual(["locked"]);
  });

  it("never locks during a call, and counts from its end", () => {
    vi.useFakeTimers();
    let calling = true;
    const { locks } = rule(1, () => calling);
    vi.advanceTimersByTime(10 * 60_000);
    expect(locks).toEqual([]);
    calling = false;
    vi.advanceTimersByTime(59_000);
    expect(locks).toEqual([]);
    vi.advanceTimersByTime(IDLE_CHECK_EVERY_MS);
    expect(locks).toHaveLength(1);
  });

  it("stops checking when stopped", () => {
    vi.useFakeTimers();
    const { r, locks } = rule(1);
    r.stop();
    vi.advanceTimersByTime(10 * 60_000);
    expect(locks).toEqual([]);
  });
});

describe("lock status replies", () => {
  it.each([
    [{ enabled: true, auto_minutes: 15 }, { enabled: true, auto_minutes: 15 }],
    [{ enabled: false }, { enabled: false, auto_minutes: 0 }],
    [null, null],
    [{ auto_minutes: 5 }, null],
  ])("%j → %j", (reply, status) => {
    expect(takeLockStatus(reply)).toEqual(status);
  });
});
