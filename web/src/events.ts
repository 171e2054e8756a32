// Subscribing to a native event for as long as a component lives.
import { useEffect, useRef } from "react";
import { listen } from "./bridge";

export function useEvent(event: string, handler: (payload: unknown) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let unsubscribe: (() => void) | null = null;
    let live = true;
    listen(event, (payload) => {
      if (live) latest.current(payload);
    }).then(
      (off) => {
        if (live) unsubscribe = off;
        else ignoreFailure(off);
      },
      () => {},
    );
    return () => {
      live = false;
      if (unsubscribe) ignoreFailure(unsubscribe);
    };
  }, [event]);
}

function ignoreFailure(off: () => void) {
  try {
    off();
  } catch {
    // the subscription is gone either way
  }
}

// Runs `tick` every `ms` while the component lives.
export function useInterval(tick: () => void, ms: number) {
  const latest = useRef(tick);
  latest.current = tick;
  useEffect(() => {
    const timer = setInterval(() => latest.current(), ms);
    return () => clearInterval(timer);
  }, [ms]);
}
