// The notifications page: the switches, the sound with its volume, and the quiet hours; every
// change stored at once.
import { useI18n } from "../i18n";
import { playSound, SOUND_IDS } from "../notify/sounds";
import type { NotificationPreferences } from "../preferences";
import { Switch } from "./PrivacyPage";

const HOURS = Array.from({ length: 24 }, (_, h) => h);
const hourLabel = (h: number) => `${String(h).padStart(2, "0")}:00`;

export function NotificationsPage({ preferences, onChange }: { preferences: NotificationPreferences; onChange: (p: NotificationPreferences) => void }) {
  const { t } = useI18n();
  const p = preferences;
  const set = (change: Partial<NotificationPreferences>) => onChange({ ...p, ...change });
  const silent = !p.enabled || p.sound === "none";
  const setQuiet = (change: Partial<NotificationPreferences["quiet"]>) => set({ quiet: { ...p.quiet, ...change } });
  return (
    <div className="settings-page" data-page="notifications">
      <header>
        <h2>{t("notifications.title")}</h2>
        <p>{t("notifications.subtitle")}</p>
      </header>
      <section className="panel">
        <Switch name="enabled" label={t("notifications.enabled")} hint={t("notifications.enabledHint")} checked={p.enabled} onChange={(enabled) => set({ enabled })} />
        <Switch
          name="preview"
          label={t("notifications.preview")}
          hint={t("notifications.previewHint")}
          checked={p.preview}
          disabled={!p.enabled}
          onChange={(preview) => set({ preview })}
        />
        <Switch
          name="attention"
          label={t("notifications.attention")}
          hint={t("notifications.attentionHint")}
          checked={p.attention}
          disabled={!p.enabled}
          onChange={(attention) => set({ attention })}
        />
      </section>
      <section className="panel" data-panel="sound">
        <h3>{t("notifications.sound")}</h3>
        <div className="choice-grid" role="radiogroup" aria-label={t("notifications.sound")}>
          {["none", ...SOUND_IDS].map((id) => (
            <button
              type="button"
              key={id}
              role="radio"
              aria-checked={p.sound === id}
              className="choice"
              data-sound={id}
              onClick={() => {
                set({ sound: id });
                playSound(id, p.volume);
              }}
            >
              {t(`notifications.sounds.${id}`)}
            </button>
          ))}
        </div>
        <div className="settings-row">
          <button type="button" className="button" data-action="listen" disabled={silent} onClick={() => playSound(p.sound, p.volume)}>
            {t("notifications.listen")}
          </button>
          <label className="field">
            <span>{t("notifications.volume")}</span>
            <input
              type="range"
              name="volume"
              min={0}
              max={100}
              step={5}
              disabled={silent}
              value={Math.round(p.volume * 100)}
              onChange={(e) => set({ volume: Number(e.target.value) / 100 })}
            />
          </label>
        </div>
      </section>
      <section className="panel" data-panel="quiet">
        <Switch name="quiet" label={t("notifications.quiet")} hint={t("notifications.quietHint")} checked={p.quiet.on} onChange={(on) => setQuiet({ on })} />
        {p.quiet.on && (
          <div className="settings-row">
            <label className="field">
              <span>{t("notifications.quietFrom")}</span>
              <select name="quiet-from" value={p.quiet.from} onChange={(e) => setQuiet({ from: Number(e.target.value) })}>
                {HOURS.map((h) => (
                  <option key={h} value={h}>
                    {hourLabel(h)}
                  </option>
                ))}
              </select>
            </label>
            <label className="field">
              <span>{t("notifications.quietTo")}</span>
              <select name="quiet-to" value={p.quiet.to} onChange={(e) => setQuiet({ to: Number(e.target.value) })}>
                {HOURS.map((h) => (
                  <option key={h} value={h}>
                    {hourLabel(h)}
                  </option>
                ))}
              </select>
            </label>
          </div>
        )}
      </section>
      <p className="hint">{t("notifications.closed")}</p>
    </div>
  );
}
