// The privacy page: conversation settings of this device, who can reach the account, and the
// blocked accounts.
import { useCallback, useEffect, useState } from "react";
import { api } from "../api";
import { useAction } from "../action";
import { useSignedIn } from "../auth";
import { useSignedInUpdate } from "../auth/session";
import { useI18n } from "../i18n";
import { personName } from "../names";
import { DISAPPEARING_TIMERS, type PrivacyPreferences } from "../preferences";

export const TIMER_CHOICES = [0, ...DISAPPEARING_TIMERS] as const;
const TIMER_KEYS: Record<number, string> = { 0: "chat.off", 3600: "chat.hour", 86400: "chat.day", 604800: "chat.week" };
export const POLICIES = ["everyone", "communities", "nobody"] as const;

interface Blocked {
  account_id: string;
  username?: string | null;
  display_name?: string | null;
}

export function timerFromChoice(seconds: number): PrivacyPreferences["defaultTimer"] {
  return seconds === 0 ? null : (DISAPPEARING_TIMERS.find((s) => s === seconds) ?? null);
}

function Switch({ name, label, hint, checked, disabled, onChange }: {
  name: string; label: string; hint?: string; checked: boolean; disabled?: boolean; onChange: (on: boolean) => void;
}) {
  return (
    <label className="switch-row">
      <input type="checkbox" name={name} checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span>
        {label}
        {hint && <small className="hint">{hint}</small>}
      </span>
    </label>
  );
}
export { Switch };

export function PrivacyPage({ preferences, onChange }: { preferences: PrivacyPreferences; onChange: (p: PrivacyPreferences) => void }) {
  const { t } = useI18n();
  const state = useSignedIn();
  const update = useSignedInUpdate();
  const { run, busy, error } = useAction();
  const [blocked, setBlocked] = useState<Blocked[]>([]);
  const account = (state.account ?? {}) as { message_policy?: string; discoverable?: boolean };
  const policy = account.message_policy ?? "everyone";

  const reloadBlocks = useCallback(async () => {
    const list = await run(() => api.blocks());
    if (Array.isArray(list)) setBlocked(list as Blocked[]);
  }, [run]);
  useEffect(() => {
    void reloadBlocks();
  }, [reloadBlocks]);
  const reach = async (change: { message_policy: string } | { discoverable: boolean }) => {
    const reply = await run(() => api.updateProfile(change));
    if (typeof reply === "object" && reply !== null) update({ account: reply });
  };
  const unblock = async (id: string) => {
    const done = await run(async () => {
      await api.unblock(id);
      return true;
    });
    if (done) await reloadBlocks();
  };
  return (
    <div className="settings-page" data-page="privacy">
      <header>
        <h2>{t("privacy.title")}</h2>
        <p>{t("privacy.subtitle")}</p>
      </header>
      <section className="panel" data-panel="conversations">
        <h3>{t("privacySettings.title")}</h3>
        <Switch
          name="read-receipts"
          label={t("privacySettings.readReceipts")}
          hint={t("privacySettings.readReceiptsHint")}
          checked={preferences.readReceipts}
          onChange={(readReceipts) => onChange({ ...preferences, readReceipts })}
        />
        <Switch
          name="typing"
          label={t("privacySettings.typing")}
          hint={t("privacySettings.typingHint")}
          checked={preferences.typingIndicators}
          onChange={(typingIndicators) => onChange({ ...preferences, typingIndicators })}
        />
        <label className="field">
          <span>{t("privacySettings.defaultTimer")}</span>
          <select
            name="default-timer"
            value={preferences.defaultTimer ?? 0}
            onChange={(e) => onChange({ ...preferences, defaultTimer: timerFromChoice(Number(e.target.value)) })}
          >
            {TIMER_CHOICES.map((s) => (
              <option key={s} value={s}>
                {t(TIMER_KEYS[s])}
              </option>
            ))}
          </select>
          <small className="hint">{t("privacySettings.defaultTimerHint")}</small>
        </label>
      </section>
      <section className="panel" data-panel="reach">
        <h3>{t("privacy.reach")}</h3>
        <label className="field">
          <span>{t("privacy.policy")}</span>
          <select name="message-policy" value={policy} disabled={busy} onChange={(e) => void reach({ message_policy: e.target.value })}>
            {POLICIES.map((p) => (
              <option key={p} value={p}>
                {t(`privacy.${p}`)}
              </option>
            ))}
          </select>
          {policy === "nobody" && <small className="hint">{t("privacy.policyHint")}</small>}
        </label>
        <Switch
          name="discoverable"
          label={t("privacy.discoverable")}
          hint={t("privacy.discoverableHint")}
          checked={account.discoverable !== false}
          disabled={busy}
          onChange={(discoverable) => void reach({ discoverable })}
        />
      </section>
      <section className="panel" data-panel="blocked">
        <h3>{t("privacy.blocked")}</h3>
        {blocked.length === 0 ? (
          <p className="hint">{t("privacy.none")}</p>
        ) : (
          <ul className="blocked-list">
            {blocked.map((b) => {
              const name = personName(b) || b.account_id;
              return (
                <li key={b.account_id} data-blocked={b.account_id}>
                  <span className="avatar avatar-letter" aria-hidden="true">
                    {[...name][0]?.toUpperCase() ?? "?"}
                  </span>
                  <span className="blocked-name">{name}</span>
                  {b.username && <span className="hint">@{b.username}</span>}
                  <button type="button" className="button" data-action="unblock" disabled={busy} onClick={() => void unblock(b.account_id)}>
                    {t("privacy.unblock")}
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </section>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
