import { useEffect, useState } from "react";
import { invoke, toInterfaceError } from "./bridge";

type StartAnswers = { locale: unknown; appInfo: unknown; auth: unknown };
type State = { kind: "loading" } | { kind: "ready"; answers: StartAnswers } | { kind: "error"; code: string; message: string };

// What the interface asks on start: the system's languages, the service's application
// information and the session state. Later screens are built on these answers.
export function App() {
  const [state, setState] = useState<State>({ kind: "loading" });

  useEffect(() => {
    let live = true;
    Promise.all([invoke("system_locale"), invoke("app_info"), invoke("auth_state")])
      .then(([locale, appInfo, auth]) => {
        if (live) setState({ kind: "ready", answers: { locale, appInfo, auth } });
      })
      .catch((reason: unknown) => {
        const error = toInterfaceError(reason);
        if (live) setState({ kind: "error", code: error.code, message: error.message });
      });
    return () => {
      live = false;
    };
  }, []);

  if (state.kind === "loading")
    return (
      <div className="splash" role="status" aria-label="Chargement">
        <div className="splash-mark">Quorvelle</div>
      </div>
    );
  if (state.kind === "error")
    return (
      <main className="start">
        <h1>Quorvelle</h1>
        <p className="error" data-code={state.code}>
          {state.message}
        </p>
      </main>
    );
  const { locale, appInfo, auth } = state.answers;
  const status = typeof auth === "object" && auth !== null ? (auth as { status?: unknown }).status : undefined;
  return (
    <main className="start">
      <h1>Quorvelle</h1>
      <dl>
        <dt>Langues</dt>
        <dd id="locale">{JSON.stringify(locale)}</dd>
        <dt>Session</dt>
        <dd id="auth-status">{String(status)}</dd>
        <dt>Informations</dt>
        <dd id="app-info">{JSON.stringify(appInfo)}</dd>
      </dl>
    </main>
  );
}
