// Linking: the screen of a signed-in device without message keys (its code, polled until an
// existing device approves it, or the recovery phrase), and the approval form of a device that is
// already set up.
import { useEffect, useState, type FormEvent } from "react";
import { api } from "../api";
import { failureText, useAction } from "../action";
import { useAuth, type AuthState } from "../auth";
import { useI18n } from "../i18n";
import { FormError, PhraseField } from "./fields";
import { Logo } from "./Logo";
import { POLL_EVERY_MS, linkCodeInput, linkCodeReady, oneAtATime, shownLinkCode } from "./rules";

interface LinkPoller {
  start: () => Promise<unknown>;
  poll: () => Promise<unknown>;
  code: (code: string) => void;
  approved: (state: AuthState) => void;
  failed: (message: string) => void;
  setTimeout?: (tick: () => void, ms: number) => unknown;
  clearTimeout?: (timer: unknown) => void;
}

// Starts the link, then polls 3,000 ms after the code and after each empty reply; a failure ends
// it. The returned function stops it and drops any late reply.
export function runLinkPolling(o: LinkPoller): () => void {
  let live = true;
  let timer: unknown = null;
  const later = o.setTimeout ?? ((tick, ms) => setTimeout(tick, ms));
  const cancel = o.clearTimeout ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
  const schedule = () => {
    timer = later(() => {
      timer = null;
      o.poll().then(
        (reply) => {
          if (!live) return;
          if (reply === null || reply === undefined) schedule();
          else o.approved(reply as AuthState);
        },
        (e: unknown) => live && o.failed(failureText(e)),
      );
    }, POLL_EVERY_MS);
  };
  o.start().then(
    (reply) => {
      if (!live) return;
      const code = (reply as { code?: unknown } | null)?.code;
      o.code(typeof code === "string" ? code : "");
      schedule();
    },
    (e: unknown) => live && o.failed(failureText(e)),
  );
  return () => {
    live = false;
    if (timer !== null) cancel(timer);
  };
}

function PhraseForm() {
  const { t } = useI18n();
  const { setState } = useAuth();
  const { run, busy, error } = useAction();
  const [phrase, setPhrase] = useState("");
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || !phrase.trim()) return;
    const state = await run(() => api.setupWithPhrase(phrase));
    if (state) setState(state as AuthState);
  };
  return (
    <form className="auth-form" data-form="link-phrase" onSubmit={(e) => void submit(e)}>
      <p>{t("link.noDeviceText")}</p>
      <PhraseField value={phrase} onChange={setPhrase} />
      <FormError message={error} />
      <button type="submit" className="button primary" disabled={busy || !phrase.trim()}>
        {t("link.usePhrase")}
      </button>
    </form>
  );
}

// The screen may be mounted again while its first start is on its way: it then shows that
// start's code rather than filing a second link.
const startLink = oneAtATime(() => api.linkStart());

export function DeviceLinkScreen() {
  const { t } = useI18n();
  const { setState, logout } = useAuth();
  const [code, setCode] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [withPhrase, setWithPhrase] = useState(false);

  useEffect(
    () =>
      runLinkPolling({
        start: startLink,
        poll: () => api.linkPoll(),
        code: setCode,
        approved: setState,
        failed: setMessage,
      }),
    [setState],
  );

  return (
    <main className="auth-screen" data-screen="link">
      <div className="auth-card">
        <Logo />
        <h1>{t("link.title")}</h1>
        <p>{t("link.text")}</p>
        <p className="link-code-label">{t("link.code")}</p>
        <p className="link-code" data-code>
          {shownLinkCode(code)}
        </p>
        <p className="link-waiting">{t("link.waiting")}</p>
        <FormError message={message} />
        {withPhrase ? (
          <PhraseForm />
        ) : (
          <button type="button" className="link-button" onClick={() => setWithPhrase(true)}>
            {t("link.noDevice")}
          </button>
        )}
        <button type="button" className="button" data-action="logout" onClick={() => void logout()}>
          {t("account.logout")}
        </button>
      </div>
    </main>
  );
}

export function LinkApproveForm({ onLinked }: { onLinked?: () => void }) {
  const { t } = useI18n();
  const { run, busy, error } = useAction();
  const [code, setCode] = useState("");
  const [approved, setApproved] = useState(false);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || !linkCodeReady(code)) return;
    setApproved(false);
    const done = await run(async () => {
      await api.linkApprove(code);
      return true;
    });
    if (done) {
      setCode("");
      setApproved(true);
      onLinked?.();
    }
  };
  return (
    <form className="panel" data-form="link-approve" onSubmit={(e) => void submit(e)}>
      <h3>{t("link.approveTitle")}</h3>
      <p>{t("link.approveText")}</p>
      <label className="field">
        <span>{t("link.code")}</span>
        <input
          name="link-code"
          placeholder="ABCD EFGH"
          maxLength={9}
          autoComplete="off"
          autoCorrect="off"
          spellCheck={false}
          value={code}
          onChange={(e) => setCode(linkCodeInput(e.target.value))}
        />
      </label>
      <FormError message={error} />
      {approved && !error && <p className="form-success">{t("link.approved")}</p>}
      <button type="submit" className="button primary" disabled={busy || !linkCodeReady(code)}>
        {t("link.approve")}
      </button>
    </form>
  );
}
