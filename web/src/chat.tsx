// The conversation context: the conversation list with contacts' nicknames, the selected
// conversation, revisions, typing, the last error, own images, and the synchronisation loop.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { failureText } from "./action";
import { api } from "./api";
import { SyncLoop, TypingTracker, type TypingMap } from "./chatSync";
import { useEvent, useInterval } from "./events";
import { usePersonal, type ContactCard } from "./personal";
import type { PrivacyPreferences } from "./preferences";

export const SYNC_EVERY_MS = 30_000;
export const MAX_ATTACHMENT_BYTES = 104_857_600;

export interface Conversation {
  id: string;
  kind: string;
  peer?: { account_id: string; username?: string | null; display_name?: string | null } | null;
  [field: string]: unknown;
}

export interface OwnImages {
  avatar: string | null;
  banner: string | null;
}

export interface ChatValue {
  conversations: Conversation[];
  selected: string | null;
  select: (id: string | null) => void;
  revisions: Record<string, number>;
  bump: (id: string) => void;
  typing: TypingMap;
  error: string | null;
  images: OwnImages;
  setImages: (images: OwnImages) => void;
  privacy: PrivacyPreferences;
  maxAttachmentBytes: number;
  sync: () => Promise<void>;
  reloadConversations: () => Promise<void>;
}

// A direct peer shows under the nickname of its contact card when one is set.
export function withNicknames(conversations: Conversation[], contacts: Record<string, ContactCard>): Conversation[] {
  return conversations.map((c) => {
    const nickname = c.peer ? contacts[c.peer.account_id]?.nickname : null;
    return c.peer && nickname ? { ...c, peer: { ...c.peer, display_name: nickname } } : c;
  });
}

function takeImages(reply: unknown): OwnImages {
  const r = (typeof reply === "object" && reply !== null ? reply : {}) as Partial<OwnImages>;
  return { avatar: r.avatar ?? null, banner: r.banner ?? null };
}

const ChatContext = createContext<ChatValue | null>(null);

export function ChatProvider({ privacy, children }: { privacy: PrivacyPreferences; children: ReactNode }) {
  const { personal } = usePersonal();
  const [listed, setListed] = useState<Conversation[]>([]);
  const [selected, select] = useState<string | null>(null);
  const [revisions, setRevisions] = useState<Record<string, number>>({});
  const [typing, setTyping] = useState<TypingMap>({});
  const [error, setError] = useState<string | null>(null);
  const [images, setImages] = useState<OwnImages>({ avatar: null, banner: null });
  const live = useRef(true);

  const raise = useCallback((ids: string[]) => {
    setRevisions((r) => {
      const next = { ...r };
      for (const id of ids) next[id] = (next[id] ?? 0) + 1;
      return next;
    });
  }, []);
  const bump = useCallback((id: string) => raise([id]), [raise]);
  const reloadConversations = useCallback(async () => {
    const reply = await api.conversations();
    if (live.current) setListed(Array.isArray(reply) ? (reply as Conversation[]) : []);
  }, []);

  const loop = useMemo(
    () =>
      new SyncLoop({
        sync: () => api.sync(),
        reload: reloadConversations,
        changed: raise,
        failed: (message) => setError(message),
      }),
    [reloadConversations, raise],
  );
  const tracker = useMemo(() => new TypingTracker(setTyping), []);
  const sync = useCallback(() => loop.request(), [loop]);

  useEffect(() => {
    live.current = true;
    void loop.start();
    api.myProfileImages().then(
      (reply) => {
        if (live.current) setImages(takeImages(reply));
      },
      () => {},
    );
    api.startRealtime().catch(() => {});
    return () => {
      live.current = false;
      loop.stop();
      tracker.stop();
    };
  }, [loop, tracker]);
  useInterval(() => void loop.request(), SYNC_EVERY_MS);
  useEvent("inbox", () => void loop.request());
  useEvent("scheduled", (payload) => {
    if (typeof payload === "string") bump(payload);
    reloadConversations().then(
      () => setError(null),
      (e: unknown) => setError(failureText(e)),
    );
  });
  useEvent("typing", (payload) => tracker.event(payload));

  const conversations = useMemo(() => withNicknames(listed, personal.contacts), [listed, personal.contacts]);
  const value = useMemo<ChatValue>(
    () => ({
      conversations,
      selected,
      select,
      revisions,
      bump,
      typing,
      error,
      images,
      setImages,
      privacy,
      maxAttachmentBytes: MAX_ATTACHMENT_BYTES,
      sync,
      reloadConversations,
    }),
    [conversations, selected, revisions, bump, typing, error, images, privacy, sync, reloadConversations],
  );
  return <ChatContext.Provider value={value}>{children}</ChatContext.Provider>;
}

export function useChat(): ChatValue {
  const value = useContext(ChatContext);
  if (!value) throw new Error("useChat doit être utilisé dans <ChatProvider>");
  return value;
}
