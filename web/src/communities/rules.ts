// The rules of the community screens: initials, member names and colours, rights, mentions,
// durations, paging and the settings' changed options.
import {
  BAN_MEMBERS,
  CREATE_INVITES,
  KICK_MEMBERS,
  MANAGE_CHANNELS,
  MANAGE_COMMUNITY,
  MANAGE_MESSAGES,
  MANAGE_ROLES,
  SEND_MESSAGES,
  hasPermission,
} from "../permissions";

export interface Profile {
  account_id: string;
  username?: string | null;
  display_name?: string | null;
  badges?: unknown[];
  [field: string]: unknown;
}
export interface Channel {
  id: string;
  kind: "text" | "private" | string;
  name: string;
  topic?: string | null;
  position?: number;
  conversation_id?: string | null;
}
export interface Role {
  id: string;
  name: string;
  color: number | null;
  position: number;
  permissions: number;
  is_default: boolean;
}
export interface CommunitySummary {
  id: string;
  name: string;
  description?: string | null;
  icon?: string | null;
  is_public: boolean;
  member_count: number;
  my_permissions: number;
  is_owner: boolean;
}
export interface CommunityDetail extends CommunitySummary {
  channels: Channel[];
  roles: Role[];
}
export interface Member {
  profile: Profile;
  role_ids: string[];
  is_owner: boolean;
  joined_at?: number;
}
export interface ChannelOptions {
  id: string;
  category?: string | null;
  slow_mode?: number;
  read_only?: boolean;
}
export interface MemberOptions {
  account_id: string;
  nickname?: string | null;
  muted_until?: number | null;
}
export interface CommunityOptions {
  rules: string | null;
  welcome: string | null;
  color: string | null;
  channels: ChannelOptions[];
  members: MemberOptions[];
}
export interface Reaction {
  emoji: string;
  count: number;
  mine: boolean;
}
export interface ChannelMessage {
  id: string;
  author: Profile | null;
  body: string;
  reply_to?: string | null;
  created_at: number;
  edited?: boolean;
  deleted?: boolean;
  reactions?: Reaction[];
}

export const PAGE_SIZE = 50;
export const GROUP_WINDOW_SECS = 300;
export const FOLLOW_WITHIN_PX = 40;
export const EXPLORE_DELAY_MS = 250;
export const MIN_INVITE_CODE = 10;
export const DEFAULT_ROLE_COLOUR = "#99aab5";
export const DEFAULT_COMMUNITY_COLOUR = "#2f7bff";
export const SLOW_MODES = [0, 5, 10, 30, 60, 300, 900, 3600, 21600];
export const TIMEOUTS = [60, 600, 3600, 86400, 604800];
export const QUICK_REACTIONS = ["👍", "❤️", "😂", "🎉"];

export function defaultOptions(): CommunityOptions {
  return { rules: null, welcome: null, color: null, channels: [], members: [] };
}

// Options as the service gave them, with any missing part at its default.
export function takeOptions(reply: unknown): CommunityOptions {
  const r = (typeof reply === "object" && reply !== null ? reply : {}) as Partial<CommunityOptions>;
  return {
    rules: typeof r.rules === "string" ? r.rules : null,
    welcome: typeof r.welcome === "string" ? r.welcome : null,
    color: typeof r.color === "string" ? r.color : null,
    channels: Array.isArray(r.channels) ? r.channels : [],
    members: Array.isArray(r.members) ? r.members : [],
  };
}

// A service colour counts only as "#" and six hex digits.
export function safeColour(value: unknown): string | null {
  return typeof value === "string" && /^#[0-9a-fA-F]{6}$/.test(value) ? value.toLowerCase() : null;
}

export function hexOf(colour: number): string {
  return "#" + (colour & 0xffffff).toString(16).padStart(6, "0");
}

// The colour number a "#rrggbb" text stands for; null for anything else.
export function colourNumber(hex: string): number | null {
  const safe = safeColour(hex);
  return safe ? parseInt(safe.slice(1), 16) : null;
}

// First letters of the first two words, else the first two characters, in upper case.
export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length > 1) return (Array.from(words[0])[0] + Array.from(words[1])[0]).toUpperCase();
  return Array.from(words[0] ?? "").slice(0, 2).join("").toUpperCase();
}

export function displayName(profile: Profile | null | undefined): string {
  if (!profile) return "—";
  return profile.display_name || profile.username || profile.account_id;
}

export function memberName(profile: Profile | null | undefined, options: CommunityOptions): string {
  if (!profile) return "—";
  const nick = options.members.find((m) => m.account_id === profile.account_id)?.nickname;
  return nick || displayName(profile);
}

// The colour of the member's highest coloured role, or null (the default text colour).
export function roleColour(member: Member | undefined, roles: readonly Role[]): string | null {
  if (!member) return null;
  let best: Role | null = null;
  for (const role of roles)
    if (role.color !== null && role.color !== undefined && member.role_ids.includes(role.id) && (!best || role.position > best.position)) best = role;
  return best ? hexOf(best.color as number) : null;
}

export function mutedUntil(accountId: string, options: CommunityOptions): number | null {
  const until = options.members.find((m) => m.account_id === accountId)?.muted_until;
  return typeof until === "number" ? until : null;
}

export function isMuted(accountId: string, options: CommunityOptions, nowMs: number): boolean {
  const until = mutedUntil(accountId, options);
  return until !== null && until * 1000 > nowMs;
}

export interface ChannelRights {
  canManage: boolean;
  muted: boolean;
  canReact: boolean;
  canPost: boolean;
  readOnly: boolean;
}

export function channelRights(
  community: Pick<CommunitySummary, "my_permissions" | "is_owner">,
  options: CommunityOptions,
  channelId: string,
  myId: string,
  nowMs: number,
): ChannelRights {
  const mask = community.my_permissions;
  const canManage = hasPermission(mask, MANAGE_MESSAGES);
  const muted = !community.is_owner && isMuted(myId, options, nowMs);
  const canReact = hasPermission(mask, SEND_MESSAGES) && !muted;
  const readOnly = !!options.channels.find((c) => c.id === channelId)?.read_only;
  return { canManage, muted, canReact, canPost: canReact && (canManage || !readOnly), readOnly };
}

export type Tool = "invite" | "rules" | "nickname" | "settings" | "leave";

export function panelTools(community: Pick<CommunitySummary, "my_permissions" | "is_owner">): Tool[] {
  const mask = community.my_permissions;
  const tools: Tool[] = [];
  if (hasPermission(mask, CREATE_INVITES)) tools.push("invite");
  tools.push("rules", "nickname");
  if (
    community.is_owner ||
    [MANAGE_COMMUNITY, MANAGE_ROLES, KICK_MEMBERS, BAN_MEMBERS].some((bit) => hasPermission(mask, bit))
  )
    tools.push("settings");
  if (!community.is_owner) tools.push("leave");
  return tools;
}

export function canManageChannels(mask: number): boolean {
  return hasPermission(mask, MANAGE_CHANNELS);
}

export type SettingsTab = "general" | "roles" | "members" | "invites" | "bans";

export function settingsTabs(mask: number): SettingsTab[] {
  const tabs: SettingsTab[] = [];
  if (hasPermission(mask, MANAGE_COMMUNITY)) tabs.push("general");
  if (hasPermission(mask, MANAGE_ROLES)) tabs.push("roles");
  if ([MANAGE_ROLES, KICK_MEMBERS, BAN_MEMBERS].some((bit) => hasPermission(mask, bit))) tabs.push("members");
  if (hasPermission(mask, MANAGE_COMMUNITY)) tabs.push("invites");
  if (hasPermission(mask, BAN_MEMBERS)) tabs.push("bans");
  return tabs;
}

// The first allowed tab; "Membres" when none is.
export function firstTab(mask: number): SettingsTab {
  return settingsTabs(mask)[0] ?? "members";
}

// The duration texts: the key of the unit and its number.
export function durationParts(seconds: number): { key: "seconds" | "minutes" | "hours" | "days"; n: number } {
  if (seconds < 60) return { key: "seconds", n: seconds };
  if (seconds < 3600) return { key: "minutes", n: Math.floor(seconds / 60) };
  if (seconds < 86400) return { key: "hours", n: Math.floor(seconds / 3600) };
  return { key: "days", n: Math.floor(seconds / 86400) };
}

const NAME_CHARS = "[\\p{L}\\p{N}_.\\-]";

export type BodyPart = { kind: "text"; text: string } | { kind: "mention"; text: string; member: Member };

// The body split at every "@" followed by 3 to 32 name characters; a part naming a member's
// username (any case) becomes a mention, everything else stays text.
export function splitMentions(body: string, members: readonly Member[]): BodyPart[] {
  const parts: BodyPart[] = [];
  const pattern = new RegExp(`@(${NAME_CHARS}{3,32})(?!${NAME_CHARS})`, "gu");
  let last = 0;
  let text = "";
  for (const match of body.matchAll(pattern)) {
    const name = match[1].toLowerCase();
    const member = members.find((m) => (m.profile.username ?? "").toLowerCase() === name);
    if (!member) continue;
    text += body.slice(last, match.index);
    if (text) parts.push({ kind: "text", text });
    text = "";
    parts.push({ kind: "mention", text: match[0], member });
    last = (match.index ?? 0) + match[0].length;
  }
  text += body.slice(last);
  if (text) parts.push({ kind: "text", text });
  return parts;
}

export function mentionsMe(message: ChannelMessage, myUsername: string): boolean {
  return !message.deleted && !!myUsername && message.body.toLowerCase().includes("@" + myUsername.toLowerCase());
}

// A message grouped under the previous one: same author, less than 300 s later.
export function isGrouped(message: ChannelMessage, previous: ChannelMessage | undefined): boolean {
  if (!previous || !message.author || !previous.author) return false;
  return message.author.account_id === previous.author.account_id && message.created_at - previous.created_at < GROUP_WINDOW_SECS;
}

// The characters typed after a trailing "@" (at the start or after white space), or null.
export function mentionQuery(text: string): string | null {
  const match = new RegExp(`(?:^|\\s)@(${NAME_CHARS}*)$`, "u").exec(text);
  return match ? match[1].toLowerCase() : null;
}

export function mentionSuggestions(text: string, members: readonly Member[], options: CommunityOptions): Member[] {
  const query = mentionQuery(text);
  if (query === null) return [];
  return members
    .filter((m) => (m.profile.username ?? "").toLowerCase().startsWith(query) || memberName(m.profile, options).toLowerCase().startsWith(query))
    .slice(0, 5);
}

export function applyMention(text: string, username: string): string {
  return text.replace(new RegExp(`@${NAME_CHARS}*$`, "u"), "@" + username + " ");
}

// "Mentionner": a space when the text does not end with one, then "@" + username and a space.
export function appendMention(text: string, username: string): string {
  return (text && !text.endsWith(" ") ? text + " " : text) + "@" + username + " ";
}

// The members of a new private channel as typed: split on commas, semicolons and white space,
// without a leading "@", of at least 3 characters.
export function privateMembers(text: string): string[] {
  return text
    .split(/[,;\s]+/)
    .map((p) => p.trim().replace(/^@/, ""))
    .filter((p) => p.length >= 3);
}

// The newest page joined to what is loaded: the loaded messages that sort before the page's first
// id are kept in front of it.
export function mergeNewest(loaded: readonly ChannelMessage[], page: readonly ChannelMessage[]): ChannelMessage[] {
  if (!page.length) return [...page];
  const first = page[0].id;
  return [...loaded.filter((m) => m.id < first), ...page];
}

// The options that changed, or null when none did: welcome and rules trimmed against the stored
// text (none counts as empty), the colour against the stored one. Clearing the colour sends ""
// (a null would be left out of the request and change nothing).
export function changedOptions(
  stored: CommunityOptions,
  form: { welcome: string; rules: string; color: string | null },
): Record<string, string> | null {
  const changes: Record<string, string> = {};
  if (form.welcome.trim() !== (stored.welcome ?? "").trim()) changes.welcome = form.welcome.trim();
  if (form.rules.trim() !== (stored.rules ?? "").trim()) changes.rules = form.rules.trim();
  if ((form.color ?? null) !== (safeColour(stored.color) ?? null)) changes.color = form.color ?? "";
  return Object.keys(changes).length ? changes : null;
}

export interface ChannelGroup {
  category: string | null;
  channels: Channel[];
}

// Channels without a category first (an empty category counts as none), then one group per
// category in order of first appearance.
export function groupChannels(channels: readonly Channel[], options: CommunityOptions): ChannelGroup[] {
  const categoryOf = (id: string) => (options.channels.find((c) => c.id === id)?.category ?? "").trim() || null;
  const groups: ChannelGroup[] = [{ category: null, channels: [] }];
  for (const channel of channels) {
    const category = categoryOf(channel.id);
    let group = groups.find((g) => g.category === category);
    if (!group) groups.push((group = { category, channels: [] }));
    group.channels.push(channel);
  }
  return groups.filter((g) => g.category !== null || g.channels.length);
}

// The members panel: non-default roles highest first, then "Membres"; each member under its
// highest role; empty groups left out.
export function memberGroups(members: readonly Member[], roles: readonly Role[]): { role: Role | null; members: Member[] }[] {
  const ordered = roles.filter((r) => !r.is_default).sort((a, b) => b.position - a.position);
  const groups = [...ordered.map((role) => ({ role: role as Role | null, members: [] as Member[] })), { role: null, members: [] as Member[] }];
  for (const member of members) {
    const index = ordered.findIndex((r) => member.role_ids.includes(r.id));
    groups[index < 0 ? ordered.length : index].members.push(member);
  }
  return groups.filter((g) => g.members.length);
}
