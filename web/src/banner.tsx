// The banner line above the frame: at most one banner, the first that applies.
import { useEffect, useState, type ReactNode } from "react";
import { useAppInfo, type Announcement } from "./appInfo";
import { useI18n } from "./i18n";
import { localized } from "./localized";

export function useOnline(): boolean {
  const [online, setOnline] = useState(() => (typeof navigator === "undefined" ? true : navigator.onLine));
  useEffect(() => {
    const on = () => setOnline(true);
    const off = () => setOnline(false);
    window.addEventListener("online", on);
    window.addEventListener("offline", off);
    setOnline(navigator.onLine);
    return () => {
      window.removeEventListener("online", on);
      window.removeEventListener("offline", off);
    };
  }, []);
  return online;
}

// The first announcement not yet closed whose content exists in some language.
export function pickAnnouncement(announcements: readonly Announcement[], dismissed: readonly string[], language: string) {
  for (const a of announcements) {
    if (dismissed.includes(a.id)) continue;
    const content = localized(a.content, language);
    if (content) return { announcement: a, content };
  }
  return null;
}

// Drawn, not taken from a font: every face of the page has them.
function BannerIcon({ kind }: { kind: string }) {
  const path =
    kind === "info"
      ? "M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm1 15h-2v-6h2zm0-8h-2V7h2z"
      : kind === "maintenance"
        ? "M22.7 19l-9.1-9.1c.9-2.3.4-5-1.5-6.9-2-2-5-2.4-7.4-1.3L9 6 6 9 1.6 4.7C.4 7.1.9 10.1 2.9 12.1c1.9 1.9 4.6 2.4 6.9 1.5l9.1 9.1c.4.4 1 .4 1.4 0l2.3-2.3c.5-.4.5-1.1.1-1.4z"
        : "M1 21h22L12 2 1 21zm12-3h-2v-2h2v2zm0-4h-2v-4h2v4z";
  return (
    <svg className="banner-icon" width="18" height="18" viewBox="0 0 24 24" aria-hidden="true" data-kind={kind}>
      <path fill="currentColor" d={path} />
    </svg>
  );
}

export function BannerLine({
  dismissed,
  onDismiss,
  update,
}: {
  dismissed: readonly string[];
  onDismiss: (id: string) => void;
  // The update banner when it asks to be shown (its own Part).
  update?: ReactNode;
}) {
  const { t, locale } = useI18n();
  const online = useOnline();
  const { announcements } = useAppInfo();
  if (!online)
    return (
      <div className="banner banner-warning" role="status" data-banner="offline">
        {t("banner.offline")}
      </div>
    );
  if (update) return <>{update}</>;
  const picked = pickAnnouncement(announcements, dismissed, locale);
  if (!picked) return null;
  const { announcement, content } = picked;
  const kind = announcement.kind ?? "info";
  return (
    <div className={kind === "info" ? "banner" : "banner banner-warning"} role="status" data-banner="announcement" data-id={announcement.id}>
      <BannerIcon kind={kind === "info" || kind === "maintenance" ? kind : "warning"} />
      <span className="banner-text">
        <strong>{content.title}</strong> {content.body}
      </span>
      <button type="button" className="banner-close" aria-label={t("chat.close")} onClick={() => onDismiss(announcement.id)}>
        ×
      </button>
    </div>
  );
}
