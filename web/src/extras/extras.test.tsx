import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, describe, expect, it, vi } from "vitest";
import { GRADIENTS, tone } from "../avatar/tone";
import { jumpToMessage } from "../chat/jump";
import { GroupAvatar } from "./GroupPanel";
import {
  barWidth, boolOf, canReport, canSendPoll, effective, evidenceOf, fieldSeconds, fullStyle, insertAtCaret, nextChoices,
  pollOptions, reportDetails, rowActions, scheduleBounds, selectFiles, sortMembers, totalSize, triOf, voteCount, type Member,
  type Role,
} from "./rules";
import { SHACKLES, STICKERS, StickerArt } from "./stickers";

describe("the poll's choice rule", () => {
  it.each<[string, number[], number, boolean, number[]]>([
    ["single: a first choice", [], 1, false, [1]],
    ["single: another option replaces it", [1], 2, false, [2]],
    ["single: the chosen option withdraws the vote", [2], 2, false, []],
    ["multiple: adds, kept in order", [2], 0, true, [0, 2]],
    ["multiple: removes the chosen one only", [0, 2], 2, true, [0]],
    ["multiple: the last one removed leaves none", [3], 3, true, []],
  ])("%s", (_, current, option, multiple, expected) => {
    expect(nextChoices(current, option, multiple)).toEqual(expected);
  });

  it("counts accounts per option and sizes the bars against the voters", () => {
    const votes = { a: [0], b: [0, 1], c: [] as number[] };
    const voters = Object.keys(votes).length;
    expect([0, 1, 2].map((i) => voteCount(votes, i))).toEqual([2, 1, 0]);
    expect(barWidth(2, voters)).toBeCloseTo(66.667, 2);
    expect(barWidth(1, 1)).toBe(100);
    expect(barWidth(0, 0)).toBe(0); // no voters: no bar, no NaN
  });

  it("sends the non-blank options as typed and needs a question and two of them", () => {
    expect(pollOptions(["a", " ", "b", "", " c "])).toEqual(["a", "b", " c "]);
    expect(canSendPoll("Où ?", ["a", " ", "b"])).toBe(true);
    expect(canSendPoll("Où ?", ["a", "  "])).toBe(false);
    expect(canSendPoll("   ", ["a", "b"])).toBe(false);
  });
});

const member = (account_id: string, role: Role, display_name = account_id): Member => ({ profile: { account_id, display_name }, role });

describe("the group's row actions by role", () => {
  const rows = { owner: member("o", "owner"), admin: member("a", "admin"), plain: member("m", "member") };
  it.each<[Role, string, keyof typeof rows, { setAdmin: boolean; makeOwner: boolean; remove: boolean }]>([
    ["owner", "o", "owner", { setAdmin: false, makeOwner: false, remove: false }], // never on itself
    ["owner", "o", "admin", { setAdmin: true, makeOwner: true, remove: true }],
    ["owner", "o", "plain", { setAdmin: true, makeOwner: true, remove: true }],
    ["admin", "a", "owner", { setAdmin: false, makeOwner: false, remove: false }],
    ["admin", "a", "admin", { setAdmin: false, makeOwner: false, remove: false }],
    ["admin", "x", "admin", { setAdmin: false, makeOwner: false, remove: false }], // another admin
    ["admin", "a", "plain", { setAdmin: false, makeOwner: false, remove: true }],
    ["member", "m", "plain", { setAdmin: false, makeOwner: false, remove: false }],
    ["member", "m", "admin", { setAdmin: false, makeOwner: false, remove: false }],
  ])("%s (%s) on the %s row", (myRole, me, row, expected) => {
    expect(rowActions(myRole, me, rows[row])).toEqual(expected);
  });

  it("lists owner, admins, members, each by name as the language sorts it", () => {
    const list = [member("1", "member", "Zoé"), member("2", "admin", "bob"), member("3", "member", "Émile"), member("4", "owner", "Yan"), member("5", "admin", "Ana")];
    expect(sortMembers(list, (m) => m.profile.display_name!, "fr").map((m) => m.profile.display_name)).toEqual(["Yan", "Ana", "bob", "Émile", "Zoé"]);
  });

  it("tones a group without picture by its id alone", () => {
    const id = "5f0c1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
    const html = renderToStaticMarkup(<GroupAvatar id={id} image={null} />);
    const [from, to] = GRADIENTS[tone(id)];
    expect(html).toContain(`linear-gradient(180deg, ${from}, ${to})`);
    expect(renderToStaticMarkup(<GroupAvatar id={id} image={null} size="xl" />)).toContain(from);
  });
});

const file = (id: string, kind: string, size: number, sent_at: number) => ({ conversation_id: "c", message: { id, sent_at, attachment: { kind, name: id, size } } });

describe("the files list", () => {
  const hits = [file("doc", "file", 2_000, 300), file("video", "video", 90_000_000, 100), file("voice", "voice", 40_000, 200), file("photo", "image", 500_000, 400), { conversation_id: "c", message: { id: "text", sent_at: 500, attachment: null } }];
  it.each<[string, Parameters<typeof selectFiles>[1], boolean, string[]]>([
    ["newest first", "all", false, ["photo", "doc", "voice", "video"]],
    ["largest first", "all", true, ["video", "photo", "voice", "doc"]],
    ["voice messages", "voice", false, ["voice"]],
    ["documents by size", "file", true, ["doc"]],
  ])("%s", (_, kind, bySize, expected) => {
    expect(selectFiles(hits, kind, bySize).map((h) => h.message.id)).toEqual(expected);
  });

  it("totals the sizes of the selection", () => {
    expect(totalSize(selectFiles(hits, "all", false))).toBe(90_542_000);
    expect(totalSize(selectFiles(hits, "image", false))).toBe(500_000);
    expect(totalSize([])).toBe(0);
  });
});

describe("the schedule field", () => {
  it("starts an hour ahead, with now as its earliest value, across a day's end", () => {
    const now = new Date(2027, 0, 1, 23, 30, 45);
    expect(scheduleBounds(now)).toEqual({ min: "2027-01-01T23:30", initial: "2027-01-02T00:30" });
  });

  it("reads the local time in whole seconds", () => {
    expect(fieldSeconds("2027-03-04T05:06")).toBe(new Date(2027, 2, 4, 5, 6).getTime() / 1000);
    expect(Number.isInteger(fieldSeconds("2027-03-04T05:06"))).toBe(true);
    for (const bad of ["", "2027-03-04", "2027-03-04T5:06", "demain"]) expect(fieldSeconds(bad)).toBeNull();
  });
});

describe("the conversation style", () => {
  it("maps null, true and false to Par défaut, Oui and Non and back", () => {
    expect([null, undefined, true, false].map(triOf)).toEqual(["default", "default", "on", "off"]);
    expect((["default", "on", "off"] as const).map(boolOf)).toEqual([null, true, false]);
  });

  it("edits a full style from the stored one; the background none is no background", () => {
    expect(fullStyle(undefined)).toEqual({ color: null, background: null, sound: null, read_receipts: null, typing: null });
    expect(fullStyle({ color: "#e5484d", background: "none", typing: false })).toEqual({ color: "#e5484d", background: null, sound: null, read_receipts: null, typing: false });
  });

  it("follows the general settings where the style has none", () => {
    const general = { readReceipts: true, typingIndicators: true };
    expect(effective({ typing: false }, general)).toEqual({ receipts: true, typing: false });
    expect(effective({ read_receipts: false, typing: null }, general)).toEqual({ receipts: false, typing: true });
    expect(effective(undefined, { readReceipts: false, typingIndicators: false })).toEqual({ receipts: false, typing: false });
  });
});

describe("reports", () => {
  it.each<["user" | "private_message" | "channel_message", boolean, string | null, boolean, string | null]>([
    ["private_message", false, "le texte", false, null],
    ["private_message", true, "le texte", true, "le texte"],
    ["private_message", true, null, false, null],
    ["user", true, "le texte", true, null],
    ["channel_message", true, "le texte", true, null],
  ])("%s, ticked %s, text %j: may send %s, evidence %j", (kind, attach, text, may, evidence) => {
    expect(canReport(kind, attach, text)).toBe(may);
    expect(evidenceOf(kind, attach, text)).toBe(evidence);
  });

  it("sends trimmed details, blank ones as null", () => {
    expect(reportDetails("  vu hier  ")).toBe("vu hier");
    expect(reportDetails(" \n ")).toBeNull();
  });
});

describe("an emoji in the composer", () => {
  it.each([
    ["replaces the selection", "Bonjour toi", 8, 11, "Bonjour 🙂", 10],
    ["goes in at the caret", "ab", 1, 1, "a🙂b", 3],
    ["clamps a caret past the end", "ab", 9, 9, "ab🙂", 4],
  ])("%s", (_, text, start, end, expected, caret) => {
    expect(insertAtCaret(text, start, end, "🙂")).toEqual({ text: expected, caret });
  });
});

// The drawn stickers against their table: colour, shackle, the eyes at x 48 and 80 (none
// under glasses).
const EYES: Record<string, string> = {
  "lock-hello": "happy", "lock-love": "heart", "lock-laugh": "closed", "lock-cool": "", "lock-sad": "sad", "lock-sleep": "closed",
  "lock-wow": "wide", "lock-party": "star", "lock-oops": "happy", "lock-think": "flat", "lock-wink": "closed happy", "lock-secret": "dot",
  "lock-shy": "wide", "lock-angry": "sad", "lock-star": "star", "lock-chill": "closed", "lock-broken": "sad", "lock-legend": "",
};
const TABLE: Array<[string, string, string, string]> = [
  ["lock-hello", "👋", "closed", "#2f7bff"], ["lock-love", "😍", "closed", "#ff4d8d"], ["lock-laugh", "😂", "closed", "#ffc53d"],
  ["lock-cool", "😎", "closed", "#2c313b"], ["lock-sad", "😢", "closed", "#5b8def"], ["lock-sleep", "😴", "closed", "#6b72c9"],
  ["lock-wow", "😮", "open", "#00a3c4"], ["lock-party", "🥳", "tilt", "#9b6bff"], ["lock-oops", "😅", "closed", "#22a978"],
  ["lock-think", "🤔", "closed", "#8a919e"], ["lock-wink", "😜", "closed", "#ff6a3d"], ["lock-secret", "🤫", "closed", "#171a20"],
  ["lock-shy", "🥹", "closed", "#f08fb4"], ["lock-angry", "😤", "closed", "#d8453f"], ["lock-star", "🤩", "closed", "#e09a1a"],
  ["lock-chill", "😌", "closed", "#3aa99f"], ["lock-broken", "💔", "open", "#7a5cc7"], ["lock-legend", "👑", "tilt", "#b8892b"],
];

describe("the drawn stickers", () => {
  it("are the eighteen of the table, in its order", () => {
    expect(STICKERS.map((s) => [s.id, s.fallback])).toEqual(TABLE.map(([id, fallback]) => [id, fallback]));
  });

  it.each(TABLE)("%s (%s): shackle %s, body %s, its eyes", (id, fallback, shackle, colour) => {
    const svg = renderToStaticMarkup(<StickerArt id={id} fallback="?" />);
    expect(svg).toMatch(/^<svg[^>]* width="68" height="68" viewBox="0 0 128 128"/);
    expect(svg).toContain(`aria-label="${fallback}"`);
    expect(svg).toContain(`<path data-shackle="${shackle}" d="${SHACKLES[shackle as keyof typeof SHACKLES]}"`);
    expect(svg).toMatch(new RegExp(`<rect x="24" y="54" width="80" height="68" rx="16" fill="${colour}"`));
    const eyes = [...svg.matchAll(/data-eye="([a-z]+)"/g)].map((m) => m[1]);
    const expected = EYES[id] ? (EYES[id].includes(" ") ? EYES[id].split(" ") : [EYES[id], EYES[id]]) : [];
    expect(eyes).toEqual(expected);
    if (id === "lock-cool" || id === "lock-legend") expect(svg).toContain('d="M34 74h26v8a13 10 0 0 1-26 0z"');
  });

  it("places the eyes at x 48 and 80", () => {
    expect(renderToStaticMarkup(<StickerArt id="lock-secret" fallback="🤫" />)).toMatch(/cx="48" cy="82" r="6".*cx="80" cy="82" r="6"/);
    expect(renderToStaticMarkup(<StickerArt id="lock-hello" fallback="👋" />)).toMatch(/d="M40 84q8-10 16 0".*d="M72 84q8-10 16 0"/);
  });

  it("shows an id outside the table as its fallback text, markup included", () => {
    expect(renderToStaticMarkup(<StickerArt id="lock-unknown" fallback="🦄" />)).toBe('<span class="sticker-fallback">🦄</span>');
    expect(renderToStaticMarkup(<StickerArt id="<img src=x>" fallback="<b>x</b>" />)).toBe('<span class="sticker-fallback">&lt;b&gt;x&lt;/b&gt;</span>');
  });
});

describe("the jump to a message", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("gives up after 20 looks, 2 s, without an error", () => {
    vi.useFakeTimers();
    const getElementById = vi.fn(() => null);
    vi.stubGlobal("document", { getElementById });
    const select = vi.fn();
    jumpToMessage(select, "c1", "x");
    expect(select).toHaveBeenCalledWith("c1");
    vi.advanceTimersByTime(1_999);
    expect(getElementById).toHaveBeenCalledTimes(19);
    vi.advanceTimersByTime(1);
    expect(getElementById).toHaveBeenCalledTimes(20);
    expect(getElementById).toHaveBeenLastCalledWith("m-x");
    vi.advanceTimersByTime(10_000);
    expect(getElementById).toHaveBeenCalledTimes(20);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("scrolls a found message to the middle and marks it for 1,600 ms", () => {
    vi.useFakeTimers();
    const classes = new Set<string>();
    const element = { scrollIntoView: vi.fn(), classList: { add: (c: string) => classes.add(c), remove: (c: string) => classes.delete(c) } };
    let looks = 0;
    vi.stubGlobal("document", { getElementById: () => (++looks >= 3 ? element : null) });
    jumpToMessage(() => {}, "c1", "y");
    vi.advanceTimersByTime(300);
    expect(element.scrollIntoView).toHaveBeenCalledWith({ block: "center" });
    expect(classes.has("found")).toBe(true);
    vi.advanceTimersByTime(1_599);
    expect(classes.has("found")).toBe(true);
    vi.advanceTimersByTime(1);
    expect(classes.has("found")).toBe(false);
    expect(looks).toBe(3);
  });
});
