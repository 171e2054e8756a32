// The side bar's note while the recovery phrase waits for its backup.
import { useSignedIn } from "../auth";
import { useI18n } from "../i18n";
import { useNavigation } from "../navigation";

export function BackupReminder() {
  const { t } = useI18n();
  const state = useSignedIn();
  const { navigate } = useNavigation();
  if (state.needs_backup !== true) return null;
  return (
    <div className="backup-reminder" data-note="backup" role="note">
      <strong>{t("backup.bannerTitle")}</strong>
      <p>{t("backup.bannerText")}</p>
      <button type="button" className="button primary" onClick={() => navigate("settings", "security")}>
        {t("backup.bannerAction")}
      </button>
    </div>
  );
}
