// Changing the signed-in state in place: members merged into it (such as {needs_backup: false} or
// a new account record).
import { useCallback } from "react";
import { useAuth, type AuthState } from "../auth";

export function useSignedInUpdate(): (changes: Partial<AuthState>) => void {
  const { status, setState } = useAuth();
  return useCallback(
    (changes: Partial<AuthState>) => {
      if (status.kind === "ready" && status.state.status === "signed_in") setState({ ...status.state, ...changes } as AuthState);
    },
    [status, setState],
  );
}
