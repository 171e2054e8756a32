import { useEffect, useState } from "react";
import { invoke, toInterfaceError } from "./bridge";

// One start question's outcome: the command's reply, or the error it failed with.
type Answer = { ok: true; value: unknown } | { ok: false; code: string; message: string };
type StartAnswers = { locale: Answer; appInfo: Answer; auth: Answer };

async function ask(command: string): Promise<Answer> {
  try {
    return { ok: true, value: await invoke(command) };
  } catch (reason) {
    const error = toInterfaceError(reason);
    return { ok: false, code: error.code, message: error.message };
  }
}

// Replies and failures are shown as text, never as markup.
export function Shown({ id, answer, pick }: { id: string; answer: Answer; pick?: (value: unknown) => unknown }) {
  if (!answer.ok)
    return (
      <dd id={id} className="error" data-code={answer.code}>
        {answer.message}
      </dd>
    );
  const value = pick ? pick(answer.value) : answer.value;
  return <dd id={id}>{typeof value === "string" ? value : (JSON.stringify(value) ?? String(value))}</dd>;
}

function statusOf(auth: unknown): unknown {
  return typeof auth === "object" && auth !== null ? (auth as { status?: unknown }).status : undefined;
}

// What the interface asks on start: the system's languages, the service's application
// information and the session state. Each question is answered on its own: a service that
// cannot be reached fails the application information, not the rest. Later screens are built on
// these answers.
export function App() {
  const [answers, setAnswers] = useState<StartAnswers | null>(null);

  useEffect(() => {
    let live = true;
    Promise.all([ask("system_locale"), ask("app_info"), ask("auth_state")]).then(([locale, appInfo, auth]) => {
      if (live) setAnswers({ locale, appInfo, auth });
    });
    return () => {
      live = false;
    };
  }, []);

  if (!answers)
    return (
      <div className="splash" role="status" aria-label="Chargement">
        <div className="splash-mark">Quorvelle</div>
      </div>
    );
  return (
    <main className="start" data-state="ready">
      <h1>Quorvelle</h1>
      <dl>
        <dt>Langues</dt>
        <Shown id="locale" answer={answers.locale} />
        <dt>Session</dt>
        <Shown id="auth-status" answer={answers.auth} pick={statusOf} />
        <dt>Informations</dt>
        <Shown id="app-info" answer={answers.appInfo} />
      </dl>
    </main>
  );
}
