// The product's mark and word mark on the screens outside the frame.
import { useI18n } from "../i18n";

export function Logo({ wordMark = false }: { wordMark?: boolean }) {
  const { t } = useI18n();
  return (
    <div className="auth-logo">
      <svg viewBox="0 0 48 48" width="48" height="48" aria-hidden="true">
        <rect x="2" y="2" width="44" height="44" rx="14" fill="var(--accent, #2f7bff)" />
        <path d="M24 11a13 13 0 1 0 7.6 23.6l4.2 4.2 2.8-2.8-4.2-4.2A13 13 0 0 0 24 11zm0 4a9 9 0 1 1 0 18 9 9 0 0 1 0-18z" fill="#fff" />
      </svg>
      {wordMark && <span className="auth-wordmark">{t("app.name")}</span>}
    </div>
  );
}
