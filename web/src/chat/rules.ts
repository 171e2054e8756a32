// The conversation screens' rules, apart from React: row times, big emoji, read counts, the
// typing throttle, the Enter key, members and search dates, voice file names, the list's tabs
// and the placement of menus.
import { formatTime, type Clock, type Language } from "../i18n";
import type { PersonalData } from "../personal";

const DAY_MS = 86_400_000;

function localMidnight(at: Date): Date {
  return new Date(at.getFullYear(), at.getMonth(), at.getDate());
}

// A list row's time: today the hour, then "Hier", the weekday within a week, else the date.
export function rowTime(unixSeconds: number, lang: Language, clock: Clock, yesterday: string, now: Date = new Date()): string {
  const at = new Date(unixSeconds * 1000);
  const days = Math.ceil((localMidnight(now).getTime() - at.getTime()) / DAY_MS);
  if (days <= 0) return formatTime(lang, at, clock);
  if (days === 1) return yesterday;
  if (days < 7) return new Intl.DateTimeFormat(lang, { weekday: "short" }).format(at);
  return new Intl.DateTimeFormat(lang, { dateStyle: "short" }).format(at);
}

// Intl.Segmenter (ES2022) as the runtimes have it.
const Segmenter = (Intl as unknown as { Segmenter: new (locale: undefined, options: { granularity: "grapheme" }) => { segment: (text: string) => Iterable<unknown> } }).Segmenter;

const EMOJI_ONLY = /^[\p{Extended_Pictographic}\p{Emoji_Modifier}\p{Regional_Indicator}\u200D\uFE0F\s]+$/u;

// A body shown large: only emoji (and joiners, selectors, spaces), at most 24 UTF-16 units and
// at most three grapheme clusters.
export function isBigEmoji(body: string): boolean {
  const trimmed = body.trim();
  if (!trimmed || trimmed.length > 24 || !EMOJI_ONLY.test(trimmed)) return false;
  const compact = trimmed.replace(/\s+/g, "");
  const clusters = [...new Segmenter(undefined, { granularity: "grapheme" }).segment(compact)].length;
  return clusters <= 3;
}

// How many members' read markers stand at or after the message at `index`.
export function readByCount(messageIds: readonly string[], index: number, readBy: Record<string, string> | null | undefined): number {
  let n = 0;
  for (const id of Object.values(readBy ?? {})) {
    const at = messageIds.indexOf(id);
    if (at >= 0 && at >= index) n++;
  }
  return n;
}

export const TYPING_EVERY_MS = 4000;

// One typing signal when more than 4,000 ms passed since the last one.
export class TypingThrottle {
  private last: number | null = null;
  constructor(private readonly now: () => number = () => Date.now()) {}
  due(): boolean {
    const t = this.now();
    if (this.last !== null && t - this.last <= TYPING_EVERY_MS) return false;
    this.last = t;
    return true;
  }
}

// Enter without Shift submits when Enter sends, or with Ctrl held.
export function submitsOnEnter(e: { key: string; shiftKey: boolean; ctrlKey: boolean }, enterSends: boolean): boolean {
  return e.key === "Enter" && !e.shiftKey && (enterSends || e.ctrlKey);
}

// A group's members text: split on commas, semicolons and spaces, without a leading "@", at
// least three characters each.
export function parseMembers(text: string): string[] {
  return text
    .split(/[,;\s]+/)
    .map((part) => part.trim().replace(/^@/, ""))
    .filter((part) => part.length >= 3);
}

function parseDay(value: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : null;
}

// "Du": local midnight of the chosen day, in Unix seconds.
export function fromOfDay(value: string): number | null {
  const day = parseDay(value);
  return day ? Math.floor(day.getTime() / 1000) : null;
}

// "au": local midnight of the day after the chosen one (exclusive), in Unix seconds.
export function untilOfDay(value: string): number | null {
  const day = parseDay(value);
  return day ? Math.floor(new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1).getTime() / 1000) : null;
}

export function dayField(unixSeconds: number | null): string {
  if (unixSeconds === null) return "";
  const d = new Date(unixSeconds * 1000);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

// The "au" field shows the last second inside the range.
export function untilField(until: number | null): string {
  return until === null ? "" : dayField(until - 1);
}

export function voiceExtension(mime: string): string {
  if (mime.includes("mp4")) return "m4a";
  if (mime.includes("ogg")) return "ogg";
  return "webm";
}

// "vocal-" and the UTC date and time, with the container's extension.
export function voiceName(at: Date, mime: string): string {
  const p = (n: number) => String(n).padStart(2, "0");
  const stamp = `${at.getUTCFullYear()}-${p(at.getUTCMonth() + 1)}-${p(at.getUTCDate())}-${p(at.getUTCHours())}-${p(at.getUTCMinutes())}-${p(at.getUTCSeconds())}`;
  return `vocal-${stamp}.${voiceExtension(mime)}`;
}

export interface Folder {
  id: string;
  name: string;
  conversations: string[];
}

export function foldersOf(personal: Pick<PersonalData, "folders">): Folder[] {
  return (personal.folders as Partial<Folder>[]).filter(
    (f): f is Folder => typeof f?.id === "string" && typeof f.name === "string" && Array.isArray(f.conversations),
  );
}

interface Listed {
  id: string;
  my_state?: unknown;
  community_id?: unknown;
}

// "all", "archived" or a folder id.
export type Tab = string;

// What a tab shows (never requests), pinned ones first in pin order, the rest in list order.
export function tabConversations<T extends Listed>(list: readonly T[], personal: Pick<PersonalData, "pinned" | "archived" | "folders">, tab: Tab): T[] {
  const archived = new Set(personal.archived);
  const folder = foldersOf(personal).find((f) => f.id === tab);
  const shown = list.filter((c) => {
    if (c.community_id || c.my_state === "request") return false;
    if (tab === "archived") return archived.has(c.id);
    if (folder) return folder.conversations.includes(c.id);
    return !archived.has(c.id);
  });
  const rank = (id: string) => {
    const at = personal.pinned.indexOf(id);
    return at < 0 ? personal.pinned.length : at;
  };
  return shown.map((c, i) => ({ c, i })).sort((a, b) => rank(a.c.id) - rank(b.c.id) || a.i - b.i).map(({ c }) => c);
}

export const MENU_WIDTH = 240;

// A menu opened at a point stays inside the window.
export function menuPosition(x: number, y: number, items: number, width: number, height: number): { left: number; top: number } {
  return { left: Math.min(x, width - MENU_WIDTH), top: Math.min(y, Math.max(8, height - items * 34 - 16)) };
}

// A peer's colour counts only as "#" and six hex digits.
export function safeColour(value: unknown): string | null {
  return typeof value === "string" && /^#[0-9a-fA-F]{6}$/.test(value) ? value : null;
}
