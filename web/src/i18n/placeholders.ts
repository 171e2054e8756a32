// "{name}" placeholders: a word of letters, digits or "_" between braces.
export const PLACEHOLDER = /\{(\w+)\}/g;

// Puts each given value into its "{name}" as text; placeholders without a value stay as written.
export function fillPlaceholders(text: string, values: Readonly<Record<string, string | number>>): string {
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}
