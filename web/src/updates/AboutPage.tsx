// The settings' "about" page: the installed version, the update row, progress, the notes, the
// automatic download and the service's links.
import { api } from "../api";
import { useAppInfo } from "../appInfo";
import { useI18n } from "../i18n";
import { localized } from "../localized";
import { UpdateButton } from "./UpdateBanner";
import { useUpdates } from "./UpdateProvider";
import { FormError } from "../auth/fields";

// The version this build carries, shown until a check answers.
export const BUILD_VERSION = "0.3.0";

function Mark() {
  const { t } = useI18n();
  return (
    <div className="about-mark">
      <svg viewBox="0 0 48 48" width="56" height="56" aria-hidden="true">
        <rect x="2" y="2" width="44" height="44" rx="14" fill="var(--accent, #2f7bff)" />
        <path d="M24 11a13 13 0 1 0 7.6 23.6l4.2 4.2 2.8-2.8-4.2-4.2A13 13 0 0 0 24 11zm0 4a9 9 0 1 1 0 18 9 9 0 0 1 0-18z" fill="#fff" />
      </svg>
      <span className="about-wordmark" style={{ fontSize: 16, lineHeight: "16px" }}>
        {t("app.name")}
      </span>
    </div>
  );
}

export function AboutPage() {
  const { t, locale } = useI18n();
  const { settings } = useAppInfo();
  const { info, phase, progress, error, check, preferences, setPreferences } = useUpdates();
  const latest = info?.latest ?? null;
  const notes = latest?.notes ? localized(latest.notes, locale) : undefined;
  const label = latest
    ? t("updates.available", { version: latest.version })
    : info
      ? t("updates.upToDate")
      : t("updates.unknown");
  const links = (
    [
      ["support", settings.support_url],
      ["terms", settings.terms_url],
      ["privacy", settings.privacy_url],
    ] as const
  ).filter(([, url]) => url);
  return (
    <div className="settings-page" data-page="about">
      <header>
        <h2>{t("settings.sections.about")}</h2>
        <p>{t("about.subtitle")}</p>
      </header>
      <Mark />
      <p data-field="version">{t("updates.current", { version: info?.current ?? BUILD_VERSION })}</p>
      <h3>{t("updates.title")}</h3>
      <div className="settings-row" data-row="update">
        <div>
          <span data-field="update-label">{label}</span>
          {latest?.critical && <small className="hint">{t("updates.criticalHint")}</small>}
        </div>
        {latest ? (
          <UpdateButton />
        ) : (
          <button type="button" className="button" data-action="check" disabled={phase !== "idle"} onClick={() => void check()}>
            {phase === "checking" ? t("updates.checking") : t("updates.check")}
          </button>
        )}
      </div>
      {phase === "downloading" && <progress max={1} {...(progress === null ? {} : { value: progress })} />}
      <FormError message={error} />
      {notes && (
        <div className="update-notes" data-field="notes">
          <strong>{t("updates.whatsNew")}</strong>
          <p>{notes}</p>
        </div>
      )}
      <label className="switch-row">
        <input
          type="checkbox"
          data-field="auto-download"
          checked={preferences.autoDownload}
          onChange={(e) => setPreferences({ ...preferences, autoDownload: e.target.checked })}
        />
        <span>
          {t("updates.auto")}
          <small className="hint">{t("updates.autoHint")}</small>
        </span>
      </label>
      <p className="hint">{t("updates.signed")}</p>
      {links.length > 0 && (
        <div className="actions">
          {links.map(([key, url]) => (
            <button type="button" key={key} className="link-button" data-link={key} onClick={() => void api.openLink(url).catch(() => {})}>
              {t(`about.${key}`)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
