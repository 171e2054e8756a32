// The banner line above the frame: at most one banner, the first that applies.
import { Info, TriangleAlert, Wrench, X } from "lucide-react";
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

// From the icon package, drawn as SVG: every face of the page has them.
const ICONS = { info: Info, maintenance: Wrench, warning: TriangleAlert } as const;

function BannerIcon({ kind }: { kind: keyof typeof ICONS }) {
  const Icon = ICONS[kind];
  return <Icon className="banner-icon" size={18} aria-hidden="true" data-kind={kind} />;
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
        <X size={18} aria-hidden="true" />
      </button>
    </div>
  );
}
