// The call context of the signed-in session (`CallProvider`/`useCall`) over its controller.
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { api } from "../api";
import { useEvent } from "../events";
import { useI18n } from "../i18n";
import type { CallControl } from "../lock/LockProvider";
import { CallController, type CallState, type CallTexts } from "./controller";
import { loadRoomModule, type CallRoom } from "./room";

export interface CallValue {
  call: CallState;
  room: CallRoom | null;
  participants: Record<string, string>;
  version: number;
  notice: string | null;
  start: (conversation: string, video: boolean) => void;
  accept: (video: boolean) => void;
  decline: () => void;
  hangup: () => void;
  dismissNotice: () => void;
  // For the lock: whether a call holds the user, and hanging it up.
  control: CallControl;
}

const CallContext = createContext<CallValue | null>(null);

export function CallProvider({ children }: { children: ReactNode }) {
  const { t } = useI18n();
  const [texts] = useState(() => ({ current: null as unknown as () => CallTexts }));
  texts.current = () => ({
    unsupported: t("call.unsupported"),
    failed: t("call.failed"),
    noAnswer: t("call.noAnswer"),
    declined: t("call.declined"),
    ended: t("call.ended"),
    answeredElsewhere: t("call.answeredElsewhere"),
  });
  const [controller] = useState(
    () =>
      new CallController({
        commands: api,
        loadRoom: loadRoomModule,
        timers: { now: () => Date.now(), setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (h) => clearTimeout(h as number) },
        texts: () => texts.current(),
      }),
  );
  const serial = useSyncExternalStore(
    (listener) => controller.subscribe(listener),
    () => controller.serial,
  );
  useEffect(() => () => controller.reset(), [controller]);
  useEvent("call", (payload) => controller.onEvent(payload));

  const c = controller;
  const value = useMemo<CallValue>(
    () => ({
      call: c.state,
      room: c.room,
      participants: c.participants,
      version: c.version,
      notice: c.notice,
      start: (conversation, video) => void c.start(conversation, video),
      accept: (video) => void c.accept(video),
      decline: () => c.decline(),
      hangup: () => void c.hangup(),
      dismissNotice: () => c.dismissNotice(),
      control: { active: () => c.inCall(), hangUp: () => c.hangup() },
    }),
    // `serial` changes with every change of the controller's fields.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [c, serial],
  );
  return <CallContext.Provider value={value}>{children}</CallContext.Provider>;
}

export function useCall(): CallValue {
  const value = useContext(CallContext);
  if (!value) throw new Error("useCall doit être utilisé dans <CallProvider>");
  return value;
}

// The call buttons' context where there may be none (the header outside a session's frame).
export function useOptionalCall(): CallValue | null {
  return useContext(CallContext);
}
