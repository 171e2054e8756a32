// The seven dictionaries: trees of namespaces whose leaves are texts, all with the keys of French.
import type { Language } from "./index";
import { fr } from "./fr";
import { en } from "./en";
import { es } from "./es";
import { de } from "./de";
import { it } from "./it";
import { pt } from "./pt";
import { nl } from "./nl";

export interface Dictionary {
  readonly [name: string]: string | Dictionary;
}

// The shape of French with texts for leaves: every other dictionary has exactly these keys.
export type Shape<T> = { readonly [K in keyof T]: T[K] extends string ? string : Shape<T[K]> };

export const DICTIONARIES: { readonly [L in Language]: Dictionary } = { fr, en, es, de, it, pt, nl };
