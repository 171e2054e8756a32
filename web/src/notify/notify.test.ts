import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { AppInfoProvider, announcementsLoaded, takeAppInfo, useAppInfo, type Announcement } from "../appInfo";
import { translate } from "../i18n";
import { defaultPreferences, type NotificationPreferences } from "../preferences";
import { AnnouncementWatch, decideArrivals, isQuiet, takeArrivals, type ArrivalContext, type KnownConversation } from "./rules";
import { SOUNDS, chooseSound, playSound, setAudioContextFactory, type AudioLike } from "./sounds";

describe("quiet hours", () => {
  it.each([
    [{ on: true, from: 22, to: 8 }, 23, true],
    [{ on: true, from: 22, to: 8 }, 7, true], // 07:59
    [{ on: true, from: 22, to: 8 }, 8, false],
    [{ on: true, from: 22, to: 8 }, 21, false],
    [{ on: true, from: 22, to: 8 }, 22, true],
    [{ on: true, from: 8, to: 8 }, 8, false],
    [{ on: true, from: 8, to: 8 }, 3, false],
    [{ on: true, from: 9, to: 17 }, 9, true],
    [{ on: true, from: 9, to: 17 }, 17, false],
    [{ on: false, from: 22, to: 8 }, 23, false],
  ])("%j at %i h is quiet: %s", (quiet, hour, expected) => {
    expect(isQuiet(quiet, hour)).toBe(expected);
  });
});

const t = (key: string, values?: Record<string, string | number>) => translate("fr", key, values);
const conversations: KnownConversation[] = [
  { id: "muted", kind: "direct", peer: { account_id: "m", display_name: "Muet" } },
  { id: "bob", kind: "direct", peer: { account_id: "b", display_name: "Bob" } },
  { id: "group", kind: "group", title: "Équipe", members: [{ profile: { account_id: "c", display_name: "Chloé" }, role: "member", state: "active" }] as never },
  { id: "untitled", kind: "group", members: [{ profile: { account_id: "d", username: "dan" } }, { profile: { account_id: "e", display_name: "Eve" } }] },
  { id: "asking", kind: "direct", my_state: "request", peer: { account_id: "r", username: "rita" } },
];

function context(change: Partial<ArrivalContext> = {}, prefs: Partial<NotificationPreferences> = {}): ArrivalContext {
  return {
    preferences: { ...defaultPreferences().notifications, ...prefs },
    hour: 12,
    now: 1_700_000_000,
    focused: false,
    openConversation: null,
    conversations,
    personal: { muted: { muted: 0 }, styles: {} },
    t,
    ...change,
  };
}

const a = (conversation_id: string, body: string, author = "b", attachment: string | null = null) => ({ conversation_id, author, body, attachment });

describe("the arrival notifier", () => {
  it.each([
    ["two muted arrivals and one other", [a("muted", "1", "m"), a("muted", "2", "m"), a("bob", "Salut")], {}, {},
      { sound: "drop", attention: true, notification: { title: "Bob", body: "Salut" } }],
    ["a request's arrival", [a("asking", "hé", "r")], {}, {}, null],
    ["the focused open conversation", [a("bob", "Salut")], { focused: true, openConversation: "bob" }, {}, null],
    ["another conversation while focused: a sound only", [a("bob", "Salut")], { focused: true, openConversation: "group" }, {},
      { sound: "drop", attention: false, notification: null }],
    ["the open conversation without focus", [a("bob", "Salut")], { openConversation: "bob" }, { attention: false },
      { sound: "drop", attention: false, notification: { title: "Bob", body: "Salut" } }],
    ["an unknown stored sound", [a("bob", "x")], {}, { sound: "gong" }, { sound: "drop" }],
    ["the sound none", [a("bob", "x")], {}, { sound: "none" }, { sound: null }],
    ["the conversation style's sound first", [a("bob", "x")], { personal: { muted: {}, styles: { bob: { sound: "harp" } } } }, {}, { sound: "harp" }],
    ["preview off", [a("bob", "Salut")], {}, { preview: false }, { notification: { title: "Quorvelle", body: "Nouveau message" } }],
    ["several", [a("bob", "1"), a("group", "2", "c")], {}, {}, { notification: { title: "Équipe", body: "2 nouveaux messages" } }],
    ["a group's message", [a("group", "Bonjour", "c")], {}, {}, { notification: { title: "Équipe", body: "Chloé : Bonjour" } }],
    ["an untitled group, by its members' names", [a("untitled", "Yo", "e")], {}, {}, { notification: { title: "dan, Eve", body: "Eve : Yo" } }],
    ["a voice message", [a("bob", "voice.webm", "b", "voice")], {}, {}, { notification: { title: "Bob", body: "Message vocal" } }],
    ["an unknown conversation", [a("new", "Coucou")], {}, {}, { notification: { title: "Quorvelle", body: "Coucou" } }],
    ["notifications off", [a("bob", "x")], {}, { enabled: false }, null],
    ["quiet hours", [a("bob", "x")], { hour: 23 }, { quiet: { on: true, from: 22, to: 8 } }, null],
    ["a mute that ended", [a("muted", "back", "m")], { personal: { muted: { muted: 1_600_000_000 }, styles: {} } }, {},
      { notification: { title: "Muet", body: "back" } }],
  ])("%s", (_name, arrivals, change, prefs, expected) => {
    const outcome = decideArrivals(arrivals, context(change, prefs));
    if (expected === null) expect(outcome).toBeNull();
    else expect(outcome).toMatchObject(expected);
  });

  it("leaves malformed arrivals out", () => {
    expect(takeArrivals([a("bob", "x"), { conversation_id: 3 }, null, "x"])).toHaveLength(1);
    expect(takeArrivals({})).toEqual([]);
  });

  it("tells the provider's list before any reply from a reply's empty list", () => {
    let seen: Announcement[] | null = null;
    function Reads() {
      seen = useAppInfo().announcements;
      return null;
    }
    renderToStaticMarkup(createElement(AppInfoProvider, null, createElement(Reads)));
    expect(seen).toEqual([]);
    expect(announcementsLoaded(seen!)).toBe(false);
    expect(announcementsLoaded(takeAppInfo({ settings: {} })!.announcements)).toBe(true);
  });

  it("announcements: the first list is only remembered, later ids once", () => {
    const watch = new AnnouncementWatch();
    expect(watch.fresh(["a", "b"])).toEqual([]);
    expect(watch.fresh(["a", "b", "c"])).toEqual(["c"]);
    expect(watch.fresh(["c", "d"])).toEqual(["d"]);
    expect(watch.fresh(["c", "d"])).toEqual([]);
  });
});

// Records what a sound does to the audio graph.
function fakeAudio(now = 10) {
  const oscillators: { type: string; frequency: number; start: number; stop: number; gain: unknown[][] }[] = [];
  let resumed = 0;
  const ctx: AudioLike = {
    currentTime: now,
    destination: "speakers",
    resume: () => {
      resumed += 1;
      return Promise.resolve();
    },
    createGain() {
      const events: unknown[][] = [];
      return {
        gain: {
          setValueAtTime: (v: number, at: number) => events.push(["set", v, at]),
          linearRampToValueAtTime: (v: number, at: number) => events.push(["linear", v, at]),
          exponentialRampToValueAtTime: (v: number, at: number) => events.push(["exp", v, at]),
        },
        connect: () => {},
        events,
      } as never;
    },
    createOscillator() {
      const o = { type: "", frequency: 0, start: 0, stop: 0, gain: [] as unknown[][] };
      oscillators.push(o);
      return {
        set type(v: string) {
          o.type = v;
        },
        get type() {
          return o.type;
        },
        frequency: {
          set value(v: number) {
            o.frequency = v;
          },
          get value() {
            return o.frequency;
          },
        },
        connect: (gain: { events: unknown[][] }) => {
          o.gain = gain.events;
        },
        start: (at: number) => (o.start = at),
        stop: (at: number) => (o.stop = at),
      } as never;
    },
  };
  return { ctx, oscillators, resumed: () => resumed };
}

describe("sounds", () => {
  it.each([
    ["none", null],
    ["harp", "harp"],
    ["gong", "drop"],
    [undefined, "drop"],
  ])("%s plays %s", (id, expected) => {
    expect(chooseSound(id)).toBe(expected);
  });

  it("has the twelve sounds", () => {
    expect(Object.keys(SOUNDS)).toEqual(["drop", "soft", "tick", "glass", "wood", "rise", "sonar", "retro", "chord", "harp", "pulse", "lock"]);
  });

  it("plays each note at its offset, frequency and shape, with its peak scaled by the volume", () => {
    const audio = fakeAudio(10);
    let made = 0;
    setAudioContextFactory(() => {
      made += 1;
      return audio.ctx;
    });
    playSound("wood", 0.5);
    playSound("gong", 1);
    expect(made).toBe(1);
    expect(audio.resumed()).toBe(2);
    const [first, second, drop1, drop2] = audio.oscillators;
    expect(first).toMatchObject({ type: "triangle", frequency: 392, start: 10 });
    expect(first.stop).toBeCloseTo(10.08);
    expect(first.gain).toEqual([["set", 0, 10], ["linear", 0.35, 10.008], ["exp", 0.0001, 10.06]]);
    expect(second).toMatchObject({ type: "triangle", frequency: 294 });
    expect(second.start).toBeCloseTo(10.09);
    expect(second.gain[1][1]).toBeCloseTo(0.3);
    expect(drop1).toMatchObject({ type: "sine", frequency: 880, start: 10 });
    expect(drop2.frequency).toBe(1320);
    expect(drop2.start).toBeCloseTo(10.07);
    expect(drop2.gain[1][1]).toBeCloseTo(0.45);
  });

  it("is silent for none and when the context cannot be made", () => {
    const audio = fakeAudio();
    setAudioContextFactory(() => audio.ctx);
    playSound("none", 1);
    expect(audio.oscillators).toHaveLength(0);
    setAudioContextFactory(() => {
      throw new Error("no audio");
    });
    expect(() => playSound("drop", 1)).not.toThrow();
  });
});
