// How people, conversations and authors are named on screen.

export interface Person {
  account_id?: string;
  username?: string | null;
  display_name?: string | null;
}

export interface ConversationLike {
  kind?: string;
  title?: string | null;
  peer?: Person | null;
  members?: Person[] | null;
}

export function personName(person: Person | null | undefined): string {
  return person?.display_name || person?.username || "";
}

// `fallback` is the interface's text for a conversation without a name (groups.fallback).
export function conversationTitle(conversation: ConversationLike, fallback: string): string {
  if (conversation.kind === "group") {
    if (conversation.title) return conversation.title;
    const names = (conversation.members ?? []).slice(0, 3).map(personName).filter(Boolean);
    return names.length ? names.join(", ") : fallback;
  }
  return personName(conversation.peer) || fallback;
}

export function authorName(conversation: ConversationLike, accountId: string): string {
  const member = (conversation.members ?? []).find((m) => m.account_id === accountId);
  const name = personName(member);
  if (name) return name;
  if (conversation.peer?.account_id === accountId) {
    const peer = personName(conversation.peer);
    if (peer) return peer;
  }
  return accountId.slice(0, 8);
}
