import { describe, expect, it } from "vitest";
import { PREFERENCES_KEY, defaultPreferences, loadPreferences, savePreferences, withDismissed } from "./preferences";

function storageWith(text: string | null) {
  const written: string[] = [];
  return {
    written,
    getItem: (key: string) => (key === PREFERENCES_KEY ? text : null),
    setItem: (_key: string, value: string) => void written.push(value),
  };
}

const load = (record: unknown) => loadPreferences(storageWith(typeof record === "string" ? record : JSON.stringify(record)));

describe("loading the preferences", () => {
  it.each([
    ["nothing stored", null],
    ["an empty text", ""],
    ["a text that is not JSON", "{language: 'en'"],
    ["a value that is not an object", "[1,2]"],
    ["groups that are not objects", JSON.stringify({ appearance: 3, privacy: "x", notifications: null, updates: [], language: 5, dismissed: "a" })],
  ])("%s gives every default", (_name, text) => {
    expect(loadPreferences(storageWith(text))).toEqual(defaultPreferences());
  });

  it("takes the defaults when the storage refuses access or reading", () => {
    expect(loadPreferences(null)).toEqual(defaultPreferences());
    const refusing = { getItem: () => { throw new DOMException("denied", "SecurityError"); }, setItem: () => {} };
    expect(loadPreferences(refusing)).toEqual(defaultPreferences());
  });

  it.each([
    [{ privacy: { defaultTimer: 7200 } }, (p: ReturnType<typeof load>) => p.privacy.defaultTimer, null],
    [{ privacy: { defaultTimer: 86400 } }, (p: ReturnType<typeof load>) => p.privacy.defaultTimer, 86400],
    [{ privacy: { readReceipts: "false" } }, (p: ReturnType<typeof load>) => p.privacy.readReceipts, true],
    [{ privacy: { readReceipts: false } }, (p: ReturnType<typeof load>) => p.privacy.readReceipts, false],
    [{ appearance: { accent: "#A1B2C3" } }, (p: ReturnType<typeof load>) => p.appearance.accent, "#A1B2C3"],
    [{ appearance: { accent: "A1B2C3" } }, (p: ReturnType<typeof load>) => p.appearance.accent, "A1B2C3"],
    [{ appearance: { accent: " #a1b2c3 " } }, (p: ReturnType<typeof load>) => p.appearance.accent, " #a1b2c3 "],
    [{ appearance: { accent: "#A1B2" } }, (p: ReturnType<typeof load>) => p.appearance.accent, null],
    [{ appearance: { customBackground: "red" } }, (p: ReturnType<typeof load>) => p.appearance.customBackground, "#101624"],
    [{ appearance: { textScale: 1.15 } }, (p: ReturnType<typeof load>) => p.appearance.textScale, 1],
    [{ appearance: { textScale: 1.2, theme: "sakura", previewLines: 3 } }, (p: ReturnType<typeof load>) => [p.appearance.textScale, p.appearance.theme, p.appearance.previewLines], [1.2, "sakura", 1]],
    [{ appearance: { reduceMotion: 1, enterSends: 0, bigEmoji: false } }, (p: ReturnType<typeof load>) => [p.appearance.reduceMotion, p.appearance.enterSends, p.appearance.bigEmoji], [false, true, false]],
    [{ language: "pt" }, (p: ReturnType<typeof load>) => p.language, "pt"],
    [{ language: "pt-BR" }, (p: ReturnType<typeof load>) => p.language, "system"],
    [{ updates: { postponed: { version: "1.2.0", until: 1700000000 } } }, (p: ReturnType<typeof load>) => p.updates.postponed, { version: "1.2.0", until: 1700000000 }],
    [{ updates: { postponed: { version: "1.2.0", until: "demain" } } }, (p: ReturnType<typeof load>) => p.updates.postponed, null],
  ])("%j", (record, pick, expected) => {
    expect(pick(load(record))).toEqual(expected);
  });

  it("checks the notifications field by field", () => {
    const p = load({ notifications: { volume: 1.5, quiet: { on: true, from: 24, to: 7.5 }, sound: "none", extra: 1 } });
    expect(p.notifications).toEqual({ enabled: true, preview: true, sound: "none", volume: 0.6, attention: true, quiet: { on: true, from: 22, to: 8 } });
    expect(load({ notifications: { volume: 0, quiet: { from: 0, to: 23 } } }).notifications).toMatchObject({ volume: 0, quiet: { on: false, from: 0, to: 23 } });
  });

  it("keeps the last 50 texts of the dismissed list and drops unknown fields", () => {
    const texts = Array.from({ length: 60 }, (_, i) => `a${i}`);
    const p = load({ dismissed: [1, ...texts.slice(0, 30), null, ...texts.slice(30), 2], extra: true, appearance: { extra: 1 } });
    expect(p.dismissed).toEqual(texts.slice(10));
    expect(p).not.toHaveProperty("extra");
    expect(p.appearance).not.toHaveProperty("extra");
  });
});

describe("writing the preferences", () => {
  it("writes the whole record and survives a refused write", () => {
    const storage = storageWith(null);
    const record = { ...defaultPreferences(), language: "de" as const };
    savePreferences(storage, record);
    expect(JSON.parse(storage.written[0])).toEqual(record);
    expect(loadPreferences(storageWith(storage.written[0]))).toEqual(record);
    const full = { getItem: () => null, setItem: () => { throw new DOMException("full", "QuotaExceededError"); } };
    expect(() => savePreferences(full, record)).not.toThrow();
  });

  it("a 51st closed announcement keeps the 50 most recent", () => {
    let p = defaultPreferences();
    for (let i = 1; i <= 51; i++) p = withDismissed(p, `id${i}`);
    expect(p.dismissed).toHaveLength(50);
    expect(p.dismissed[0]).toBe("id2");
    expect(p.dismissed[49]).toBe("id51");
  });
});
