// The security page: the recovery-phrase backup with its check, the app lock's settings and
// two-factor authentication.
import { useState, type FormEvent, type ReactNode } from "react";
import { api } from "../api";
import { useAction } from "../action";
import { useSignedIn } from "../auth";
import { groupsOfFour } from "../auth/rules";
import { useSignedInUpdate } from "../auth/session";
import { useI18n } from "../i18n";
import { useLock } from "../lock/LockProvider";
import { DEFAULT_LOCK_MINUTES, LOCK_DELAYS, delayKey, takeLockStatus } from "../lock/rules";
import { drawQuizPositions } from "./quiz";

function Failure({ message }: { message: string | null }) {
  return message ? (
    <p className="form-error" role="alert">
      {message}
    </p>
  ) : null;
}

function PhrasePanel() {
  const { t } = useI18n();
  const state = useSignedIn();
  const update = useSignedInUpdate();
  const { run, busy, error, setError } = useAction();
  // Drawn once while the page is open.
  const [positions] = useState(() => drawQuizPositions());
  const [words, setWords] = useState<string[] | null>(null);
  const [quiz, setQuiz] = useState(false);
  const [answers, setAnswers] = useState<Record<number, string>>({});
  const [done, setDone] = useState(false);

  const reveal = async () => {
    const reply = await run(() => api.recoveryPhrase());
    if (Array.isArray(reply)) setWords(reply.map(String));
  };
  const confirm = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const ok = await run(async () => {
      await api.confirmBackup(positions.map((index) => ({ index, word: answers[index] ?? "" })));
      return true;
    });
    if (!ok) return;
    setWords(null);
    setAnswers({});
    setQuiz(false);
    setDone(true);
    update({ needs_backup: false });
  };

  let body;
  if (done) body = <p className="form-success">{t("backup.done")}</p>;
  else if (state.needs_backup !== true) body = <p>{t("backup.saved")}</p>;
  else if (words && quiz)
    body = (
      <form data-form="quiz" onSubmit={(e) => void confirm(e)}>
        <h4>{t("backup.quizTitle")}</h4>
        <p>{t("backup.quizText")}</p>
        {positions.map((index) => (
          <label className="field" key={index}>
            <span>{`${t("backup.wordNumber")}${index + 1}`}</span>
            <input
              name={`word-${index + 1}`}
              autoComplete="off"
              autoCorrect="off"
              autoCapitalize="none"
              spellCheck={false}
              value={answers[index] ?? ""}
              onChange={(e) => setAnswers({ ...answers, [index]: e.target.value })}
            />
          </label>
        ))}
        <Failure message={error} />
        <div className="actions">
          <button
            type="button"
            className="button"
            onClick={() => {
              setQuiz(false);
              setError(null);
            }}
          >
            {t("auth.back")}
          </button>
          <button type="submit" className="button primary" disabled={busy}>
            {t("backup.confirm")}
          </button>
        </div>
      </form>
    );
  else if (words)
    body = (
      <>
        <ol className="phrase-words" data-phrase>
          {words.map((w, i) => (
            <li key={i}>{w}</li>
          ))}
        </ol>
        <button type="button" className="button primary" onClick={() => setQuiz(true)}>
          {t("backup.written")}
        </button>
      </>
    );
  else
    body = (
      <>
        <p>{t("backup.intro")}</p>
        <Failure message={error} />
        <button type="button" className="button primary" disabled={busy} onClick={() => void reveal()}>
          {t("backup.reveal")}
        </button>
      </>
    );
  return (
    <section className="panel" data-panel="phrase">
      <h3>{t("backup.title")}</h3>
      {body}
    </section>
  );
}

function DelayChoice({ value, onChange, disabled }: { value: number; onChange: (minutes: number) => void; disabled?: boolean }) {
  const { t } = useI18n();
  return (
    <label className="field">
      <span>{t("lock.auto")}</span>
      <select name="lock-delay" value={value} disabled={disabled} onChange={(e) => onChange(Number(e.target.value))}>
        {LOCK_DELAYS.map((m) => (
          <option key={m} value={m}>
            {t(delayKey(m))}
          </option>
        ))}
      </select>
    </label>
  );
}

type LockMode = "idle" | "enable" | "change" | "disable";

function CodeField({ name, label, value, onChange, hint }: { name: string; label: string; value: string; onChange: (v: string) => void; hint?: string }) {
  return (
    <label className="field">
      <span>{label}</span>
      <input name={name} type="password" autoComplete="off" maxLength={128} value={value} onChange={(e) => onChange(e.target.value)} />
      {hint && <small className="hint">{hint}</small>}
    </label>
  );
}

function LockPanel() {
  const { t } = useI18n();
  const state = useSignedIn();
  const { status, setStatus, lock } = useLock();
  const { run, busy, error, setError } = useAction();
  const [mode, setMode] = useState<LockMode>("idle");
  const [current, setCurrent] = useState("");
  const [fresh, setFresh] = useState("");
  const [again, setAgain] = useState("");
  const [delay, setDelay] = useState(DEFAULT_LOCK_MINUTES);
  const [note, setNote] = useState<string | null>(null);
  const enabled = status?.enabled ?? false;

  const toIdle = () => {
    setMode("idle");
    setCurrent("");
    setFresh("");
    setAgain("");
    setDelay(DEFAULT_LOCK_MINUTES);
    setError(null);
  };
  const open = (m: LockMode) => {
    toIdle();
    setNote(null);
    setMode(m);
  };
  const ready = !busy && (mode === "disable" ? current !== "" : fresh.length >= 6 && again !== "");

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!ready) return;
    if (mode !== "disable" && again !== fresh) {
      setError(t("lock.mismatch"));
      return;
    }
    const done = await run(async () => {
      if (mode === "enable") return takeLockStatus(await api.lockEnable(fresh, delay));
      if (mode === "disable") return takeLockStatus(await api.lockDisable(current));
      await api.lockChange(current, fresh);
      return "changed" as const;
    });
    if (!done) return;
    if (done === "changed") setNote(t("lock.changed"));
    else setStatus(done);
    toIdle();
  };
  const setMinutes = async (minutes: number) => {
    const next = await run(async () => takeLockStatus(await api.lockSetMinutes(minutes)));
    if (next) setStatus(next);
  };

  let body;
  if (mode === "idle" && enabled)
    body = (
      <>
        <DelayChoice value={status?.auto_minutes ?? 0} disabled={busy} onChange={(m) => void setMinutes(m)} />
        {note && <p className="form-success">{note}</p>}
        <Failure message={error} />
        <div className="actions">
          <button type="button" className="button" data-action="lock-now" onClick={lock}>
            {t("lock.now")}
          </button>
          <button type="button" className="button" data-action="lock-change" onClick={() => open("change")}>
            {t("lock.change")}
          </button>
          <button type="button" className="button" data-action="lock-disable" onClick={() => open("disable")}>
            {t("security.disable")}
          </button>
        </div>
      </>
    );
  else if (mode === "idle")
    body =
      state.needs_backup === true ? (
        <p className="note" data-note="needs-backup">
          {t("lock.needsBackup")}
        </p>
      ) : (
        <>
          {note && <p className="form-success">{note}</p>}
          <button type="button" className="button primary" data-action="lock-enable" disabled={status === null} onClick={() => open("enable")}>
            {t("security.enable")}
          </button>
        </>
      );
  else
    body = (
      <form data-form={`lock-${mode}`} onSubmit={(e) => void submit(e)}>
        {mode !== "enable" && <CodeField name="lock-current" label={t("lock.current")} value={current} onChange={setCurrent} />}
        {mode !== "disable" && (
          <>
            <CodeField name="lock-new" label={t("lock.new")} value={fresh} onChange={setFresh} hint={t("lock.hint")} />
            <CodeField name="lock-again" label={t("lock.again")} value={again} onChange={setAgain} />
          </>
        )}
        {mode === "enable" && <DelayChoice value={delay} onChange={setDelay} />}
        <Failure message={error} />
        <div className="actions">
          <button type="button" className="button" onClick={toIdle}>
            {t("security.cancel")}
          </button>
          <button type="submit" className={mode === "disable" ? "button danger" : "button primary"} disabled={!ready}>
            {mode === "enable" ? t("security.enable") : mode === "disable" ? t("security.disable") : t("lock.change")}
          </button>
        </div>
      </form>
    );
  return (
    <SwitchedPanel name="lock" title={t("lock.panel")} state={enabled ? t("lock.on") : t("lock.off")} enabled={enabled} text={t("lock.panelText")}>
      {body}
    </SwitchedPanel>
  );
}

interface TotpSetup {
  secret: string;
  qr: string;
}

function TotpPanel() {
  const { t } = useI18n();
  const state = useSignedIn();
  const update = useSignedInUpdate();
  const { run, busy, error, setError } = useAction();
  const account = (state.account ?? {}) as Record<string, unknown>;
  const enabled = account.totp_enabled === true;
  const [setup, setSetup] = useState<TotpSetup | null>(null);
  const [disabling, setDisabling] = useState(false);
  const [code, setCode] = useState("");
  const [backupCodes, setBackupCodes] = useState<string[] | null>(null);

  const cancel = () => {
    setSetup(null);
    setDisabling(false);
    setCode("");
    setError(null);
  };
  const begin = async () => {
    const reply = (await run(() => api.totpSetup())) as { secret?: unknown; qr_data_url?: unknown } | undefined;
    if (reply && typeof reply.secret === "string") setSetup({ secret: reply.secret, qr: String(reply.qr_data_url ?? "") });
  };
  const enable = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || code.trim().length < 6) return;
    const reply = await run(() => api.totpEnable(code));
    if (reply === undefined) return;
    setSetup(null);
    setCode("");
    setBackupCodes(Array.isArray(reply) ? reply.map(String) : []);
    update({ account: { ...account, totp_enabled: true } });
  };
  const disable = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || !code.trim()) return;
    const ok = await run(async () => {
      await api.totpDisable(code);
      return true;
    });
    if (!ok) return;
    cancel();
    update({ account: { ...account, totp_enabled: false } });
  };

  let body;
  if (backupCodes)
    body = (
      <div data-part="backup-codes">
        <h4>{t("security.backupCodes")}</h4>
        <p>{t("security.backupCodesText")}</p>
        <ul className="backup-codes">
          {backupCodes.map((c, i) => (
            <li key={i}>
              <code>{c}</code>
            </li>
          ))}
        </ul>
        <button type="button" className="button primary" onClick={() => setBackupCodes(null)}>
          {t("security.finish")}
        </button>
      </div>
    );
  else if (setup)
    body = (
      <form data-form="totp-enable" onSubmit={(e) => void enable(e)}>
        <img className="qr" src={setup.qr} width={180} height={180} alt="QR code" />
        <p>{t("security.scan")}</p>
        <p>
          {t("security.manualKey")} <code data-secret>{groupsOfFour(setup.secret)}</code>
        </p>
        <label className="field">
          <span>{t("auth.code")}</span>
          <input name="totp-code" inputMode="numeric" autoComplete="one-time-code" value={code} onChange={(e) => setCode(e.target.value)} />
        </label>
        <Failure message={error} />
        <div className="actions">
          <button type="button" className="button" onClick={cancel}>
            {t("security.cancel")}
          </button>
          <button type="submit" className="button primary" disabled={busy || code.trim().length < 6}>
            {t("security.enable")}
          </button>
        </div>
      </form>
    );
  else if (disabling)
    body = (
      <form data-form="totp-disable" onSubmit={(e) => void disable(e)}>
        <p>{t("security.disableText")}</p>
        <label className="field">
          <span>{t("auth.code")}</span>
          <input name="totp-code" inputMode="numeric" autoComplete="one-time-code" value={code} onChange={(e) => setCode(e.target.value)} />
        </label>
        <Failure message={error} />
        <div className="actions">
          <button type="button" className="button" onClick={cancel}>
            {t("security.cancel")}
          </button>
          <button type="submit" className="button danger" disabled={busy || !code.trim()}>
            {t("security.disable")}
          </button>
        </div>
      </form>
    );
  else
    body = (
      <>
        <Failure message={error} />
        {enabled ? (
          <button type="button" className="button" data-action="totp-disable" onClick={() => setDisabling(true)}>
            {t("security.disable")}
          </button>
        ) : (
          <button type="button" className="button primary" data-action="totp-enable" disabled={busy} onClick={() => void begin()}>
            {t("security.enable")}
          </button>
        )}
      </>
    );
  return (
    <SwitchedPanel name="totp" title={t("security.totp")} state={enabled ? t("security.totpOn") : t("security.totpOff")} enabled={enabled} text={t("security.totpText")}>
      {body}
    </SwitchedPanel>
  );
}

export function SecurityPage() {
  const { t } = useI18n();
  return (
    <div className="security-page" data-page="security">
      <header>
        <h2>{t("security.title")}</h2>
        <p>{t("security.subtitle")}</p>
      </header>
      <PhrasePanel />
      <LockPanel />
      <TotpPanel />
    </div>
  );
}

// A panel of a setting that is on or off: its title with the state's badge, its text, then the
// panel's body.
function SwitchedPanel({ name, title, state, enabled, text, children }: { name: string; title: string; state: string; enabled: boolean; text: string; children: ReactNode }) {
  return (
    <section className="panel" data-panel={name}>
      <h3>
        {title}{" "}
        <span className={enabled ? "badge on" : "badge"} data-badge>
          {state}
        </span>
      </h3>
      <p>{text}</p>
      {children}
    </section>
  );
}
