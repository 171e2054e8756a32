// Inside the signed-in frame: arrivals become a sound, taskbar attention and a desktop
// notification; new announcements flagged for it become a notification too.
import { useEffect, useMemo, useRef } from "react";
import { api } from "../api";
import { announcementsLoaded, useAppInfo, type Announcement } from "../appInfo";
import { useChat } from "../chat";
import { useEvent } from "../events";
import { useI18n } from "../i18n";
import { localized } from "../localized";
import { usePersonal } from "../personal";
import type { NotificationPreferences } from "../preferences";
import { AnnouncementWatch, decideArrivals, takeArrivals, type KnownConversation } from "./rules";
import { playSound } from "./sounds";

const windowFocused = () => (typeof document === "undefined" ? false : document.hasFocus());

export function ArrivalNotifier({ preferences }: { preferences: NotificationPreferences }) {
  const { t, locale } = useI18n();
  const { conversations, selected } = useChat();
  const { personal } = usePersonal();
  const { announcements } = useAppInfo();
  const latest = useRef({ preferences, conversations, selected, personal, t });
  latest.current = { preferences, conversations, selected, personal, t };

  useEvent("arrived", (payload) => {
    const now = new Date();
    const c = latest.current;
    const outcome = decideArrivals(takeArrivals(payload), {
      preferences: c.preferences,
      hour: now.getHours(),
      now: now.getTime() / 1000,
      focused: windowFocused(),
      openConversation: c.selected,
      conversations: c.conversations as unknown as KnownConversation[],
      personal: c.personal,
      t: c.t,
    });
    if (!outcome) return;
    playSound(outcome.sound, c.preferences.volume);
    if (outcome.attention) api.requestAttention().catch(() => {});
    if (outcome.notification) api.notify(outcome.notification.title, outcome.notification.body).catch(() => {});
  });

  const watch = useMemo(() => new AnnouncementWatch(), []);
  useEffect(() => {
    // The first list that arrived (maybe before the frame started) is only remembered.
    if (!announcementsLoaded(announcements)) return;
    const fresh = new Set(watch.fresh(announcements.map((a) => a.id)));
    if (!preferences.enabled) return;
    for (const a of announcements as (Announcement & { notify?: unknown })[]) {
      if (!fresh.has(a.id) || a.notify !== true) continue;
      const content = localized(a.content, locale);
      if (content) api.notify(content.title ?? "", content.body ?? "").catch(() => {});
    }
    // Only a new list is looked at; the language or the switch changing shows nothing again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [announcements, watch]);
  return null;
}
