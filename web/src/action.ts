// The action runner of every form: one action at a time, its failure's message kept for the form.
import { useCallback, useEffect, useRef, useState } from "react";
import { InterfaceError } from "./bridge";

export function failureText(error: unknown): string {
  if (error instanceof InterfaceError) return error.message;
  if (error instanceof Error) return error.message;
  return String(error);
}

// Busy while the action runs; its failure's message kept, and nothing returned, when it fails.
export async function runAction<T>(
  action: () => Promise<T>,
  setBusy: (busy: boolean) => void,
  setError: (error: string | null) => void,
): Promise<T | undefined> {
  setBusy(true);
  setError(null);
  try {
    return await action();
  } catch (e) {
    setError(failureText(e));
    return undefined;
  } finally {
    setBusy(false);
  }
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
  // A form torn down meanwhile drops the outcome.
  const run = useCallback(
    <T,>(action: () => Promise<T>) =>
      runAction(
        action,
        (b) => live.current && setBusy(b),
        (e) => live.current && setError(e),
      ),
    [],
  );
  return { run, busy, error, setError };
}
