import { afterEach, describe, expect, it, vi } from "vitest";
import { runLinkPolling } from "./DeviceLink";
import { codePoints, groupsOfFour, linkCodeInput, linkCodeReady, oneAtATime, passwordTooShort, shownLinkCode, usernameInput } from "./rules";

describe("password length in code points", () => {
  it.each([
    ["😀😺🎉🔒abcde", 9, true],
    ["😀😺🎉🔒abcdef", 10, false],
    ["ééééééééé", 9, true],
    ["0123456789", 10, false],
    ["", 0, true],
  ])("%s counts %i", (password, count, short) => {
    expect(codePoints(password)).toBe(count);
    expect(passwordTooShort(password)).toBe(short);
  });
});

describe("field rules", () => {
  it("lower-cases the username and keeps at most 32 characters", () => {
    expect(usernameInput("Alice.B_2")).toBe("alice.b_2");
    expect(usernameInput("A".repeat(40))).toBe("a".repeat(32));
  });

  it.each([
    ["abcd efgh", "ABCD EFGH", true],
    ["abcdefgh", "ABCDEFGH", true],
    ["abcd efg", "ABCD EFG", false],
    ["abcd efghij", "ABCD EFGH", true],
    [" abcd efg", " ABCD EFG", false],
  ])("link code %j is typed as %j (ready: %s)", (typed, shown, ready) => {
    expect(linkCodeInput(typed)).toBe(shown);
    expect(linkCodeReady(linkCodeInput(typed))).toBe(ready);
  });

  it("shows the new device's code in two halves, an ellipsis until known", () => {
    expect(shownLinkCode("ABCDEFGH")).toBe("ABCD EFGH");
    expect(shownLinkCode(null)).toBe("…");
    expect(groupsOfFour("JBSWY3DPEHPK3PXPQ")).toBe("JBSW Y3DP EHPK 3PXP Q");
  });
});

describe("link polling", () => {
  afterEach(() => vi.useRealTimers());

  function poller(replies: Array<() => Promise<unknown>>) {
    const seen = { codes: [] as string[], approved: [] as unknown[], failed: [] as string[], polls: 0 };
    const stop = runLinkPolling({
      start: () => Promise.resolve({ code: "ABCDEFGH" }),
      poll: () => {
        const next = replies[seen.polls++] ?? (() => Promise.resolve(null));
        return next();
      },
      code: (c) => seen.codes.push(c),
      approved: (s) => seen.approved.push(s),
      failed: (m) => seen.failed.push(m),
    });
    return { seen, stop };
  }

  it("polls 3,000 ms after the code and after each empty reply, then takes the state", async () => {
    vi.useFakeTimers();
    const state = { status: "signed_in", e2ee: "ready" };
    const { seen } = poller([() => Promise.resolve(null), () => Promise.resolve(state)]);
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.codes).toEqual(["ABCDEFGH"]);
    await vi.advanceTimersByTimeAsync(2_999);
    expect(seen.polls).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen.polls).toBe(1);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(seen.approved).toEqual([state]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(seen.polls).toBe(2);
  });

  it("stops at a failure, keeping its message", async () => {
    vi.useFakeTimers();
    const { seen } = poller([() => Promise.reject(new Error("Aucune liaison en cours."))]);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(seen.failed).toEqual(["Aucune liaison en cours."]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(seen.polls).toBe(1);
  });

  it("drops a reply that comes after leaving, and polls no more", async () => {
    vi.useFakeTimers();
    let answer: (v: unknown) => void = () => {};
    const { seen, stop } = poller([() => new Promise((resolve) => (answer = resolve))]);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(seen.polls).toBe(1);
    stop();
    answer({ status: "signed_in" });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(seen.approved).toEqual([]);
    expect(seen.polls).toBe(1);
  });
});

describe("oneAtATime", () => {
  it("shares the call on its way, then calls again; a failure frees it too", async () => {
    const answers: Array<(v: string) => void> = [];
    const fails: Array<(e: Error) => void> = [];
    let calls = 0;
    const start = oneAtATime(
      () =>
        new Promise<string>((resolve, reject) => {
          calls++;
          answers.push(resolve);
          fails.push(reject);
        }),
    );
    const first = start();
    const second = start();
    expect(second).toBe(first);
    expect(calls).toBe(1);
    answers[0]("AAAA");
    expect(await first).toBe("AAAA");
    const third = start();
    expect(calls).toBe(2);
    fails[1](new Error("refusée"));
    await expect(third).rejects.toThrow("refusée");
    void start();
    expect(calls).toBe(3);
  });
});
