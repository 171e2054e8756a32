// Form parts shared by the sign-in and device-link screens.
import { useI18n } from "../i18n";

export function FormError({ message }: { message: string | null }) {
  return message ? (
    <p className="form-error" role="alert">
      {message}
    </p>
  ) : null;
}

// The recovery phrase's field: never spell-checked, corrected, capitalised or remembered.
export function PhraseField({ value, onChange }: { value: string; onChange: (phrase: string) => void }) {
  const { t } = useI18n();
  return (
    <label className="field">
      <span>{t("auth.phrase")}</span>
      <textarea
        name="phrase"
        rows={3}
        spellCheck={false}
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="none"
        placeholder={t("auth.phrasePlaceholder")}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    </label>
  );
}
