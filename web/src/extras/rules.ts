// The rules of the group, library, poll, schedule and style screens, apart from React.

export type Role = "owner" | "admin" | "member";
export const ROLE_ORDER: Record<Role, number> = { owner: 0, admin: 1, member: 2 };

export interface Member {
  profile: { account_id: string; username?: string | null; display_name?: string | null };
  role: Role;
  state?: string;
}

export const manages = (role: Role | undefined) => role === "owner" || role === "admin";

// The actions a row offers to me, by my role and the row's.
export function rowActions(myRole: Role | undefined, me: string, row: Member): { setAdmin: boolean; makeOwner: boolean; remove: boolean } {
  const self = row.profile.account_id === me;
  const owner = myRole === "owner";
  return {
    setAdmin: owner && !self,
    makeOwner: owner && !self,
    remove: manages(myRole) && !self && row.role !== "owner" && (row.role !== "admin" || owner),
  };
}

// Members by role order, then by name as the language sorts it.
export function sortMembers<T extends Member>(members: readonly T[], nameOf: (m: T) => string, locale: string): T[] {
  const collator = new Intl.Collator(locale);
  return [...members].sort((a, b) => (ROLE_ORDER[a.role] ?? 2) - (ROLE_ORDER[b.role] ?? 2) || collator.compare(nameOf(a), nameOf(b)));
}

// Polls: the choices after a click, the bar width and the counts.
export function nextChoices(current: readonly number[], option: number, multiple: boolean): number[] {
  if (multiple) return current.includes(option) ? current.filter((c) => c !== option) : [...current, option].sort((a, b) => a - b);
  return current.length === 1 && current[0] === option ? [] : [option];
}

export function voteCount(votes: Record<string, readonly number[]>, option: number): number {
  return Object.values(votes).filter((list) => list.includes(option)).length;
}

export function barWidth(count: number, voters: number): number {
  return voters > 0 ? (count / voters) * 100 : 0;
}

export const MAX_POLL_OPTIONS = 10;

// The options sent: the non-blank ones as typed.
export function pollOptions(options: readonly string[]): string[] {
  return options.filter((o) => o.trim().length > 0);
}

export function canSendPoll(question: string, options: readonly string[]): boolean {
  return question.trim().length > 0 && pollOptions(options).length >= 2;
}

// Files: the kind filter, the order and the total.
export type FileKind = "all" | "image" | "video" | "voice" | "file";

export interface FileHit {
  conversation_id: string;
  message: { id: string; sent_at: number; attachment: { kind: string; name: string; size: number } | null } & Record<string, unknown>;
}

export function selectFiles<T extends FileHit>(hits: readonly T[], kind: FileKind, bySize: boolean): T[] {
  const shown = hits.filter((h) => h.message.attachment && (kind === "all" || h.message.attachment.kind === kind));
  return shown.sort((a, b) => (bySize ? b.message.attachment!.size - a.message.attachment!.size : 0) || b.message.sent_at - a.message.sent_at);
}

export function totalSize(hits: readonly FileHit[]): number {
  return hits.reduce((sum, h) => sum + (h.message.attachment?.size ?? 0), 0);
}

// Schedule: the local date-time field (minutes) and its earliest and initial values.
function pad(n: number): string {
  return String(n).padStart(2, "0");
}

export function localField(at: Date): string {
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}T${pad(at.getHours())}:${pad(at.getMinutes())}`;
}

export function scheduleBounds(now: Date): { min: string; initial: string } {
  return { min: localField(now), initial: localField(new Date(now.getTime() + 3_600_000)) };
}

// The field's local time in whole Unix seconds, or null when it does not read as one.
export function fieldSeconds(value: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(value);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]));
  return Math.floor(d.getTime() / 1000);
}

// Conversation style: the three-way settings and the stored form.
export interface ConversationStyle {
  color?: string | null;
  background?: string | null;
  sound?: string | null;
  read_receipts?: boolean | null;
  typing?: boolean | null;
}

export type Tri = "default" | "on" | "off";
export const triOf = (v: boolean | null | undefined): Tri => (v === true ? "on" : v === false ? "off" : "default");
export const boolOf = (v: Tri): boolean | null => (v === "on" ? true : v === "off" ? false : null);

export function fullStyle(s: ConversationStyle | undefined): Required<ConversationStyle> {
  return {
    color: s?.color ?? null,
    background: s?.background && s.background !== "none" ? s.background : null,
    sound: s?.sound ?? null,
    read_receipts: s?.read_receipts ?? null,
    typing: s?.typing ?? null,
  };
}

// What the view follows: the style's setting, else the general one.
export function effective(style: ConversationStyle | undefined, general: { readReceipts: boolean; typingIndicators: boolean }) {
  return { receipts: style?.read_receipts ?? general.readReceipts, typing: style?.typing ?? general.typingIndicators };
}

// Reports: the details as sent and whether the form may be sent.
export const MAX_DETAILS = 1000;
export type ReportKind = "user" | "private_message" | "channel_message";

export function reportDetails(text: string): string | null {
  const t = text.trim();
  return t ? t : null;
}

export function canReport(kind: ReportKind, attach: boolean, text: string | null | undefined): boolean {
  return kind !== "private_message" || (attach && !!text);
}

export function evidenceOf(kind: ReportKind, attach: boolean, text: string | null | undefined): string | null {
  return kind === "private_message" && attach && text ? text : null;
}

// An emoji put in place of the selection (or at the caret); the caret lands after it.
export function insertAtCaret(text: string, start: number, end: number, emoji: string): { text: string; caret: number } {
  const a = Math.max(0, Math.min(start, text.length));
  const b = Math.max(a, Math.min(end, text.length));
  return { text: text.slice(0, a) + emoji + text.slice(b), caret: a + emoji.length };
}
