// The page's one way to the native side: the shell (or the UI test host) puts
// `window.__QUORVELLE__` into the page before its scripts run. Every command goes through
// `invoke`, every event through `listen`.

import { currentLanguage, translateNative } from "./i18n";

export type Payload = unknown;

interface NativeBridge {
  invoke(command: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<unknown>;
  listen(event: string, handler: (event: { event: string; id: number; payload: Payload }) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __QUORVELLE__?: NativeBridge;
  }
}

// The interface's error: a native command error keeps its code, its (French) message shown in the
// interface language; "unavailable" marks a failure of the bridge itself (no bridge, an argument
// error, an unknown command); "unknown" a failure that is none of these (set by the callers).
export class InterfaceError extends Error {
  readonly code: string;
  constructor(code: string, message: string) {
    super(message);
    this.name = "InterfaceError";
    this.code = code;
  }
}

function native(): NativeBridge {
  const bridge = globalThis.window?.__QUORVELLE__;
  if (!bridge) throw new InterfaceError("unavailable", "pont natif absent");
  return bridge;
}

function isCommandError(value: unknown): value is { code: string; message: string } {
  return (
    typeof value === "object" &&
    value !== null &&
    typeof (value as { code?: unknown }).code === "string" &&
    typeof (value as { message?: unknown }).message === "string"
  );
}

export function toInterfaceError(reason: unknown): InterfaceError {
  if (reason instanceof InterfaceError) return reason;
  if (isCommandError(reason)) return new InterfaceError(reason.code, translateNative(reason.message, currentLanguage()));
  const text = reason instanceof Error ? reason.message : String(reason);
  return new InterfaceError("unavailable", text);
}

// Calls a command with its argument object, or the raw bytes of an upload with its x- headers.
export async function invoke<T = unknown>(
  command: string,
  args: Record<string, unknown> | ArrayBuffer | Uint8Array = {},
  headers?: Record<string, string>,
): Promise<T> {
  try {
    const bridge = native();
    const reply = headers ? bridge.invoke(command, args, { headers }) : bridge.invoke(command, args);
    return (await reply) as T;
  } catch (reason) {
    throw toInterfaceError(reason);
  }
}

// Registers a handler for a native event; resolves to the function that removes it. Handlers get
// the event's payload.
export async function listen(event: string, handler: (payload: Payload) => void): Promise<() => void> {
  try {
    return await native().listen(event, (e) => handler(e.payload));
  } catch (reason) {
    throw toInterfaceError(reason);
  }
}

// Base64url of a text's UTF-8 bytes, without padding (the "x-meta" header of uploads).
export function toBase64Url(text: string): string {
  let binary = "";
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}
