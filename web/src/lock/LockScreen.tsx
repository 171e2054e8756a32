// The lock screen: the code form, and the path that erases the device when the code is forgotten.
import { useState, type FormEvent } from "react";
import { api } from "../api";
import { useAuth } from "../auth";
import { InterfaceError } from "../bridge";
import { failureText } from "../action";
import { useI18n } from "../i18n";
import { Logo } from "../auth/Logo";
import { FormError } from "../auth/fields";

export function LockScreen() {
  const { t } = useI18n();
  const { status, reload } = useAuth();
  const waitSeconds = status.kind === "ready" ? Number(status.state.wait_seconds ?? 0) : 0;
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [forgot, setForgot] = useState(false);
  const [confirmed, setConfirmed] = useState(false);

  const open = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || !code) return;
    setBusy(true);
    setMessage(null);
    try {
      await api.lockOpen(code);
      setCode("");
      await reload();
      setBusy(false);
    } catch (error) {
      setCode("");
      setMessage(error instanceof InterfaceError && error.code === "lock_wrong" ? t("lock.wrong") : failureText(error));
      setBusy(false);
    }
  };

  const erase = async () => {
    if (busy || !confirmed) return;
    setBusy(true);
    setMessage(null);
    try {
      await api.lockForget();
      await reload();
      setBusy(false);
    } catch (error) {
      setMessage(failureText(error));
      setBusy(false);
    }
  };

  if (forgot)
    return (
      <main className="auth-screen" data-screen="lock">
        <div className="auth-card" data-form="forgot">
          <Logo />
          <h1>{t("lock.forgotTitle")}</h1>
          <p>{t("lock.forgotText")}</p>
          <label className="check">
            <input type="checkbox" name="forgot-confirm" checked={confirmed} onChange={(e) => setConfirmed(e.target.checked)} />
            {t("lock.forgotConfirm")}
          </label>
          <FormError message={message} />
          <button type="button" className="button danger" disabled={!confirmed || busy} onClick={() => void erase()}>
            {t("lock.forgotErase")}
          </button>
          <button
            type="button"
            className="link-button"
            onClick={() => {
              setForgot(false);
              setConfirmed(false);
              setMessage(null);
            }}
          >
            {t("auth.back")}
          </button>
        </div>
      </main>
    );

  const shown = message ?? (waitSeconds > 0 ? t("lock.wait") : null);
  return (
    <main className="auth-screen" data-screen="lock">
      <form className="auth-card" data-form="unlock" onSubmit={(e) => void open(e)}>
        <Logo />
        <h1>{t("lock.title")}</h1>
        <p>{t("lock.text")}</p>
        <label className="field">
          <span>{t("lock.code")}</span>
          <input type="password" name="lock-code" autoComplete="off" autoFocus maxLength={128} value={code} onChange={(e) => setCode(e.target.value)} />
        </label>
        {shown && (
          <p className="form-error" role="alert" data-message={message ? "failure" : "wait"}>
            {shown}
          </p>
        )}
        <button type="submit" className="button primary" disabled={busy || !code}>
          {busy ? t("lock.opening") : t("lock.open")}
        </button>
        <button type="button" className="link-button" onClick={() => setForgot(true)}>
          {t("lock.forgot")}
        </button>
      </form>
    </main>
  );
}
