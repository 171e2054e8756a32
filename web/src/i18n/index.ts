// The interface's languages: the choice of language, the dictionaries looked up by dotted key,
// and the translation of the core's (French) messages.
import { createContext, createElement, useContext, useEffect, useMemo, type ReactNode } from "react";
import { DICTIONARIES, type Dictionary } from "./dictionaries";
import { translateNativeIn } from "./native";
import { fillPlaceholders } from "./placeholders";

export type Language = "fr" | "en" | "es" | "de" | "it" | "pt" | "nl";
export type LanguagePreference = "system" | Language;

// In the order of the language page; each name in its own language.
export const LANGUAGES: ReadonlyArray<{ code: Language; name: string }> = [
  { code: "fr", name: "Français" },
  { code: "en", name: "English" },
  { code: "es", name: "Español" },
  { code: "de", name: "Deutsch" },
  { code: "it", name: "Italiano" },
  { code: "pt", name: "Português" },
  { code: "nl", name: "Nederlands" },
];

function isLanguage(value: unknown): value is Language {
  return typeof value === "string" && LANGUAGES.some((l) => l.code === value);
}

export function isLanguagePreference(value: unknown): value is LanguagePreference {
  return value === "system" || isLanguage(value);
}

// "system" takes the first system language tag whose language part is one of ours, else English.
export function resolveLanguage(pref: LanguagePreference, system: readonly string[]): Language {
  if (pref !== "system") return pref;
  for (const tag of system) {
    const base = String(tag).toLowerCase().split(/[-_]/, 1)[0];
    if (isLanguage(base)) return base;
  }
  return "en";
}

// The resolved language for code outside React (the command bridge translates failures with it).
let current: Language = "fr";

export function currentLanguage(): Language {
  return current;
}

export function translateNative(message: string, lang: Language = current): string {
  return translateNativeIn(message, lang);
}

// The text of a dotted key in a language's dictionary; the key itself when there is no such text.
export function translate(lang: Language, key: string, values?: Record<string, string | number>): string {
  let node: Dictionary | string = DICTIONARIES[lang];
  for (const part of key.split(".")) {
    if (typeof node !== "object" || !Object.prototype.hasOwnProperty.call(node, part)) return key;
    node = node[part];
  }
  if (typeof node !== "string") return key;
  return values ? fillPlaceholders(node, values) : node;
}

export interface I18nValue {
  locale: Language;
  systemLocale: Language;
  t: (key: string, values?: Record<string, string | number>) => string;
}

const I18nContext = createContext<I18nValue | null>(null);

export function I18nProvider(props: {
  preference: LanguagePreference;
  systemLanguages: readonly string[];
  children: ReactNode;
}): React.JSX.Element {
  const { preference, systemLanguages } = props;
  const locale = resolveLanguage(preference, systemLanguages);
  const systemLocale = resolveLanguage("system", systemLanguages);
  // Set while rendering so that failures raised by this render's children already use it.
  current = locale;
  useEffect(() => {
    if (typeof document !== "undefined") document.documentElement.lang = locale;
  }, [locale]);
  const value = useMemo<I18nValue>(
    () => ({ locale, systemLocale, t: (key, values) => translate(locale, key, values) }),
    [locale, systemLocale],
  );
  return createElement(I18nContext.Provider, { value }, props.children);
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error("useI18n doit être utilisé dans <I18nProvider>");
  return value;
}

export { formatNumber, formatDate, formatTime, formatDay, formatBytes, type Clock } from "./format";
