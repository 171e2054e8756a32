import { describe, expect, it } from "vitest";
import { ADMINISTRATOR, BAN_MEMBERS, CREATE_INVITES, KICK_MEMBERS, MANAGE_CHANNELS, MANAGE_MESSAGES, MANAGE_ROLES, SEND_MESSAGES, VIEW_CHANNELS } from "../permissions";
import { ChannelFeed, CommunityController, type CommunityApi, type FeedApi } from "./controller";
import {
  applyMention,
  canManageChannels,
  changedOptions,
  channelRights,
  durationParts,
  groupChannels,
  initials,
  mentionSuggestions,
  panelTools,
  privateMembers,
  roleColour,
  safeColour,
  settingsTabs,
  splitMentions,
  takeOptions,
  type ChannelMessage,
  type Member,
} from "./rules";

const member = (id: string, username: string, role_ids: string[] = []): Member => ({ profile: { account_id: id, username, display_name: username }, role_ids, is_owner: false });
const members = [member("a", "alpha"), member("b", "bravo")];

describe("rules", () => {
  it.each([
    ["Club Lecture", "CL"],
    ["quorum", "QU"],
    ["  été  dernier ", "ÉD"],
    ["x", "X"],
  ])("initials of %j are %s", (name, expected) => expect(initials(name)).toBe(expected));

  it.each([
    [59, "seconds", 59],
    [60, "minutes", 1],
    [3599, "minutes", 59],
    [3600, "hours", 1],
    [86399, "hours", 23],
    [86400, "days", 1],
    [604800, "days", 7],
  ])("%i s is written in %s", (s, key, n) => expect(durationParts(s)).toEqual({ key, n }));

  it("splits mentions of members only, any case, never two characters", () => {
    expect(splitMentions("salut @ALPHA et @al, @nobody @bravo!", members)).toEqual([
      { kind: "text", text: "salut " },
      { kind: "mention", text: "@ALPHA", member: members[0] },
      { kind: "text", text: " et @al, @nobody " },
      { kind: "mention", text: "@bravo", member: members[1] },
      { kind: "text", text: "!" },
    ]);
    expect(splitMentions("<b>@alphabet</b>", members)).toEqual([{ kind: "text", text: "<b>@alphabet</b>" }]);
  });

  it("offers members for a trailing @ and puts the choice in", () => {
    const opts = takeOptions(null);
    expect(mentionSuggestions("bonjour @al", members, opts).map((m) => m.profile.username)).toEqual(["alpha"]);
    expect(mentionSuggestions("mail@al", members, opts)).toEqual([]);
    expect(mentionSuggestions("@", members, opts)).toHaveLength(2);
    expect(applyMention("bonjour @al", "alpha")).toBe("bonjour @alpha ");
  });

  it("keeps only #rrggbb colours and picks the highest coloured role", () => {
    expect(safeColour("#A0b1C2")).toBe("#a0b1c2");
    for (const bad of ["red", "#fff", "#12345g", "#1234567", "url(x)", null]) expect(safeColour(bad)).toBeNull();
    const roles = [
      { id: "r1", name: "a", color: 0xff0000, position: 1, permissions: 0, is_default: false },
      { id: "r2", name: "b", color: 0x00ff00, position: 3, permissions: 0, is_default: false },
      { id: "r3", name: "c", color: null, position: 5, permissions: 0, is_default: false },
    ];
    expect(roleColour(member("x", "x", ["r1", "r2", "r3"]), roles)).toBe("#00ff00");
    expect(roleColour(member("x", "x", ["r3"]), roles)).toBeNull();
  });

  it("sends only changed options, a cleared colour as an empty text", () => {
    const stored = { ...takeOptions(null), welcome: "Bienvenue", color: "#112233" };
    expect(changedOptions(stored, { welcome: " Bienvenue ", rules: "", color: "#112233" })).toBeNull();
    expect(changedOptions(stored, { welcome: "Bienvenue", rules: "Soyez gentils", color: null })).toEqual({ rules: "Soyez gentils", color: "" });
  });

  it("groups channels by category, an empty category counting as none", () => {
    const channels = ["1", "2", "3", "4"].map((id) => ({ id, kind: "text", name: id }));
    const opts = { ...takeOptions(null), channels: [{ id: "1", category: "B" }, { id: "2", category: " " }, { id: "3", category: "A" }, { id: "4", category: "B" }] };
    expect(groupChannels(channels, opts).map((g) => [g.category, g.channels.map((c) => c.id)])).toEqual([
      [null, ["2"]],
      ["B", ["1", "4"]],
      ["A", ["3"]],
    ]);
  });

  it("reads private channel members", () => {
    expect(privateMembers("@bravo, charlie;de  @e,delta")).toEqual(["bravo", "charlie", "delta"]);
  });
});

describe("masks to controls and tabs", () => {
  const plain = VIEW_CHANNELS | SEND_MESSAGES;
  it.each([
    [plain, false, [], ["rules", "nickname", "leave"]],
    [MANAGE_ROLES | plain, false, ["roles", "members"], ["rules", "nickname", "settings", "leave"]],
    [KICK_MEMBERS, false, ["members"], ["rules", "nickname", "settings", "leave"]],
    [BAN_MEMBERS | CREATE_INVITES, false, ["members", "bans"], ["invite", "rules", "nickname", "settings", "leave"]],
    [ADMINISTRATOR, false, ["general", "roles", "members", "invites", "bans"], ["invite", "rules", "nickname", "settings", "leave"]],
    [1023, true, ["general", "roles", "members", "invites", "bans"], ["invite", "rules", "nickname", "settings"]],
  ])("mask %i (owner %s)", (mask, owner, tabs, tools) => {
    expect(settingsTabs(mask)).toEqual(tabs);
    expect(panelTools({ my_permissions: mask, is_owner: owner })).toEqual(tools);
  });

  it("channel rights follow the bits, the time-out and read-only", () => {
    const now = 1_000_000_000_000;
    const opts = { ...takeOptions(null), channels: [{ id: "news", read_only: true }], members: [{ account_id: "b", muted_until: now / 1000 + 60 }, { account_id: "c", muted_until: now / 1000 - 1 }] };
    const plainB = { my_permissions: plain, is_owner: false };
    expect(channelRights(plainB, opts, "general", "b", now)).toMatchObject({ muted: true, canPost: false, canReact: false });
    expect(channelRights(plainB, opts, "general", "c", now)).toMatchObject({ muted: false, canPost: true, canManage: false });
    expect(channelRights(plainB, opts, "news", "c", now)).toMatchObject({ canPost: false, readOnly: true, canReact: true });
    expect(channelRights({ my_permissions: plain | MANAGE_MESSAGES, is_owner: false }, opts, "news", "c", now).canPost).toBe(true);
    expect(channelRights({ my_permissions: 1023, is_owner: true }, opts, "general", "b", now).muted).toBe(false);
    expect(canManageChannels(plain)).toBe(false);
    expect(canManageChannels(MANAGE_CHANNELS)).toBe(true);
  });
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe("community controller (fake wrapper)", () => {
  const detailOf = (id: string, channels = ["c1", "c2"]) => ({ id, name: id, channels: channels.map((c) => ({ id: c, kind: "text", name: c })), roles: [] });

  it("drops a late detail of a community no longer selected", async () => {
    const slow = deferred<unknown>();
    const calls: string[] = [];
    const fake: CommunityApi = {
      communities: async () => [],
      community: (id: string) => (calls.push(id), id === "x" ? slow.promise : Promise.resolve(detailOf(id))),
      communityMembers: async () => [],
      communityOptions: async () => {
        throw new Error("no options");
      },
    } as unknown as CommunityApi;
    const c = new CommunityController(fake, () => {});
    const first = c.select("x");
    await c.select("y");
    slow.resolve(detailOf("x"));
    await first;
    expect(calls).toEqual(["x", "y"]);
    expect(c.state.selected).toBe("y");
    expect(c.state.detail?.id).toBe("y");
    expect(c.state.channel).toBe("c1");
    expect(c.state.options).toEqual(takeOptions(null));
  });

  it("deselects when the detail fails, and reloads members with the detail on a community notice", async () => {
    let muted: number | null = null;
    let lists = 0;
    const fake = {
      communities: async () => (lists++, []),
      community: async (id: string) => {
        if (id === "gone") throw new Error("404");
        return detailOf(id);
      },
      communityMembers: async () => [],
      communityOptions: async () => ({ members: muted ? [{ account_id: "b", muted_until: muted }] : [] }),
    } as unknown as CommunityApi;
    const c = new CommunityController(fake, () => {});
    await c.select("gone");
    expect(c.state.selected).toBeNull();
    expect(lists).toBe(1);
    await c.select("k");
    c.selectChannel("c2");
    muted = 99;
    await c.onCommunity({ community_id: "k", channel_id: null });
    expect(c.state.options.members).toEqual([{ account_id: "b", muted_until: 99 }]);
    expect(c.state.channel).toBe("c2");
    await c.onCommunity({ community_id: "k", channel_id: "c1" });
    await c.onCommunity({ community_id: "k", channel_id: "c1" });
    expect(c.state.revisions).toEqual({ c1: 2 });
  });
});

describe("channel feed", () => {
  const page = (from: number, n: number): ChannelMessage[] =>
    Array.from({ length: n }, (_, i) => ({ id: String(from + i).padStart(4, "0"), author: null, body: "m", created_at: from + i }));

  it("shows older pages while the last one had 50, and keeps what is loaded before the newest page", async () => {
    const all = page(1, 99);
    const calls: (string | null)[] = [];
    const fake = {
      channelMessages: async (_ch: string, before: string | null) => {
        calls.push(before);
        const upto = before ? all.findIndex((m) => m.id === before) : all.length;
        return all.slice(Math.max(0, upto - 50), upto);
      },
      channelPins: async () => ["0002"],
    } as unknown as FeedApi;
    const feed = new ChannelFeed(fake, "c", () => {});
    await feed.loadNewest();
    expect(feed.state.messages).toHaveLength(50);
    expect(feed.state.hasOlder).toBe(true);
    expect(feed.state.pins).toEqual(["0002"]);
    await feed.loadOlder();
    expect(feed.state.messages).toHaveLength(99);
    expect(feed.state.messages[0].id).toBe("0001");
    expect(feed.state.hasOlder).toBe(false);
    all.push(...page(100, 1));
    await feed.loadNewest();
    expect(feed.state.messages).toHaveLength(100);
    expect(feed.state.hasOlder).toBe(false);
    expect(calls).toEqual([null, "0050", null]);
  });

  it("a notice for a closed channel only raises its counter; opening loads the newest page", async () => {
    const fetched: string[] = [];
    const details: string[] = [];
    const fakeCommunity = {
      communities: async () => [],
      community: async (id: string) => (details.push(id), { id, name: id, channels: [{ id: "c1", kind: "text", name: "a" }, { id: "c2", kind: "text", name: "b" }], roles: [] }),
      communityMembers: async () => [],
      communityOptions: async () => ({}),
    } as unknown as CommunityApi;
    const c = new CommunityController(fakeCommunity, () => {});
    await c.select("k");
    const detail = c.state.detail;
    await c.onCommunity({ community_id: "k", channel_id: "c2" });
    expect(c.state.revisions).toEqual({ c2: 1 });
    expect(details).toEqual(["k"]);
    expect(c.state.detail).toBe(detail);
    expect(c.state.channel).toBe("c1");
    expect(fetched).toEqual([]);
    const feed = new ChannelFeed({ channelMessages: async (ch: string) => (fetched.push(ch), []), channelPins: async () => [] } as unknown as FeedApi, "c2", () => {});
    await feed.loadNewest();
    expect(fetched).toEqual(["c2"]);
  });
});
