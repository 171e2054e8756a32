// "Lock now" in the main menu, while the lock is on.
import { useI18n } from "../i18n";
import { useLock } from "./LockProvider";

export function LockMenuItem() {
  const { t } = useI18n();
  const { status, lock } = useLock();
  if (!status?.enabled) return null;
  return (
    <button type="button" role="menuitem" data-item="lock" onClick={lock}>
      {t("lock.now")}
    </button>
  );
}
