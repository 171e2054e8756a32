import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { useTheme } from "../theme";
import { Avatar } from "./Avatar";
import { GRADIENTS, initial, tone } from "./tone";

// h = h × 31 + first code unit of each character, mod 2^32, then mod 8; worked out by hand:
describe("the tone of a default picture", () => {
  it.each([
    ["", 0], // nothing to hash
    ["a", 1], // 97
    ["Zoé", 4], // (90 × 31 + 111) × 31 + 233 = 90164
    // U+1F600 counts once, by its high surrogate 0xD83D: 55357 × 31 + 97 = 1716164. Counting both
    // code units would give 6.
    ["😀a", 4],
    // 𝒜 (U+1D49C, high surrogate 0xD835) then "lice": 3874645076 after wrapping past 2^32
    ["𝒜lice", 4],
    // long enough to wrap several times: 1417558018
    ["Alexandre Dupont-Lefebvre", 2],
  ])("%j → %i", (name, expected) => {
    expect(tone(name)).toBe(expected);
  });

  it("is the same for the same name, every time", () => {
    const name = "Ève-Marie 🌸 Durand";
    const first = tone(name);
    for (let i = 0; i < 5; i++) expect(tone(String(name))).toBe(first);
  });
});

describe("the initial", () => {
  it.each([
    ["élodie", "É"],
    ["sam", "S"],
    ["😀 Sam", "😀"],
    ["𝒜lice", "𝒜"],
    ["𐐨ucy", "𐐀"], // Deseret small long I (U+10428) upper-cases to U+10400
    ["", ""],
  ])("of %j is %j", (name, expected) => {
    expect(initial(name)).toBe(expected);
    expect(initial(name)).not.toMatch(/^[\uD800-\uDFFF]$/);
  });
});

describe("the default picture", () => {
  it("shows the initial on the tone's gradient", () => {
    const html = renderToStaticMarkup(<Avatar name="Zoé" />);
    expect(html).toContain(`linear-gradient(180deg, ${GRADIENTS[4][0]}, ${GRADIENTS[4][1]})`);
    expect(html).toContain(">Z</span>");
  });

  it("shows a group's icon, 16 px and 32 px at the largest size, toned by its identifier", () => {
    const small = renderToStaticMarkup(<Avatar name="Les amis" groupId="a" size="md" />);
    expect(small).toContain("#f0a04b"); // tone("a") = 1
    expect(small).toMatch(/<svg[^>]*width="16"/);
    expect(small).not.toContain(">L<");
    expect(renderToStaticMarkup(<Avatar name="Les amis" groupId="a" size="xl" />)).toMatch(/<svg[^>]*width="32"/);
  });

  it("shows the image when there is one", () => {
    expect(renderToStaticMarkup(<Avatar name="Zoé" image="blob:x" />)).toMatch(/<img[^>]*src="blob:x"/);
  });
});

describe("useTheme", () => {
  it("fails outside its provider", () => {
    function Uses() {
      useTheme();
      return null;
    }
    expect(() => renderToStaticMarkup(<Uses />)).toThrow(new Error("useTheme doit être utilisé dans <ThemeProvider>"));
  });
});
