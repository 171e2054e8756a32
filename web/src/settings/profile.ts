// The profile form's rules: its fields from the account, the limits as typed, what differs.

export const PROFILE_EFFECTS = ["", "keys", "stars", "hearts", "snow", "bubbles", "sparks", "leaves", "waves"] as const;
export const PROFILE_COLOURS = [
  "#2f7bff", "#00b4d8", "#22c98a", "#a3e635", "#ffc53d", "#ff6a3d", "#ff4d8d", "#9b6bff", "#8b7cf6", "#e5484d", "#c08457", "#8e9097",
] as const;

export const LIMITS = { username: 32, display_name: 48, status_text: 80, bio: 600, link: 200 } as const;

export interface ProfileForm {
  username: string;
  display_name: string;
  bio: string;
  status_text: string;
  color: string;
  link: string;
  emoji: string;
  effect: string;
}

export const PROFILE_FIELDS: readonly (keyof ProfileForm)[] = [
  "username", "display_name", "bio", "status_text", "color", "link", "emoji", "effect",
];

export function profileForm(account: Record<string, unknown> | null | undefined): ProfileForm {
  const a = account ?? {};
  const text = (key: keyof ProfileForm) => (typeof a[key] === "string" ? (a[key] as string) : "");
  return Object.fromEntries(PROFILE_FIELDS.map((k) => [k, text(k)])) as unknown as ProfileForm;
}

export function codePoints(text: string): number {
  return [...text].length;
}

// A text cut to a number of code points (never half of a surrogate pair).
export function cutCodePoints(text: string, max: number): string {
  const points = [...text];
  return points.length > max ? points.slice(0, max).join("") : text;
}

// What a field holds once typed: the username lower-cased, every field within its limit.
export function typed(field: keyof ProfileForm, value: string): string {
  if (field === "username") return cutCodePoints(value.toLowerCase(), LIMITS.username);
  const limit = (LIMITS as Record<string, number>)[field];
  return limit ? cutCodePoints(value, limit) : value;
}

export function profileChanged(form: ProfileForm, account: Record<string, unknown> | null | undefined): boolean {
  const base = profileForm(account);
  return PROFILE_FIELDS.some((k) => form[k] !== base[k]);
}

// The update sent on saving: every field, the link trimmed.
export function profileUpdate(form: ProfileForm): ProfileForm {
  return { ...form, link: form.link.trim() };
}

// The danger zone's button: the confirmation, trimmed and lower-cased, is the username.
export function deleteConfirmed(confirmation: string, username: string): boolean {
  return username !== "" && confirmation.trim().toLowerCase() === username.toLowerCase();
}

export function spacedAccountId(id: string): string {
  return (id.match(/.{1,4}/g) ?? []).join(" ");
}
