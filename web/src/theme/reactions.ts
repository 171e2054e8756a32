// The six quick reactions offered under each message.
export const DEFAULT_QUICK_REACTIONS = ["👍", "❤️", "😂", "😮", "😢", "🔥"] as const;

export function quickReactions(personal: readonly string[]): string[] {
  return personal.length ? [...personal] : [...DEFAULT_QUICK_REACTIONS];
}

// The chosen emoji takes the slot; a repeat of an emoji already in the list is dropped, the
// first place of each emoji kept.
export function replaceReaction(list: readonly string[], slot: number, emoji: string): string[] {
  const next = list.map((e, i) => (i === slot ? emoji : e));
  return next.filter((e, i) => next.indexOf(e) === i);
}
