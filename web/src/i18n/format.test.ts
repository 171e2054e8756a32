import { describe, expect, it } from "vitest";
import { formatBytes, formatDate, formatDay, formatNumber, formatTime } from "./index";

// Intl may write a narrow or a plain no-break space; compare on plain spaces.
const plain = (s: string) => s.replace(/[\u00a0\u202f]/g, " ");

describe("formatBytes", () => {
  it.each([
    ["fr", 0, "0 o"],
    ["fr", 1023, "1 023 o"],
    ["fr", 1024, "1 Ko"],
    ["fr", 1536, "1,5 Ko"],
    ["fr", 104_857_600, "100 Mo"],
    ["fr", 5 * 1024 ** 4, "5 120 Go"],
    ["en", 1536, "1.5 KB"],
    ["en", 1023, "1,023 B"],
    ["de", 3 * 1024 ** 3, "3 GB"],
    ["nl", 1_500_000, "1,4 MB"],
  ] as const)("%s %d → %s", (lang, bytes, expected) => {
    expect(plain(formatBytes(lang, bytes))).toBe(expected);
  });
});

describe("dates and times", () => {
  const afternoon = new Date(2024, 0, 15, 15, 5);

  it("writes message times with two-digit hour and minute by the clock preference", () => {
    expect(formatTime("en", afternoon, "h24")).toBe("15:05");
    expect(plain(formatTime("en", afternoon, "h12"))).toBe("03:05 PM");
    expect(formatTime("fr", afternoon, "auto")).toBe("15:05");
    expect(plain(formatTime("en", afternoon, "auto"))).toBe("03:05 PM");
    expect(formatTime("de", new Date(2024, 0, 15, 9, 7), "h24")).toBe("09:07");
  });

  it("labels usage days in UTC with numeric day and short month", () => {
    const day = 19_800 * 86_400_000; // 2024-03-18 at 00:00 UTC
    expect(formatDay("en", day)).toBe("Mar 18");
    expect(formatDay("fr", day)).toBe("18 mars");
  });

  it("writes list dates from Unix seconds and numbers for the language", () => {
    const seconds = afternoon.getTime() / 1000;
    expect(plain(formatDate("en", seconds))).toMatch(/^Jan 15, 2024, 3:05\sPM$/);
    expect(plain(formatNumber("fr", 1234567.5))).toBe("1 234 567,5");
    expect(formatNumber("en", 1234567.5)).toBe("1,234,567.5");
  });
});
