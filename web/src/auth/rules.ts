// The form rules of the sign-in screens that the interface checks itself (the core checks the
// full rules and its message is shown).

export const MIN_PASSWORD_CODE_POINTS = 10;
export const MAX_USERNAME_LENGTH = 32;
export const LINK_CODE_LENGTH = 8;
export const LINK_CODE_INPUT_LENGTH = 9;
export const POLL_EVERY_MS = 3_000;

// Length in Unicode code points (an emoji outside the basic plane counts once).
export function codePoints(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

export function passwordTooShort(password: string): boolean {
  return codePoints(password) < MIN_PASSWORD_CODE_POINTS;
}

// The username field: lower-cased as typed, at most 32 characters.
export function usernameInput(typed: string): string {
  return typed.toLowerCase().slice(0, MAX_USERNAME_LENGTH);
}

// The code shown on the new device: its first four characters, a space, the rest.
export function shownLinkCode(code: string | null): string {
  if (!code) return "…";
  return `${code.slice(0, 4)} ${code.slice(4)}`;
}

// The approval field: upper-cased as typed, at most 9 characters.
export function linkCodeInput(typed: string): string {
  return typed.toUpperCase().slice(0, LINK_CODE_INPUT_LENGTH);
}

export function linkCodeReady(code: string): boolean {
  return code.replace(/\s/g, "").length === LINK_CODE_LENGTH;
}

// A TOTP secret in groups of four characters.
export function groupsOfFour(secret: string): string {
  return (secret.match(/.{1,4}/g) ?? []).join(" ");
}

// A call that is never made twice at once: while one is on its way, calling again gives that
// call's answer. Starting a device link twice at once would race on the service, which keeps
// only the account's last link, against the device, which keeps the key of the last answer.
export function oneAtATime<T>(call: () => Promise<T>): () => Promise<T> {
  let running: Promise<T> | null = null;
  return () => {
    if (running) return running;
    const current = call();
    running = current;
    const clear = () => {
      if (running === current) running = null;
    };
    current.then(clear, clear);
    return current;
  };
}
