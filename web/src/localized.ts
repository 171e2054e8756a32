// Content given per language (announcements, release notes): the interface language's entry,
// else English, else the first one.
export function localized<T>(content: Record<string, T> | null | undefined, language: string): T | undefined {
  if (!content || typeof content !== "object") return undefined;
  if (Object.prototype.hasOwnProperty.call(content, language)) return content[language];
  if (Object.prototype.hasOwnProperty.call(content, "en")) return content.en;
  const first = Object.keys(content)[0];
  return first === undefined ? undefined : content[first];
}
