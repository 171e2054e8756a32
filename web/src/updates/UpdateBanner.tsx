// The update banner of the banner line, and the main button it shares with the about page.
import { useI18n } from "../i18n";
import { useNavigation } from "../navigation";
import { percentOf } from "./controller";
import { useUpdates } from "./UpdateProvider";

export function UpdateButton({ className = "button primary" }: { className?: string }) {
  const { t } = useI18n();
  const { info, phase, progress, download, install } = useUpdates();
  const latest = info?.latest;
  if (!latest) return null;
  const label =
    phase === "downloading"
      ? t("updates.downloading", { percent: percentOf(progress) })
      : latest.ready
        ? t("updates.install")
        : t("updates.download");
  return (
    <button
      type="button"
      className={className}
      data-action="update"
      disabled={phase !== "idle"}
      onClick={() => void (latest.ready ? install() : download())}
    >
      {label}
    </button>
  );
}

function UpdateIcon() {
  return (
    <svg className="banner-icon" width="18" height="18" viewBox="0 0 24 24" aria-hidden="true">
      <path fill="currentColor" d="M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm-1 5h2v6.2l2.6-2.6 1.4 1.4-5 5-5-5 1.4-1.4 2.6 2.6z" />
    </svg>
  );
}

// Null when the banner has nothing to offer, so that the announcements show instead.
export function useUpdateBanner() {
  const updates = useUpdates();
  if (!updates.prompt || !updates.info?.latest) return null;
  return <UpdateBanner />;
}

export function UpdateBanner() {
  const { t } = useI18n();
  const { navigate } = useNavigation();
  const { info, prompt, error, postpone } = useUpdates();
  const latest = info?.latest;
  if (!prompt || !latest) return null;
  const text = error ?? (latest.critical ? t("updates.critical", { version: latest.version }) : t("updates.available", { version: latest.version }));
  return (
    <div className={latest.critical ? "banner banner-warning" : "banner"} role="status" data-banner="update" data-critical={latest.critical}>
      <UpdateIcon />
      <span className="banner-text">{text}</span>
      <button type="button" className="banner-link" data-action="whats-new" onClick={() => navigate("settings", "about")}>
        {t("updates.whatsNew")}
      </button>
      {!latest.critical && (
        <button type="button" className="banner-button" data-action="later" onClick={postpone}>
          {t("updates.later")}
        </button>
      )}
      <UpdateButton className="banner-button primary" />
    </div>
  );
}
