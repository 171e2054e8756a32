// The report, schedule and conversation style dialogs.
import { useState } from "react";
import { api } from "../api";
import { useAction } from "../action";
import { useI18n } from "../i18n";
import { Dialog } from "../chat/Menu";
import { usePersonal } from "../personal";
import { ACCENT_PRESETS } from "../theme/themes";
import { WALLPAPERS } from "../preferences";
import { SOUND_IDS, playSound } from "../notify/sounds";
import { boolOf, canReport, evidenceOf, fieldSeconds, fullStyle, MAX_DETAILS, reportDetails, scheduleBounds, triOf, type ConversationStyle, type ReportKind, type Tri } from "./rules";

export type ReportTarget = { kind: "user"; account_id: string } | { kind: "private_message"; account_id: string } | { kind: "channel_message"; message_id: string };

const REASONS = ["harassment", "spam", "illegal", "child_safety", "impersonation", "other"] as const;

export function ReportDialog({ target, text, close }: { target: ReportTarget; text?: string | null; close: () => void }) {
  const { t } = useI18n();
  const [reason, setReason] = useState<string>("harassment");
  const [details, setDetails] = useState("");
  const [attach, setAttach] = useState(false);
  const { run, busy, error } = useAction();
  const [sent, setSent] = useState(false);
  const kind: ReportKind = target.kind;
  const send = () =>
    run(async () => {
      await api.report(target, reason, reportDetails(details), evidenceOf(kind, attach, text));
      setSent(true);
    });
  return (
    <Dialog title={t("report.title")} close={close}>
      {sent ? (
        <>
          <p className="report-sent">{t("report.sent")}</p>
          <button type="button" className="button" onClick={close}>
            {t("chat.close")}
          </button>
        </>
      ) : (
        <>
          <fieldset className="report-reasons">
            <legend>{t("report.reason")}</legend>
            {REASONS.map((r) => (
              <label key={r} className="radio-row">
                <input type="radio" name="reason" value={r} checked={reason === r} onChange={() => setReason(r)} />
                <span>{t(`report.reasons.${r}`)}</span>
              </label>
            ))}
          </fieldset>
          <label className="field">
            <span>{t("report.details")}</span>
            <textarea maxLength={MAX_DETAILS} rows={3} value={details} onChange={(e) => setDetails(e.target.value)} />
          </label>
          {kind === "private_message" && (
            <>
              <label className="check-row">
                <input type="checkbox" checked={attach} onChange={(e) => setAttach(e.target.checked)} />
                <span>{t("report.attach")}</span>
              </label>
              <p className="hint">{t("report.attachHint")}</p>
              {attach ? <blockquote className="report-quote">{text}</blockquote> : <p className="hint">{t("report.attachRequired")}</p>}
            </>
          )}
          {error && <p role="alert">{error}</p>}
          <div className="dialog-actions">
            <button type="button" className="button" onClick={close}>
              {t("report.cancel")}
            </button>
            <button type="button" className="button primary" disabled={busy || !canReport(kind, attach, text)} onClick={() => void send()}>
              {t("report.send")}
            </button>
          </div>
        </>
      )}
    </Dialog>
  );
}

export function ScheduleDialog({ conversation, text, close, done, now = () => new Date() }: { conversation: string; text: string; close: () => void; done: () => void; now?: () => Date }) {
  const { t } = useI18n();
  const [bounds] = useState(() => scheduleBounds(now()));
  const [when, setWhen] = useState(bounds.initial);
  const { run, busy, error } = useAction();
  const at = fieldSeconds(when);
  const send = async () => {
    if (at === null) return;
    await run(async () => {
      await api.schedule(conversation, text, at);
      done();
      close();
    });
  };
  return (
    <Dialog title={t("schedule.title")} close={close}>
      <p className="schedule-text">{text}</p>
      <label className="field">
        <span>{t("schedule.when")}</span>
        <input type="datetime-local" name="when" min={bounds.min} value={when} onChange={(e) => setWhen(e.target.value)} />
      </label>
      <p className="hint">{t("schedule.hint")}</p>
      {error && <p role="alert">{error}</p>}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={close}>
          {t("chat.cancel")}
        </button>
        <button type="button" className="button primary" disabled={busy || !text.trim() || at === null} onClick={() => void send()}>
          {t("schedule.confirm")}
        </button>
      </div>
    </Dialog>
  );
}

function TriSelect({ label, value, set }: { label: string; value: Tri; set: (v: Tri) => void }) {
  const { t } = useI18n();
  return (
    <label className="field">
      <span>{label}</span>
      <select aria-label={label} value={value} onChange={(e) => set(e.target.value as Tri)}>
        <option value="default">{t("style.default")}</option>
        <option value="on">{t("style.on")}</option>
        <option value="off">{t("style.off")}</option>
      </select>
    </label>
  );
}

export function StyleDialog({ conversation, close }: { conversation: string; close: () => void }) {
  const { t } = useI18n();
  const { personal, change } = usePersonal();
  const stored = (personal.styles as Record<string, ConversationStyle | undefined>)[conversation];
  const [style, setStyle] = useState(() => fullStyle(stored));
  const { run, busy, error } = useAction();
  const save = (next: ConversationStyle) =>
    run(async () => {
      await change({ op: "style", conversation, style: next });
      close();
    });
  const set = <K extends keyof ConversationStyle>(key: K, value: ConversationStyle[K]) => setStyle((s) => ({ ...s, [key]: value }));
  return (
    <Dialog title={t("style.title")} close={close}>
      <fieldset className="style-colors">
        <legend>{t("style.color")}</legend>
        <label className="radio-row">
          <input type="radio" name="color" checked={style.color === null} onChange={() => set("color", null)} />
          <span>{t("style.default")}</span>
        </label>
        {ACCENT_PRESETS.map((c) => (
          <label key={c} className="radio-row color-choice">
            <input type="radio" name="color" value={c} aria-label={c} checked={style.color === c} onChange={() => set("color", c)} />
            <span className="swatch" style={{ background: c }} />
          </label>
        ))}
      </fieldset>
      <label className="field">
        <span>{t("style.background")}</span>
        <select aria-label={t("style.background")} value={style.background ?? ""} onChange={(e) => set("background", e.target.value || null)}>
          <option value="">{t("style.backgrounds.none")}</option>
          {WALLPAPERS.filter((w) => w !== "none").map((w) => (
            <option key={w} value={w}>
              {t(`style.backgrounds.${w}`)}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span>{t("style.sound")}</span>
        <select
          aria-label={t("style.sound")}
          value={style.sound ?? ""}
          onChange={(e) => {
            const v = e.target.value || null;
            set("sound", v);
            if (v && v !== "none") playSound(v, 0.6);
          }}
        >
          <option value="">{t("style.default")}</option>
          <option value="none">{t("notifications.sounds.none")}</option>
          {SOUND_IDS.filter((s) => s !== "none").map((s) => (
            <option key={s} value={s}>
              {t(`notifications.sounds.${s}`)}
            </option>
          ))}
        </select>
      </label>
      <TriSelect label={t("privacySettings.readReceipts")} value={triOf(style.read_receipts)} set={(v) => set("read_receipts", boolOf(v))} />
      <TriSelect label={t("privacySettings.typing")} value={triOf(style.typing)} set={(v) => set("typing", boolOf(v))} />
      {error && <p role="alert">{error}</p>}
      <div className="dialog-actions">
        {stored && (
          <button type="button" className="button" disabled={busy} onClick={() => void save({})}>
            {t("style.reset")}
          </button>
        )}
        <button type="button" className="button" onClick={close}>
          {t("chat.cancel")}
        </button>
        <button type="button" className="button primary" disabled={busy} onClick={() => void save(style)}>
          {t("groups.save")}
        </button>
      </div>
    </Dialog>
  );
}
