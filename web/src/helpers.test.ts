import { describe, expect, it } from "vitest";
import { runAction } from "./action";
import { InterfaceError } from "./bridge";
import { takeAppInfo, defaultAppInfo, type Announcement } from "./appInfo";
import { pickAnnouncement } from "./banner";
import { withNicknames, type Conversation } from "./chat";
import { formatDuration } from "./format";
import { localized } from "./localized";
import { ObjectUrlCache } from "./media/urlCache";
import { waveformOf, mimeOf } from "./media/voice";
import { kindOf } from "./media/attachment";
import { fitWithin } from "./media/images";
import { authorName, conversationTitle, personName } from "./names";
import { closeSettings, initialNavigation, navigateTo } from "./navigation";
import { isMuted, takePersonal, defaultPersonal } from "./personal";
import { ADMINISTRATOR, BAN_MEMBERS, KICK_MEMBERS, MANAGE_ROLES, hasPermission } from "./permissions";

describe("hasPermission", () => {
  it.each([
    [KICK_MEMBERS | BAN_MEMBERS, KICK_MEMBERS, true],
    [KICK_MEMBERS, KICK_MEMBERS | BAN_MEMBERS, false],
    [0, MANAGE_ROLES, false],
    [ADMINISTRATOR, MANAGE_ROLES | KICK_MEMBERS, true],
    [MANAGE_ROLES, 0, true],
  ])("mask %i, bit %i: %s", (mask, bit, expected) => {
    expect(hasPermission(mask, bit)).toBe(expected);
  });
});

describe("isMuted", () => {
  const personal = { muted: { forever: 0, later: 2000.5, past: 1000 } };
  it.each([
    ["forever", true],
    ["later", true],
    ["past", false],
    ["none", false],
  ])("%s", (id, expected) => {
    expect(isMuted(personal, id, 2000)).toBe(expected);
  });
});

describe("localized", () => {
  it.each([
    [{ fr: "a", en: "b" }, "fr", "a"],
    [{ de: "c", en: "b" }, "fr", "b"],
    [{ de: "c", it: "d" }, "fr", "c"],
    [{}, "fr", undefined],
    [null, "fr", undefined],
  ])("%j in %s", (content, lang, expected) => {
    expect(localized(content as Record<string, string> | null, lang)).toBe(expected);
  });
});

describe("names", () => {
  const alice = { account_id: "a1234567890", username: "alice", display_name: "Alice" };
  const bob = { account_id: "b1234567890", username: "bob", display_name: null };
  it("names people, conversations and authors", () => {
    expect(personName(alice)).toBe("Alice");
    expect(personName(bob)).toBe("bob");
    expect(conversationTitle({ kind: "group", title: "Club", members: [alice] }, "Groupe")).toBe("Club");
    expect(conversationTitle({ kind: "group", members: [alice, bob, alice, bob] }, "Groupe")).toBe("Alice, bob, Alice");
    expect(conversationTitle({ kind: "group", members: [] }, "Groupe")).toBe("Groupe");
    expect(conversationTitle({ kind: "direct", peer: bob, members: [] }, "Groupe")).toBe("bob");
    expect(conversationTitle({ kind: "direct", peer: null, members: [] }, "Groupe")).toBe("Groupe");
    const direct = { kind: "direct", peer: alice, members: [bob] };
    expect(authorName(direct, bob.account_id)).toBe("bob");
    expect(authorName(direct, alice.account_id)).toBe("Alice");
    expect(authorName(direct, "c9876543210")).toBe("c9876543");
  });

  it("shows a direct peer under its contact's nickname", () => {
    const list = [
      { id: "1", kind: "direct", peer: alice },
      { id: "2", kind: "direct", peer: bob },
      { id: "3", kind: "group" },
    ] as Conversation[];
    const named = withNicknames(list, { [alice.account_id]: { nickname: "Ali" }, [bob.account_id]: { nickname: "" } });
    expect(named.map((c) => c.peer?.display_name)).toEqual(["Ali", null, undefined]);
    expect(list[0].peer?.display_name).toBe("Alice");
  });
});

describe("formatting", () => {
  it.each([
    [0, "0:00"],
    [-5000, "0:00"],
    [1499, "0:01"],
    [65_000, "1:05"],
    [3_600_000, "60:00"],
  ])("duration %i ms", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe("replies taken by the contexts", () => {
  it("takes app information only with settings, personal data only with pins", () => {
    expect(takeAppInfo({ badges: [1] })).toBeNull();
    expect(takeAppInfo(null)).toBeNull();
    expect(takeAppInfo({ settings: { calls_enabled: false } })).toEqual({
      ...defaultAppInfo(),
      settings: { ...defaultAppInfo().settings, calls_enabled: false },
    });
    expect(takePersonal({ muted: {} })).toBeNull();
    expect(takePersonal({ pinned: ["c"] })).toEqual({ ...defaultPersonal(), pinned: ["c"] });
  });

  it("picks the first announcement not closed that has content", () => {
    const announcements: Announcement[] = [
      { id: "a", content: { fr: { title: "A" } } },
      { id: "b", content: {} },
      { id: "c", kind: "warning", content: { de: { title: "C" } } },
    ];
    expect(pickAnnouncement(announcements, [], "en")?.announcement.id).toBe("a");
    expect(pickAnnouncement(announcements, ["a"], "en")?.content).toEqual({ title: "C" });
    expect(pickAnnouncement(announcements, ["a", "c"], "en")).toBeNull();
  });
});

describe("navigation", () => {
  it("returns from the settings to the view they were opened from", () => {
    let s = navigateTo(initialNavigation, "communities");
    s = navigateTo(s, "settings", "security");
    expect(s).toEqual({ view: "settings", lastView: "communities", section: "security" });
    s = navigateTo(s, "settings", "devices");
    expect(closeSettings(s)).toEqual({ view: "communities", lastView: "communities", section: "devices" });
    expect(closeSettings(navigateTo(navigateTo(initialNavigation, "settings"), "settings"))).toMatchObject({ view: "messages", section: "account" });
    expect(closeSettings(initialNavigation)).toBe(initialNavigation);
  });
});

describe("media helpers without decoding", () => {
  it.each([
    ["image/png", "image"],
    ["image/gif", "image"],
    ["image/svg+xml", "file"],
    ["video/mp4", "video"],
    ["application/pdf", "file"],
  ])("%s is a %s", (mime, kind) => {
    expect(kindOf(mime)).toBe(kind);
  });

  it("fits sizes within a longest side", () => {
    expect(fitWithin(6000, 3000, 4096)).toEqual({ width: 4096, height: 2048 });
    expect(fitWithin(6000, 3000, 64)).toEqual({ width: 64, height: 32 });
    expect(fitWithin(10000, 10, 64)).toEqual({ width: 64, height: 1 });
    expect(fitWithin(20, 10, 64)).toEqual({ width: 20, height: 10 });
  });

  it("makes 64 bars of a voice recording's levels", () => {
    expect(waveformOf([])).toEqual([]);
    const one = waveformOf([0.5]);
    expect(one).toHaveLength(64);
    expect(new Set(one)).toEqual(new Set([255]));
    const ramp = waveformOf(Array.from({ length: 128 }, (_, i) => i / 127));
    expect(ramp).toHaveLength(64);
    expect(ramp[0]).toBe(Math.round(((0 + 1 / 127) / 2) * 255));
    expect(ramp[63]).toBe(Math.round(((126 / 127 + 1) / 2) * 255));
    // Quiet recordings are not blown up: the scale is at least 0.01.
    expect(waveformOf([0.001, 0.002])[63]).toBe(51);
    expect(mimeOf("audio/ogg;codecs=opus")).toBe("audio/ogg");
    expect(mimeOf("")).toBe("audio/webm");
  });
});

describe("the object-URL cache", () => {
  function cache(limit = 3) {
    const created: string[] = [];
    const revoked: string[] = [];
    let n = 0;
    const c = new ObjectUrlCache(limit, {
      create: () => {
        const url = `blob:${++n}`;
        created.push(url);
        return url;
      },
      revoke: (url) => void revoked.push(url),
    });
    return { c, created, revoked };
  }
  const bytes = () => Promise.resolve(new Uint8Array([1]));
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it("keeps the most recently used, releasing the oldest", async () => {
    const { c, revoked } = cache();
    await c.get("a", bytes);
    await c.get("b", bytes);
    await c.get("c", bytes);
    expect(await c.get("a", () => Promise.reject(new Error("not fetched again")))).toBe("blob:1");
    await c.get("d", bytes);
    await flush();
    expect(revoked).toEqual(["blob:2"]);
    expect(c.size).toBe(3);
    c.clear();
    await flush();
    expect(revoked.sort()).toEqual(["blob:1", "blob:2", "blob:3", "blob:4"]);
    expect(c.size).toBe(0);
  });

  it("gives null for no bytes and forgets a failed fetch", async () => {
    const { c, created } = cache();
    expect(await c.get("empty", () => Promise.resolve(new ArrayBuffer(0)))).toBeNull();
    await expect(c.get("bad", () => Promise.reject(new Error("offline")))).rejects.toThrow("offline");
    await flush();
    expect(c.size).toBe(1);
    expect(await c.get("bad", bytes)).toBe("blob:1");
    expect(created).toEqual(["blob:1"]);
  });
});

describe("the action runner", () => {
  it.each([
    ["a success returns its value", () => Promise.resolve(7), 7, [null]],
    ["an interface error keeps its translated message", () => Promise.reject(new InterfaceError("lock_wrong", "Wrong code.")), undefined, [null, "Wrong code."]],
    ["a plain text rejection keeps its text", () => Promise.reject("hors service"), undefined, [null, "hors service"]],
  ])("%s", async (_name, action, value, errors) => {
    const busy: boolean[] = [];
    const seen: Array<string | null> = [];
    expect(await runAction(action as () => Promise<unknown>, (b) => busy.push(b), (e) => seen.push(e))).toBe(value);
    expect(busy).toEqual([true, false]);
    expect(seen).toEqual(errors);
  });
});
