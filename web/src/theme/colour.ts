// Colours are six-digit hex texts ("#" optional on input, any case); every result is written as
// lower-case six-digit hex with a leading "#".

type Rgb = readonly [number, number, number];

export function parseColour(text: string): Rgb {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(text.trim());
  if (!m) throw new Error(`couleur invalide : ${text}`);
  const n = Number.parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function isValidColour(text: unknown): text is string {
  return typeof text === "string" && /^#?[0-9a-fA-F]{6}$/.test(text.trim());
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

function toHex([r, g, b]: Rgb): string {
  return "#" + [r, g, b].map((c) => c.toString(16).padStart(2, "0")).join("");
}

export function normalise(text: string): string {
  return toHex(parseColour(text));
}

export function mix(x: string, y: string, t: number): string {
  const a = parseColour(x);
  const b = parseColour(y);
  const k = clamp(t, 0, 1);
  return toHex([0, 1, 2].map((i) => Math.round(clamp(a[i] + (b[i] - a[i]) * k, 0, 255))) as unknown as Rgb);
}

export function alpha(x: string, t: number): string {
  const [r, g, b] = parseColour(x);
  return `rgba(${r}, ${g}, ${b}, ${clamp(t, 0, 1)})`;
}

const linear = (c: number) => {
  const s = c / 255;
  return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
};

export function luminance(x: string): number {
  const [r, g, b] = parseColour(x);
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

export function contrast(x: string, y: string): number {
  const a = luminance(x);
  const b = luminance(y);
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}
