// The core's messages are French; the page shows them in the interface language by looking each
// one up in the native-message table: exact texts first, then the texts with placeholders as
// anchored patterns, in table order.
import type { Language } from "./index";
import { PLACEHOLDER, fillPlaceholders } from "./placeholders";
import { NATIVE_TABLE, GENERIC_TEXT, type NativeEntry } from "./native-table";

// Longer messages are not matched against the patterns, so that a long text from the service
// cannot hold the page up in the lazy captures; they show as they came.
export const PATTERN_LIMIT = 1000;

interface Pattern {
  entry: NativeEntry;
  regex: RegExp;
  names: string[];
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");
}

function compile(text: string): { regex: RegExp; names: string[] } | null {
  const names: string[] = [];
  let source = "";
  let last = 0;
  for (const match of text.matchAll(PLACEHOLDER)) {
    source += escapeRegExp(text.slice(last, match.index)) + "([\\s\\S]+?)";
    names.push(match[1]);
    last = match.index + match[0].length;
  }
  if (names.length === 0) return null;
  source += escapeRegExp(text.slice(last));
  return { regex: new RegExp(`^${source}$`, "u"), names };
}

export interface NativeIndex {
  exact: Map<string, NativeEntry>;
  patterns: Pattern[];
}

// Plain texts go into one exact map (a later entry replaces an earlier one with the same text);
// texts with placeholders become anchored patterns, in table order.
export function buildNativeIndex(table: readonly NativeEntry[]): NativeIndex {
  const exact = new Map<string, NativeEntry>();
  const patterns: Pattern[] = [];
  for (const entry of table) {
    for (const text of entry.fr) {
      const compiled = compile(text);
      if (compiled) patterns.push({ entry, ...compiled });
      else exact.set(text, entry);
    }
  }
  return { exact, patterns };
}

// Built once, when the page loads.
const INDEX = buildNativeIndex(NATIVE_TABLE);

export interface NativeMatch {
  entry: NativeEntry;
  values: Record<string, string>;
}

export function lookUpNative(message: string, index: NativeIndex = INDEX): NativeMatch | null {
  const entry = index.exact.get(message);
  if (entry) return { entry, values: {} };
  if (message.length > PATTERN_LIMIT) return null;
  for (const pattern of index.patterns) {
    const match = pattern.regex.exec(message);
    if (!match) continue;
    const values: Record<string, string> = {};
    pattern.names.forEach((name, i) => {
      values[name] = match[i + 1] ?? "";
    });
    return { entry: pattern.entry, values };
  }
  return null;
}

const STARTS_LOWER_CASE = /^\p{Ll}/u;

export function translateNativeIn(message: string, lang: Language, index: NativeIndex = INDEX): string {
  const found = lookUpNative(message, index);
  if (lang === "fr") {
    // The core's own French sentences stay; its terse lower-case ones get the entry's sentence.
    if (found && STARTS_LOWER_CASE.test(message)) return fillPlaceholders(found.entry.fr[0], found.values);
    return message;
  }
  if (found) return fillPlaceholders(found.entry[lang], found.values);
  return message.length > PATTERN_LIMIT ? message : GENERIC_TEXT[lang];
}
