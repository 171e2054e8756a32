import { describe, expect, it } from "vitest";
import { platformIcon } from "./DevicesPage";
import { timerFromChoice } from "./PrivacyPage";
import { codePoints, deleteConfirmed, profileChanged, profileForm, profileUpdate, spacedAccountId, typed } from "./profile";
import { lastThirtyDays, localDay, scaleOf, takeUsage } from "./usage";

describe("profile form", () => {
  const account = { account_id: "a".repeat(32), username: "alice", display_name: "Alice", bio: null, link: "https://a.example" };

  it("starts from the account, an empty text for every missing field", () => {
    expect(profileForm(account)).toEqual({
      username: "alice", display_name: "Alice", bio: "", status_text: "", color: "", link: "https://a.example", emoji: "", effect: "",
    });
    expect(profileChanged(profileForm(account), account)).toBe(false);
    expect(profileChanged({ ...profileForm(account), effect: "stars" }, account)).toBe(true);
  });

  it.each([
    ["username", "ALICE_B", "alice_b"],
    ["username", "x".repeat(40), "x".repeat(32)],
    ["display_name", "y".repeat(50), "y".repeat(48)],
    ["status_text", "s".repeat(81), "s".repeat(80)],
    ["link", "h".repeat(201), "h".repeat(200)],
    ["bio", "😀".repeat(601), "😀".repeat(600)],
  ] as const)("%s typed as %s keeps its limit", (field, value, kept) => {
    expect(typed(field, value)).toBe(kept);
  });

  it("counts the bio in code points and trims the link on saving", () => {
    expect(codePoints("é😀a")).toBe(3);
    expect(profileUpdate({ ...profileForm(account), link: "  https://b.example \n" }).link).toBe("https://b.example");
  });

  it.each([
    ["alice", true],
    ["  ALICE ", true],
    ["Alice\t", true],
    ["alic", false],
    ["alice x", false],
    ["", false],
  ])("the confirmation %j enables deleting: %s", (typedText, enabled) => {
    expect(deleteConfirmed(typedText, "alice")).toBe(enabled);
  });

  it("spaces the account id in fours", () => {
    expect(spacedAccountId("0123456789abcdef0123456789abcdef")).toBe("0123 4567 89ab cdef 0123 4567 89ab cdef");
  });
});

describe("devices and privacy", () => {
  it.each([
    ["android", "phone"],
    ["ios", "phone"],
    ["macos", "laptop"],
    ["linux", "desktop"],
    ["", "desktop"],
  ])("%s shows a %s icon", (platform, icon) => {
    expect(platformIcon(platform)).toBe(icon);
  });

  it.each([
    [0, null],
    [3600, 3600],
    [604800, 604800],
    [42, null],
  ])("the default timer %i is stored as %s", (choice, stored) => {
    expect(timerFromChoice(choice)).toBe(stored);
  });
});

describe("usage", () => {
  // 2024-03-10 00:30 at UTC+2 is 2024-03-09 22:30 UTC.
  const sentAt = Date.UTC(2024, 2, 9, 22, 30) / 1000;
  const east = 2 * 3600;

  it("a message at 00:30 local time east of UTC counts on the new local day", () => {
    const day = localDay(sentAt, east);
    expect(day).toBe(Date.UTC(2024, 2, 10) / 86_400_000);
    expect(localDay(sentAt, 0)).toBe(day - 1);
    const days = lastThirtyDays({ [String(day)]: [1, 0], [String(day - 1)]: [5, 5], [String(day - 30)]: [9, 9] }, day);
    expect(days).toHaveLength(30);
    expect(days[0].day).toBe(day - 29);
    expect(days[29]).toEqual({ day, sent: 1, received: 0 });
    expect(days[28]).toEqual({ day: day - 1, sent: 5, received: 5 });
    expect(days.reduce((n, d) => n + d.sent + d.received, 0)).toBe(11);
  });

  it("scales by the largest value, at least 1, and reads a partial reply", () => {
    expect(scaleOf([0, 0])).toBe(1);
    expect(scaleOf([3, 7, 2])).toBe(7);
    const stats = takeUsage({ sent: 3, hours: [1, 2], top: [["c", 4], "bad"] })!;
    expect(stats.hours).toHaveLength(24);
    expect(stats.hours.slice(0, 3)).toEqual([1, 2, 0]);
    expect(stats.top).toEqual([["c", 4]]);
    expect(stats.received).toBe(0);
  });
});
