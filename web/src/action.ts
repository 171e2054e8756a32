// The action runner of every form: one action at a time, its failure's message kept for the form.
import { useCallback, useEffect, useRef, useState } from "react";
import { InterfaceError } from "./bridge";

export function failureText(error: unknown): string {
  if (error instanceof InterfaceError) return error.message;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const run = useCallback(async <T,>(action: () => Promise<T>): Promise<T | undefined> => {
    setBusy(true);
    setError(null);
    try {
      return await action();
    } catch (e) {
      if (live.current) setError(failureText(e));
      return undefined;
    } finally {
      if (live.current) setBusy(false);
    }
  }, []);
  return { run, busy, error, setError };
}
