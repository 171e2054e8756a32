// The sign-in card: three tabs (sign-in with its TOTP step, registration, recovery), each a
// fresh form when the tab changes.
import { useState, type FormEvent } from "react";
import { api } from "../api";
import { useAction } from "../action";
import { useAppInfo } from "../appInfo";
import { useAuth, type AuthState } from "../auth";
import { useI18n } from "../i18n";
import { FormError, PhraseField } from "./fields";
import { Logo } from "./Logo";
import "./screens.css";
import { passwordTooShort, usernameInput } from "./rules";

type Tab = "login" | "signup" | "recover";
const TABS: ReadonlyArray<{ id: Tab; key: string }> = [
  { id: "login", key: "auth.tabLogin" },
  { id: "signup", key: "auth.tabSignup" },
  { id: "recover", key: "auth.tabRecover" },
];

function LoginForm() {
  const { t } = useI18n();
  const { setState } = useAuth();
  const { run, busy, error, setError } = useAction();
  const [identifier, setIdentifier] = useState("");
  const [password, setPassword] = useState("");
  const [challenge, setChallenge] = useState<string | null>(null);
  const [code, setCode] = useState("");

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || !identifier || !password) return;
    const reply = await run(() => api.login(identifier, password));
    if (!reply) return;
    if (reply.kind === "done") setState(reply.state as AuthState);
    else {
      setCode("");
      setChallenge(reply.challengeId);
    }
  };
  const verify = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || challenge === null || !code.trim()) return;
    const state = await run(() => api.loginTotp(challenge, code));
    if (state) setState(state as AuthState);
  };

  return (
    <>
      <form className="auth-form" data-form="login" hidden={challenge !== null} onSubmit={(e) => void submit(e)}>
        <label className="field">
          <span>{t("auth.identifier")}</span>
          <input name="identifier" autoFocus autoComplete="username" value={identifier} onChange={(e) => setIdentifier(e.target.value)} />
        </label>
        <label className="field">
          <span>{t("auth.password")}</span>
          <input name="password" type="password" autoComplete="current-password" value={password} onChange={(e) => setPassword(e.target.value)} />
        </label>
        {challenge === null && <FormError message={error} />}
        <button type="submit" className="button primary" disabled={busy || !identifier || !password}>
          {busy ? t("auth.working") : t("auth.submitLogin")}
        </button>
      </form>
      {challenge !== null && (
        <form className="auth-form" data-form="totp" onSubmit={(e) => void verify(e)}>
          <h2>{t("auth.totpTitle")}</h2>
          <p>{t("auth.totpText")}</p>
          <label className="field">
            <span>{t("auth.code")}</span>
            <input name="totp" inputMode="numeric" autoComplete="one-time-code" autoFocus value={code} onChange={(e) => setCode(e.target.value)} />
          </label>
          <FormError message={error} />
          <button type="submit" className="button primary" disabled={busy || !code.trim()}>
            {busy ? t("auth.working") : t("auth.verify")}
          </button>
          <button
            type="button"
            className="link-button"
            onClick={() => {
              setChallenge(null);
              setCode("");
              setError(null);
            }}
          >
            {t("auth.back")}
          </button>
        </form>
      )}
    </>
  );
}

function SignupForm() {
  const { t } = useI18n();
  const { setState } = useAuth();
  const { settings } = useAppInfo();
  const { run, busy, error } = useAction();
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  if (!settings.registrations_open)
    return (
      <p className="auth-closed" data-form="closed">
        {t("auth.closed")}
      </p>
    );
  const tooShort = passwordTooShort(password);
  const ready = username.trim() !== "" && !tooShort && confirm === password;
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || !ready) return;
    const state = await run(() => api.register(username, password));
    if (state) setState(state as AuthState);
  };
  return (
    <form className="auth-form" data-form="signup" onSubmit={(e) => void submit(e)}>
      <label className="field">
        <span>{t("auth.username")}</span>
        <input
          name="username"
          autoFocus
          autoComplete="username"
          autoCapitalize="none"
          spellCheck={false}
          maxLength={32}
          value={username}
          onChange={(e) => setUsername(usernameInput(e.target.value))}
        />
        <small className="hint">{t("auth.usernameHint")}</small>
      </label>
      <label className="field">
        <span>{t("auth.password")}</span>
        <input name="password" type="password" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} />
        <small className="hint">{t("auth.passwordHint")}</small>
        {password !== "" && tooShort && (
          <small className="field-error" data-rule="too-short">
            {t("auth.passwordTooShort")}
          </small>
        )}
      </label>
      <label className="field">
        <span>{t("auth.passwordConfirm")}</span>
        <input name="confirm" type="password" autoComplete="new-password" value={confirm} onChange={(e) => setConfirm(e.target.value)} />
        {confirm !== "" && confirm !== password && (
          <small className="field-error" data-rule="mismatch">
            {t("auth.passwordMismatch")}
          </small>
        )}
      </label>
      <FormError message={error} />
      <p className="note">{t("auth.noEmail")}</p>
      <button type="submit" className="button primary" disabled={busy || !ready}>
        {busy ? t("auth.working") : t("auth.submitSignup")}
      </button>
    </form>
  );
}

function RecoverForm() {
  const { t } = useI18n();
  const { setState } = useAuth();
  const { run, busy, error } = useAction();
  const [identifier, setIdentifier] = useState("");
  const [phrase, setPhrase] = useState("");
  const [password, setPassword] = useState("");
  const tooShort = passwordTooShort(password);
  const ready = identifier !== "" && phrase !== "" && password !== "" && !tooShort;
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || !ready) return;
    const state = await run(() => api.recover(identifier, phrase, password));
    if (state) setState(state as AuthState);
  };
  return (
    <form className="auth-form" data-form="recover" onSubmit={(e) => void submit(e)}>
      <p>{t("auth.recoverText")}</p>
      <label className="field">
        <span>{t("auth.identifier")}</span>
        <input name="identifier" autoFocus autoComplete="username" value={identifier} onChange={(e) => setIdentifier(e.target.value)} />
      </label>
      <PhraseField value={phrase} onChange={setPhrase} />
      <label className="field">
        <span>{t("auth.newPassword")}</span>
        <input name="password" type="password" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} />
        {password !== "" && tooShort && (
          <small className="field-error" data-rule="too-short">
            {t("auth.passwordTooShort")}
          </small>
        )}
      </label>
      <FormError message={error} />
      <button type="submit" className="button primary" disabled={busy || !ready}>
        {busy ? t("auth.working") : t("auth.submitRecover")}
      </button>
    </form>
  );
}

export function SignInCard() {
  const { t } = useI18n();
  const { status } = useAuth();
  const [tab, setTab] = useState<Tab>("login");
  const volatile = status.kind === "ready" && status.state.volatile_storage === true;
  return (
    <main className="auth-screen" data-screen="sign-in">
      <div className="auth-card">
        <Logo wordMark />
        <p className="auth-tagline">{t("auth.tagline")}</p>
        <div className="auth-tabs" role="tablist">
          {TABS.map((item) => (
            <button
              type="button"
              role="tab"
              key={item.id}
              data-tab={item.id}
              aria-selected={tab === item.id}
              onClick={() => setTab(item.id)}
            >
              {t(item.key)}
            </button>
          ))}
        </div>
        {tab === "login" ? <LoginForm key="login" /> : tab === "signup" ? <SignupForm key="signup" /> : <RecoverForm key="recover" />}
        {volatile && (
          <p className="note warning" data-note="volatile">
            {t("auth.volatile")}
          </p>
        )}
      </div>
    </main>
  );
}
