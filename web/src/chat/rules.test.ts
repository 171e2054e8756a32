import { describe, expect, it } from "vitest";
import { filterOrNull, searches } from "../sidebar/Sidebar";
import { defaultPersonal } from "../personal";
import {
  dayField,
  fromOfDay,
  isBigEmoji,
  menuPosition,
  parseMembers,
  readByCount,
  rowTime,
  safeColour,
  submitsOnEnter,
  tabConversations,
  TypingThrottle,
  untilField,
  untilOfDay,
  voiceExtension,
  voiceName,
} from "./rules";

describe("rowTime", () => {
  // Wednesday 10 January 2024, 15:00 local time.
  const now = new Date(2024, 0, 10, 15, 0);
  const at = (days: number, hour: number) => new Date(2024, 0, 10 - days, hour, 30).getTime() / 1000;
  it.each([
    ["today", at(0, 9), "09:30"],
    ["just before midnight yesterday", at(1, 23), "Hier"],
    ["yesterday morning", at(1, 0), "Hier"],
    ["six days ago", at(6, 12), new Intl.DateTimeFormat("fr", { weekday: "short" }).format(new Date(2024, 0, 4))],
    ["seven days ago", at(7, 12), new Intl.DateTimeFormat("fr", { dateStyle: "short" }).format(new Date(2024, 0, 3, 12, 30))],
  ])("%s", (_, time, expected) => {
    expect(rowTime(time, "fr", "h24", "Hier", now)).toBe(expected);
  });
});

describe("isBigEmoji", () => {
  it.each([
    ["👍👍👍", true],
    ["👍👍👍👍", false],
    [" 👍 👍 👍 ", true],
    ["🇫🇷🇩🇪", true],
    ["🇫🇷🇩🇪🇮🇹🇪🇸", false],
    ["👨‍👩‍👧‍👦", true],
    ["👍🏽👍🏽", true],
    ["❤️", true],
    ["ok 👍", false],
    ["12", false],
    ["   ", false],
    ["👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦", false], // over 24 UTF-16 units
  ])("%s → %s", (body, expected) => {
    expect(isBigEmoji(body)).toBe(expected);
  });
});

describe("readByCount", () => {
  const ids = ["a", "b", "c", "d"];
  it("counts the markers at or after the message", () => {
    expect(readByCount(ids, 2, { u1: "c", u2: "d", u3: "b" })).toBe(2);
    expect(readByCount(ids, 2, { u1: "b" })).toBe(0);
    expect(readByCount(ids, 2, { u1: "gone" })).toBe(0);
    expect(readByCount(ids, 0, null)).toBe(0);
  });
});

describe("TypingThrottle", () => {
  it("sends at 0, 4 and 8 s over 10 s of typing", () => {
    let now = 0;
    const throttle = new TypingThrottle(() => now);
    const sent: number[] = [];
    for (now = 0; now <= 10_000; now += 250) if (throttle.due()) sent.push(now);
    expect(sent).toEqual([0, 4250, 8500]);
  });
  it("does not send again at exactly 4,000 ms", () => {
    let now = 1000;
    const throttle = new TypingThrottle(() => now);
    expect(throttle.due()).toBe(true);
    now = 5000;
    expect(throttle.due()).toBe(false);
    now = 5001;
    expect(throttle.due()).toBe(true);
  });
});

describe("submitsOnEnter", () => {
  const key = (k: string, shiftKey = false, ctrlKey = false) => ({ key: k, shiftKey, ctrlKey });
  it.each([
    [key("Enter"), true, true],
    [key("Enter"), false, false],
    [key("Enter", false, true), false, true],
    [key("Enter", true), true, false],
    [key("a"), true, false],
  ])("%o with enterSends %s → %s", (e, enterSends, expected) => {
    expect(submitsOnEnter(e, enterSends)).toBe(expected);
  });
});

describe("parseMembers", () => {
  it.each([
    ["@user1, user2; ab", ["user1", "user2"]],
    ["  alice\nbob  carol ", ["alice", "bob", "carol"]],
    ["@@x, ;;", []],
  ])("%j", (text, expected) => {
    expect(parseMembers(text)).toEqual(expected);
  });
});

describe("search dates and filter", () => {
  it("takes local midnights, the day after for the end, and shows them back", () => {
    const from = fromOfDay("2024-03-09");
    const until = untilOfDay("2024-03-09");
    expect(from).toBe(new Date(2024, 2, 9).getTime() / 1000);
    expect(until).toBe(new Date(2024, 2, 10).getTime() / 1000);
    expect(dayField(from)).toBe("2024-03-09");
    expect(untilField(until)).toBe("2024-03-09");
    expect(untilOfDay("2024-12-31")).toBe(new Date(2025, 0, 1).getTime() / 1000);
    expect(fromOfDay("")).toBeNull();
    expect(untilField(null)).toBe("");
  });
  it("searches from two characters or with a filter field", () => {
    const none = { conversation: null, author: null, kind: null, from: null, until: null };
    expect(searches("a", none)).toBe(false);
    expect(searches(" a ", none)).toBe(false);
    expect(searches("ab", none)).toBe(true);
    expect(searches("a", { ...none, kind: "image" })).toBe(true);
    expect(filterOrNull(none)).toBeNull();
    expect(filterOrNull({ ...none, from: 0 })).toEqual({ ...none, from: 0 });
  });
});

describe("voice names", () => {
  it.each([
    ["audio/mp4", "m4a"],
    ["audio/ogg", "ogg"],
    ["audio/webm", "webm"],
    ["", "webm"],
  ])("%s → %s", (mime, ext) => {
    expect(voiceExtension(mime)).toBe(ext);
  });
  it("names the UTC time", () => {
    expect(voiceName(new Date(Date.UTC(2024, 1, 3, 4, 5, 6)), "audio/mp4")).toBe("vocal-2024-02-03-04-05-06.m4a");
  });
});

describe("tabConversations", () => {
  const list = [
    { id: "a", my_state: "active" },
    { id: "b", my_state: "active" },
    { id: "c", my_state: "request" },
    { id: "d", my_state: "active", community_id: "k" },
    { id: "e", my_state: "active" },
  ];
  const personal = { ...defaultPersonal(), pinned: ["e", "b"], archived: ["b"], folders: [{ id: "f", name: "Travail", conversations: ["a", "b", "c"] }] };
  const ids = (tab: string) => tabConversations(list, personal, tab).map((c) => c.id);
  it("orders by pins, keeps requests and communities out, and archived only under Archives", () => {
    expect(ids("all")).toEqual(["e", "a"]);
    expect(ids("archived")).toEqual(["b"]);
    expect(ids("f")).toEqual(["b", "a"]);
  });
});

describe("menuPosition and colours", () => {
  it("keeps a menu inside the window", () => {
    expect(menuPosition(100, 100, 5, 1280, 800)).toEqual({ left: 100, top: 100 });
    expect(menuPosition(1200, 790, 5, 1280, 800)).toEqual({ left: 1040, top: 614 });
    expect(menuPosition(10, 50, 30, 400, 300)).toEqual({ left: 10, top: 8 });
  });
  it.each([
    ["#a1B2c3", "#a1B2c3"],
    ["#abc", null],
    ["red", null],
    ["#a1b2c3;background:url(x)", null],
    [7, null],
  ])("%s → %s", (value, expected) => {
    expect(safeColour(value)).toBe(expected);
  });
});
