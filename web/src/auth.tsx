// The session as the interface knows it, and the gate that picks the top-level screen from it.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { api } from "./api";
import { InterfaceError } from "./bridge";
import { useI18n } from "./i18n";

export interface AuthState {
  status: "signed_out" | "signed_in" | "locked" | string;
  e2ee?: string;
  [field: string]: unknown;
}

export type AuthStatus =
  | { kind: "loading" }
  | { kind: "ready"; state: AuthState }
  | { kind: "error"; message: string; code: string };

export interface AuthValue {
  status: AuthStatus;
  setState: (state: AuthState) => void;
  reload: () => Promise<void>;
  logout: () => Promise<void>;
}

export function failureStatus(error: unknown): AuthStatus {
  if (error instanceof InterfaceError) return { kind: "error", message: error.message, code: error.code };
  return { kind: "error", message: error instanceof Error ? error.message : String(error), code: "unknown" };
}

const AuthContext = createContext<AuthValue | null>(null);

export function AuthProvider({ children }: { children: ReactNode }) {
  const [status, setStatus] = useState<AuthStatus>({ kind: "loading" });
  const live = useRef(true);
  const reload = useCallback(async () => {
    try {
      const state = (await api.authState()) as AuthState;
      if (live.current) setStatus({ kind: "ready", state });
    } catch (e) {
      if (live.current) setStatus(failureStatus(e));
    }
  }, []);
  const setState = useCallback((state: AuthState) => setStatus({ kind: "ready", state }), []);
  const logout = useCallback(async () => {
    try {
      await api.logout();
    } catch {
      // whatever its outcome, the session is asked again
    }
    await reload();
  }, [reload]);
  useEffect(() => {
    live.current = true;
    void reload();
    return () => {
      live.current = false;
    };
  }, [reload]);
  const value = useMemo(() => ({ status, setState, reload, logout }), [status, setState, reload, logout]);
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error("useAuth doit être utilisé dans <AuthProvider>");
  return value;
}

// Only inside the signed-in frame: the session's state.
export function useSignedIn(): AuthState {
  const value = useContext(AuthContext);
  if (!value || value.status.kind !== "ready" || value.status.state.status !== "signed_in")
    throw new Error("useSignedIn hors session");
  return value.status.state;
}

// The screens the gate shows besides its splashes. Each is its own Part's; the gate shows an empty
// region named after the screen until it is given.
export interface GateScreens {
  lock?: () => ReactNode;
  signIn?: () => ReactNode;
  link?: () => ReactNode;
  frame: () => ReactNode;
}

export function Splash({ children }: { children?: ReactNode }) {
  return (
    <div className="splash" role="status" data-screen="splash">
      <div className="splash-mark" aria-hidden="true">
        Quorvelle
      </div>
      {children}
    </div>
  );
}

export function ErrorSplash({ code, message, onRetry }: { code: string; message: string; onRetry: () => void }) {
  const { t } = useI18n();
  const text = code === "unavailable" ? t("auth.unavailable") : code === "network" ? t("auth.offline") : message;
  return (
    <Splash>
      <p className="splash-error" data-code={code}>
        {text}
      </p>
      {code !== "unavailable" && (
        <button type="button" className="button" onClick={onRetry}>
          {t("common.retry")}
        </button>
      )}
    </Splash>
  );
}

export type GateScreen = "loading" | "error" | "lock" | "sign-in" | "link" | "frame";

export function gateScreen(status: AuthStatus): GateScreen {
  if (status.kind === "loading") return "loading";
  if (status.kind === "error") return "error";
  if (status.state.status === "locked") return "lock";
  if (status.state.status === "signed_out") return "sign-in";
  if (status.state.e2ee === "needs_link") return "link";
  return "frame";
}

export function AuthGate({ screens }: { screens: GateScreens }) {
  const { t } = useI18n();
  const { status, reload } = useAuth();
  const screen = gateScreen(status);
  switch (screen) {
    case "loading":
      return (
        <Splash>
          <p>{t("auth.loading")}</p>
        </Splash>
      );
    case "error":
      return status.kind === "error" ? <ErrorSplash code={status.code} message={status.message} onRetry={() => void reload()} /> : null;
    case "lock":
      return screens.lock ? <>{screens.lock()}</> : <main data-screen="lock" />;
    case "sign-in":
      return screens.signIn ? <>{screens.signIn()}</> : <main data-screen="sign-in" />;
    case "link":
      return screens.link ? <>{screens.link()}</> : <main data-screen="link" />;
    case "frame":
      return <>{screens.frame()}</>;
  }
}
