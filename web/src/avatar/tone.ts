// Default pictures: a tone from the name and its gradient, and the initial shown on it.

// h = (h × 31 + the character's first UTF-16 code unit) mod 2^32 for each character of the name,
// taken modulo 8. Characters are whole code points, so one beyond U+FFFF counts once, by its high
// surrogate; every device must give a person the same tone.
export function tone(name: string): number {
  let h = 0;
  for (const ch of name) h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  return h % 8;
}

export const GRADIENTS: ReadonlyArray<readonly [string, string]> = [
  ["#f0696d", "#c7363c"],
  ["#f0a04b", "#c96a1b"],
  ["#a082f5", "#6b49d1"],
  ["#58bd7d", "#24844b"],
  ["#4bb7d4", "#1b7f9e"],
  ["#5a9af5", "#2763c9"],
  ["#ee76aa", "#bf3a75"],
  ["#8b98ad", "#57647a"],
];

export function gradient(t: number): string {
  const [from, to] = GRADIENTS[t & 7];
  return `linear-gradient(180deg, ${from}, ${to})`;
}

// The name's first character as a whole code point, upper-cased; empty for an empty name.
export function initial(name: string): string {
  const first = name.codePointAt(0);
  return first === undefined ? "" : String.fromCodePoint(first).toUpperCase();
}
