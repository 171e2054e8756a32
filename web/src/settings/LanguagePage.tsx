// The language page: automatic (named by the language the system resolves to) or one of the seven.
import { LANGUAGES, useI18n, type LanguagePreference } from "../i18n";

export function LanguagePage({ preference, onChange }: { preference: LanguagePreference; onChange: (l: LanguagePreference) => void }) {
  const { t, systemLocale } = useI18n();
  const systemName = LANGUAGES.find((l) => l.code === systemLocale)?.name ?? "";
  return (
    <div className="settings-page" data-page="language">
      <header>
        <h2>{t("language.title")}</h2>
        <p>{t("language.subtitle")}</p>
      </header>
      <div className="choice-list" role="radiogroup" aria-label={t("language.label")}>
        <button type="button" role="radio" aria-checked={preference === "system"} className="choice" data-language="system" onClick={() => onChange("system")}>
          <span>{t("language.auto")}</span>
          <small className="hint">{systemName}</small>
        </button>
        {LANGUAGES.map((l) => (
          <button
            type="button"
            key={l.code}
            role="radio"
            lang={l.code}
            aria-checked={preference === l.code}
            className="choice"
            data-language={l.code}
            onClick={() => onChange(l.code)}
          >
            {l.name}
          </button>
        ))}
      </div>
      <small className="hint">{t("language.autoHint")}</small>
    </div>
  );
}
