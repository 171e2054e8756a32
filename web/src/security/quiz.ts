// The backup check: three distinct word positions of the 24, drawn from 32-bit random values
// taken modulo 24 until three distinct ones are found, in ascending order.

export const PHRASE_WORDS = 24;
export const QUIZ_WORDS = 3;

export type Random32 = () => number;

export const cryptoRandom32: Random32 = () => crypto.getRandomValues(new Uint32Array(1))[0];

export function drawQuizPositions(random: Random32 = cryptoRandom32): number[] {
  const picked = new Set<number>();
  while (picked.size < QUIZ_WORDS) picked.add((random() >>> 0) % PHRASE_WORDS);
  return [...picked].sort((a, b) => a - b);
}
