import { describe, expect, it } from "vitest";
import { createElement } from "react";
import { renderToString } from "react-dom/server";
import {
  I18nProvider,
  LANGUAGES,
  currentLanguage,
  isLanguagePreference,
  resolveLanguage,
  translate,
  translateNative,
  useI18n,
  type LanguagePreference,
} from "./index";
import { PATTERN_LIMIT, buildNativeIndex, translateNativeIn } from "./native";

describe("resolveLanguage", () => {
  it.each<[LanguagePreference, string[], string]>([
    ["system", ["pt-BR", "fr"], "pt"],
    ["system", ["ja-JP", "zh"], "en"],
    ["system", [], "en"],
    ["system", ["PT_br"], "pt"],
    ["system", ["x-klingon", "NL"], "nl"],
    ["de", ["pt-BR", "fr"], "de"],
    ["fr", [], "fr"],
  ])("%s with %j gives %s", (pref, system, expected) => {
    expect(resolveLanguage(pref, system)).toBe(expected);
  });
});

describe("isLanguagePreference", () => {
  it("takes system and the seven codes, nothing else", () => {
    for (const { code } of LANGUAGES) expect(isLanguagePreference(code)).toBe(true);
    expect(isLanguagePreference("system")).toBe(true);
    for (const v of ["", "EN", "pt-BR", "ja", null, undefined, 1, {}, ["fr"]]) expect(isLanguagePreference(v)).toBe(false);
  });

  it("lists the seven languages in order, each named in its own language", () => {
    expect(LANGUAGES.map((l) => `${l.code}:${l.name}`)).toEqual([
      "fr:Français",
      "en:English",
      "es:Español",
      "de:Deutsch",
      "it:Italiano",
      "pt:Português",
      "nl:Nederlands",
    ]);
  });
});

describe("t", () => {
  it("looks a dotted key up in the language's dictionary", () => {
    expect(translate("fr", "auth.passwordTooShort")).toBe("10 caractères minimum.");
    expect(translate("en", "settings.sections.about")).toBe("About");
    expect(translate("de", "app.name")).toBe("Quorvelle");
  });

  it.each(["settings.sections", "settings", "nope.key", "auth.passwordTooShort.more", "", "auth.", "constructor", "auth.toString"])(
    "gives the key itself for %j, which names no text",
    (key) => {
      expect(translate("fr", key)).toBe(key);
    },
  );

  it("puts values into their placeholders and leaves the others", () => {
    expect(translate("fr", "devices.revokeTitle", { name: "Portable" })).toBe("Déconnecter « Portable » ?");
    expect(translate("fr", "devices.revokeTitle")).toBe("Déconnecter « {name} » ?");
    expect(translate("fr", "library.total", { n: 3 })).toBe("3 fichiers, {size}");
    expect(translate("fr", "library.total", { n: 3, size: "2 Mo" })).toBe("3 fichiers, 2 Mo");
    // A value is put in as text, never read as a pattern.
    expect(translate("en", "devices.revokeTitle", { name: "$& {name}" })).toBe("Sign out “$& {name}”?");
  });
});

describe("translateNative", () => {
  it("keeps the core's own French sentences and mends its lower-case ones", () => {
    expect(translateNative("serveur injoignable", "fr")).toBe("Le serveur ne répond pas.");
    expect(translateNative("non connecté", "fr")).toBe("Authentification requise.");
    expect(translateNative("Non connecté.", "fr")).toBe("Non connecté.");
    expect(translateNative("opération MLS refusée : aucun membre correspondant", "fr")).toBe(
      "Chiffrement : aucun membre correspondant",
    );
    expect(translateNative("Le mot de passe doit faire au moins 10 caractères.", "fr")).toBe(
      "Le mot de passe doit faire au moins 10 caractères.",
    );
    expect(translateNative("Quelque chose d'inconnu", "fr")).toBe("Quelque chose d'inconnu");
    expect(translateNative("inconnu du tout", "fr")).toBe("inconnu du tout");
  });

  it("translates known messages with their captured values", () => {
    expect(translateNative("Le mot de passe doit faire au moins 10 caractères.", "en")).toBe(
      "The password must be at least 10 characters long.",
    );
    expect(translateNative("Trop d'essais. Réessaie dans 42 secondes.", "de")).toBe(
      "Zu viele Versuche. Versuche es in 42 Sekunden erneut.",
    );
    expect(translateNative("Nom : 2 à 64 caractères.", "en")).toBe("This text must be 2 to 64 characters long.");
    // An earlier pattern of the table wins over a later one; an exact text over every pattern.
    expect(translateNative("Pseudo : 12 à 34 caractères.", "en")).toMatch(/^Username: 3 to 32 /);
    expect(translateNative("Nom du salon : 1 à 48 caractères.", "en")).toBe("Channel name: 1 to 48 characters.");
    expect(translateNative("Code incorrect.", "en")).toBe("Wrong code.");
    expect(translateNative("serveur injoignable", "nl")).toBe("De server reageert niet.");
  });

  it("captures across line breaks and keeps a captured value out of other placeholders", () => {
    expect(translateNative("opération MLS refusée : a\nb", "fr")).toBe("Chiffrement : a\nb");
    expect(translateNative("Le mot de passe doit faire au moins {n} caractères.", "en")).toBe(
      "The password must be at least {n} characters long.",
    );
  });

  it("gives the generic text of the language for an unknown message", () => {
    expect(translateNative("Quelque chose d'inconnu", "de")).toBe("Es ist ein Fehler aufgetreten.");
    expect(translateNative("", "en")).toBe("Something went wrong.");
    expect(translateNative("opération MLS refusée : ", "it")).toBe("Si è verificato un errore.");
  });

  it("lets the later entry win for a text that two entries list", () => {
    const entry = (fr: string[], en: string) => ({ fr, en, es: en, de: en, it: en, pt: en, nl: en });
    const index = buildNativeIndex([
      entry(["Texte double.", "premier {x}"], "first {x}"),
      entry(["Texte double.", "premier {x}"], "second {x}"),
    ]);
    expect(translateNativeIn("Texte double.", "en", index)).toBe("second {x}");
    // Patterns keep table order: the earlier one matches first.
    expect(translateNativeIn("premier essai", "en", index)).toBe("first essai");
  });

  it("matches a long message only by its exact text and shows it as it came", () => {
    const long = "opération MLS refusée : " + "x".repeat(PATTERN_LIMIT);
    expect(translateNative(long, "en")).toBe(long);
    expect(translateNative(long, "fr")).toBe(long);
    const limit = "opération MLS refusée : " + "x".repeat(PATTERN_LIMIT - "opération MLS refusée : ".length);
    expect(limit.length).toBe(PATTERN_LIMIT);
    expect(translateNative(limit, "en")).toBe("Encryption failed. Nothing was sent.");
  });

  it("uses the language the provider resolved when none is given", () => {
    renderToString(createElement(I18nProvider, { preference: "system", systemLanguages: ["es-ES"], children: null }));
    expect(currentLanguage()).toBe("es");
    expect(translateNative("Code incorrect.")).toBe("Código incorrecto.");
    renderToString(createElement(I18nProvider, { preference: "fr", systemLanguages: ["es-ES"], children: null }));
    expect(currentLanguage()).toBe("fr");
    expect(translateNative("serveur injoignable")).toBe("Le serveur ne répond pas.");
  });
});

describe("I18nProvider", () => {
  function Probe(): React.JSX.Element {
    const { locale, systemLocale, t } = useI18n();
    return createElement("p", null, `${locale}|${systemLocale}|${t("lock.wrong")}`);
  }

  it("gives the resolved language, the system's language and the lookup", () => {
    const html = renderToString(
      createElement(I18nProvider, { preference: "it", systemLanguages: ["pt-BR", "fr"], children: createElement(Probe) }),
    );
    expect(html).toBe("<p>it|pt|Codice errato.</p>");
  });

  it("fails outside its provider with its text", () => {
    expect(() => renderToString(createElement(Probe))).toThrow(/^useI18n doit être utilisé dans <I18nProvider>$/);
  });
});
