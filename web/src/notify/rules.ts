// What an arrival turns into: the quiet-hours rule and the notifier's decision, apart from React
// and the bridge so that they can be checked on their own.
import { isMuted, type PersonalData } from "../personal";
import type { NotificationPreferences } from "../preferences";
import { authorName, conversationTitle, type ConversationLike } from "../names";
import { chooseSound } from "./sounds";

// Hours of the local clock; off or from = to is never quiet; the span may run past midnight.
export function isQuiet(quiet: NotificationPreferences["quiet"], hour: number): boolean {
  if (!quiet.on || quiet.from === quiet.to) return false;
  if (quiet.from < quiet.to) return hour >= quiet.from && hour < quiet.to;
  return hour >= quiet.from || hour < quiet.to;
}

export interface Arrival {
  conversation_id: string;
  author: string;
  body: string;
  attachment?: string | null;
}

export interface KnownConversation extends ConversationLike {
  id: string;
  my_state?: string;
}

// The "arrived" payload, its malformed elements left out.
export function takeArrivals(payload: unknown): Arrival[] {
  if (!Array.isArray(payload)) return [];
  return payload.filter(
    (a): a is Arrival =>
      typeof a === "object" && a !== null && typeof a.conversation_id === "string" && typeof a.author === "string" && typeof a.body === "string",
  );
}

export interface ArrivalContext {
  preferences: NotificationPreferences;
  hour: number;
  now: number; // Unix seconds
  focused: boolean;
  openConversation: string | null;
  conversations: readonly KnownConversation[];
  personal: Pick<PersonalData, "muted" | "styles">;
  t: (key: string, values?: Record<string, string | number>) => string;
}

export interface ArrivalOutcome {
  sound: string | null; // the chosen sound id, or none
  attention: boolean;
  notification: { title: string; body: string } | null;
}

function styleSound(styles: PersonalData["styles"], conversationId: string): string | null {
  const style = styles[conversationId];
  if (typeof style !== "object" || style === null) return null;
  const sound = (style as { sound?: unknown }).sound;
  return typeof sound === "string" ? sound : null;
}

// Nothing when notifications are off, in quiet hours, or when every arrival is dropped.
export function decideArrivals(arrivals: readonly Arrival[], c: ArrivalContext): ArrivalOutcome | null {
  const p = c.preferences;
  if (!p.enabled || isQuiet(p.quiet, c.hour)) return null;
  const byId = new Map(c.conversations.map((conv) => [conv.id, conv]));
  const kept = arrivals.filter((a) => {
    const conv = byId.get(a.conversation_id);
    if (conv?.my_state === "request") return false;
    if (isMuted(c.personal, a.conversation_id, c.now)) return false;
    if (c.focused && a.conversation_id === c.openConversation) return false;
    return true;
  });
  if (!kept.length) return null;
  const last = kept[kept.length - 1];
  const known = byId.get(last.conversation_id);
  const conv = known;
  const sound = chooseSound(styleSound(c.personal.styles, last.conversation_id) ?? p.sound);
  if (c.focused) return { sound, attention: false, notification: null };
  const title = p.preview && conv ? conversationTitle(conv, c.t("groups.fallback")) : c.t("app.name");
  const text = last.attachment === "voice" ? c.t("media.voice") : last.body;
  let body: string;
  if (!p.preview) body = c.t("notifications.hidden");
  else if (kept.length > 1) body = c.t("notifications.several", { n: kept.length });
  else if (conv?.kind === "group") body = `${authorName(conv, last.author)} : ${text}`;
  else body = text;
  return { sound, attention: p.attention, notification: { title, body } };
}

// Announcements: the first list after start is only remembered; later ones give the ids not seen.
export class AnnouncementWatch {
  private seen: Set<string> | null = null;
  fresh(ids: readonly string[]): string[] {
    if (!this.seen) {
      this.seen = new Set(ids);
      return [];
    }
    const out = ids.filter((id) => !this.seen!.has(id));
    for (const id of out) this.seen.add(id);
    return out;
  }
}
