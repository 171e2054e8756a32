import { describe, expect, it } from "vitest";
import { drawQuizPositions } from "./quiz";

const source = (values: number[]) => {
  let i = 0;
  return () => values[i++];
};

describe("the backup check's positions", () => {
  it.each([
    // 32-bit values modulo 24; a repeat is skipped
    [[23, 5, 5 + 24, 0xffffffff], [5, 15, 23]],
    [[0, 24, 48, 1, 2], [0, 1, 2]],
    // 100, 4 and 76 are all 4; 31 is 7 again
    [[100, 4, 76, 7, 31, 9], [4, 7, 9]],
  ])("draws %j as %j", (values, expected) => {
    expect(drawQuizPositions(source(values))).toEqual(expected);
  });

  it("gives three distinct positions in ascending order from the platform's source", () => {
    for (let n = 0; n < 200; n++) {
      const p = drawQuizPositions();
      expect(p).toHaveLength(3);
      expect(new Set(p).size).toBe(3);
      expect([...p].sort((a, b) => a - b)).toEqual(p);
      for (const i of p) expect(i >= 0 && i < 24).toBe(true);
    }
  });
});
