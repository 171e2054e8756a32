// The conversation view: the header, the messages with their actions, the pinned bar, the
// request banner, the dialogs, and the composer with its files and voice recording.
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { api } from "../api";
import { failureText } from "../action";
import { useAppInfo } from "../appInfo";
import { useSignedIn } from "../auth";
import { useChat, type Conversation } from "../chat";
import { formatBytes, formatTime, useI18n, type Clock } from "../i18n";
import { formatDuration } from "../format";
import { useLock } from "../lock/LockProvider";
import { prepareAttachment, startVoiceRecording, type PreparedAttachment, type VoiceRecording } from "../media";
import { authorName, conversationTitle, personName } from "../names";
import { isMuted, usePersonal } from "../personal";
import { AttachmentBlock, Avatar, type AttachmentInfo } from "./media";
import { Dialog, Menu, type MenuItem } from "./Menu";
import { PeerPanel } from "../sidebar/PeerPanel";
import { isBigEmoji, readByCount, safeColour, submitsOnEnter, TypingThrottle, voiceName } from "./rules";
import { ConversationAvatar, GroupPanel } from "../extras/GroupPanel";
import { ConversationFilesDialog } from "../extras/Library";
import { NewPollDialog, PollBlock, takePoll } from "../extras/Poll";
import { ReportDialog, ScheduleDialog, StyleDialog } from "../extras/Dialogs";
import { Picker } from "../extras/Picker";
import { StickerArt } from "../extras/stickers";
import { insertAtCaret } from "../extras/rules";
import { CallButtons } from "./CallButtons";

export interface ViewPreferences {
  enterSends: boolean;
  clock: Clock;
  bigEmoji: boolean;
  wallpaper: string;
}

export interface MessageView {
  id: string;
  author: string;
  mine: boolean;
  body: string;
  reply_to: string | null;
  forwarded: boolean;
  sent_at: number;
  edited: boolean;
  deleted: boolean;
  reactions: Record<string, string[]>;
  expires_at: number | null;
  attachment: AttachmentInfo | null;
  sticker: string | null;
  poll: unknown;
  starred: boolean;
}

export interface ConversationPage {
  messages: MessageView[];
  pinned: string[];
  disappearing: number | null;
  peer_read_up_to: string | null;
  read_by: Record<string, string>;
  draft: string | null;
}

interface Style {
  color?: string | null;
  background?: string | null;
  read_receipts?: boolean | null;
  typing?: boolean | null;
}

const DEFAULT_REACTIONS = ["👍", "❤️", "😂", "😮", "😢", "🔥"];
const MAX_PENDING = 10;
const DELAYS: Array<[number | null, string]> = [
  [null, "chat.off"],
  [3600, "chat.hour"],
  [86400, "chat.day"],
  [604800, "chat.week"],
];

function takePage(reply: unknown): ConversationPage {
  const r = (typeof reply === "object" && reply !== null ? reply : {}) as Partial<ConversationPage>;
  return {
    messages: Array.isArray(r.messages) ? r.messages : [],
    pinned: Array.isArray(r.pinned) ? r.pinned : [],
    disappearing: r.disappearing ?? null,
    peer_read_up_to: r.peer_read_up_to ?? null,
    read_by: r.read_by ?? {},
    draft: r.draft ?? null,
  };
}

function previewOf(m: MessageView): string {
  return m.body || m.attachment?.name || "";
}

function sameDay(a: number, b: number): boolean {
  const x = new Date(a * 1000);
  const y = new Date(b * 1000);
  return x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
}

function DaySeparator({ at }: { at: number }) {
  const { t, locale } = useI18n();
  const now = new Date();
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1).getTime() / 1000;
  const text = sameDay(at, now.getTime() / 1000) ? t("plus.today") : sameDay(at, yesterday) ? t("plus.yesterday") : new Intl.DateTimeFormat(locale, { day: "numeric", month: "long", year: "numeric" }).format(new Date(at * 1000));
  return <div className="day-separator">{text}</div>;
}

type Popover = { kind: "head" } | { kind: "message"; id: string } | null;
type DialogKind = "forward" | "export" | "safety" | "files" | "style" | "poll" | "schedule" | null;
// The emoji picker: for the composer (with stickers unless editing) or for a reaction.
type PickerFor = { kind: "composer" } | { kind: "react"; id: string } | null;

export function ConversationView({ conversation, prefs }: { conversation: Conversation; prefs: ViewPreferences }) {
  const { t, locale } = useI18n();
  const chat = useChat();
  const { personal, change } = usePersonal();
  const { beforeLock } = useLock();
  const signedIn = useSignedIn();
  const appInfo = useAppInfo();
  const id = conversation.id;
  const revision = chat.revisions[id] ?? 0;
  const myState = conversation.my_state as string | undefined;
  const active = myState === "active";
  const isGroup = conversation.kind === "group";
  const title = conversationTitle(conversation as never, t("groups.fallback"));
  const style = ((personal.styles as Record<string, Style | undefined>)[id] ?? {}) as Style;
  const receipts = style.read_receipts ?? chat.privacy.readReceipts;
  const typingOn = style.typing ?? chat.privacy.typingIndicators;
  // The conversation's own wallpaper, else the appearance's; "none" shows none.
  const wallpaper = style.background && style.background !== "none" ? style.background : prefs.wallpaper !== "none" ? prefs.wallpaper : null;
  const quick = personal.quick_reactions.length ? personal.quick_reactions : DEFAULT_REACTIONS;
  const myId = ((signedIn.account ?? {}) as { account_id?: string }).account_id ?? "";

  const [page, setPage] = useState<ConversationPage | null>(null);
  const [text, setText] = useState("");
  const [reply, setReply] = useState<string | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [pending, setPending] = useState<PreparedAttachment[]>([]);
  const [recording, setRecording] = useState<{ recorder: VoiceRecording; start: number } | null>(null);
  const [elapsed, setElapsed] = useState(0);
  const [popover, setPopover] = useState<Popover>(null);
  const [dialog, setDialog] = useState<DialogKind>(null);
  const [forwarding, setForwarding] = useState<string | null>(null);
  const [panel, setPanel] = useState(false);
  const [picker, setPicker] = useState<PickerFor>(null);
  const [reporting, setReporting] = useState<MessageView | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);

  const live = useRef(true);
  const loaded = useRef(false);
  const seq = useRef(0);
  const textRef = useRef(text);
  textRef.current = text;
  const editingRef = useRef(editing);
  editingRef.current = editing;
  const pendingRef = useRef(pending);
  pendingRef.current = pending;
  const replyRef = useRef(reply);
  replyRef.current = reply;
  const throttle = useMemo(() => new TypingThrottle(), []);
  const area = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLTextAreaElement>(null);
  const chooser = useRef<HTMLInputElement>(null);

  const load = useCallback(async () => {
    const mine = ++seq.current;
    const reply = await api.messages(id);
    // A page that arrives after a newer load, or after the view left, is dropped.
    if (!live.current || mine !== seq.current) return;
    const next = takePage(reply);
    setPage(next);
    if (!loaded.current) {
      loaded.current = true;
      if (next.draft) setText((current) => current || next.draft || "");
    }
  }, [id]);

  useEffect(() => {
    let stop = false;
    load().then(
      async () => {
        if (stop || myState === "request") return;
        await api.markRead(id, receipts).catch(() => {});
        if (!stop) await chat.reloadConversations().catch(() => {});
      },
      (e: unknown) => live.current && setError(failureText(e)),
    );
    return () => {
      stop = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, revision, myState, load]);

  // Leaving keeps the draft: the composer text, or nothing while a message is being edited.
  const saveDraft = useCallback(async () => {
    if (!loaded.current) return;
    await api.setDraft(id, editingRef.current ? "" : textRef.current).catch(() => {});
  }, [id]);
  useEffect(() => beforeLock(saveDraft), [beforeLock, saveDraft]);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      void saveDraft().then(() => chat.reloadConversations().catch(() => {}));
      for (const p of pendingRef.current) if (p.preview) URL.revokeObjectURL(p.preview);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [saveDraft]);

  const count = page?.messages.length ?? 0;
  useEffect(() => {
    if (area.current) area.current.scrollTop = area.current.scrollHeight;
  }, [count]);

  // The recording stops without sending when the view closes.
  const recordingRef = useRef(recording);
  recordingRef.current = recording;
  useEffect(() => () => recordingRef.current?.recorder.cancel(), []);
  useEffect(() => {
    if (!recording) return;
    const timer = setInterval(() => setElapsed(performance.now() - recording.start), 200);
    return () => clearInterval(timer);
  }, [recording]);

  const run = useCallback(
    async (action: () => Promise<unknown>) => {
      setBusy(true);
      setError(null);
      try {
        await action();
        if (!live.current) return;
        await load().catch(() => {});
        await chat.reloadConversations().catch(() => {});
      } catch (e) {
        if (live.current) setError(failureText(e));
      } finally {
        if (live.current) setBusy(false);
      }
    },
    [load, chat],
  );

  const messages = page?.messages ?? [];
  const byId = useMemo(() => new Map(messages.map((m) => [m.id, m])), [messages]);
  const ids = useMemo(() => messages.map((m) => m.id), [messages]);
  const lastMine = useMemo(() => {
    for (let i = messages.length - 1; i >= 0; i--) if (messages[i].mine && !messages[i].deleted) return i;
    return -1;
  }, [messages]);
  const who = (account: string) => (account === myId ? t("chat.you") : authorName(conversation as never, account));

  const typist = chat.typing[id];
  const typingLine = typingOn && typist ? `${isGroup ? authorName(conversation as never, typist) : title} ${t("chat.typing")}` : null;
  const members = (conversation.members as unknown[] | undefined) ?? [];
  const muted = isMuted(personal, id);

  // Files.
  const addFiles = async (files: File[]) => {
    setError(null);
    const ready: PreparedAttachment[] = [];
    for (const file of files) {
      try {
        ready.push(await prepareAttachment(file, chat.maxAttachmentBytes));
      } catch (e) {
        const tooLarge = e instanceof Error && e.message === "too_large";
        setError(tooLarge ? t("media.tooLarge", { size: formatBytes(locale, chat.maxAttachmentBytes) }) : t("common.error"));
      }
    }
    if (!live.current) return;
    setPending((list) => {
      const all = [...list, ...ready];
      for (const dropped of all.slice(MAX_PENDING)) if (dropped.preview) URL.revokeObjectURL(dropped.preview);
      return all.slice(0, MAX_PENDING);
    });
  };
  const dropPending = (key: string) =>
    setPending((list) => {
      const gone = list.find((p) => p.key === key);
      if (gone?.preview) URL.revokeObjectURL(gone.preview);
      return list.filter((p) => p.key !== key);
    });

  // Each file leaves the pending list once sent; the caption and reply go with the first file
  // sent, so a retry after a failure sends only the rest, without a second caption.
  const sendFiles = async () => {
    for (const p of [...pendingRef.current]) {
      const caption = textRef.current.trim() || null;
      const replyTo = replyRef.current;
      const meta = { ...p.meta, conversation: id, caption, reply_to: replyTo };
      await api.sendAttachment(meta, new Uint8Array(await p.bytes.arrayBuffer()));
      dropPending(p.key);
      pendingRef.current = pendingRef.current.filter((x) => x.key !== p.key);
      // Sent with the first file: later files carry neither.
      textRef.current = "";
      replyRef.current = null;
      if (live.current) {
        setText("");
        setReply(null);
      }
    }
  };

  const submit = () => {
    if (busy) return;
    if (pending.length && !editing) return void run(sendFiles);
    const body = text.trim();
    if (!body) return;
    if (editing) {
      const target = editing;
      return void run(async () => {
        await api.edit(id, target, body);
        setEditing(null);
        setText("");
      });
    }
    const replyTo = reply;
    void run(async () => {
      await api.send(id, body, replyTo);
      setReply(null);
      setText("");
    });
  };

  const onText = (value: string) => {
    setText(value);
    if (typingOn && active && throttle.due()) api.typing(id, true).catch(() => {});
  };

  const startRecording = async () => {
    setError(null);
    try {
      const recorder = await startVoiceRecording();
      if (!live.current) return recorder.cancel();
      setElapsed(0);
      setRecording({ recorder, start: performance.now() });
    } catch {
      if (live.current) setError(t("media.micDenied"));
    }
  };
  const cancelRecording = () => {
    recording?.recorder.cancel();
    setRecording(null);
  };
  const sendRecording = async () => {
    const current = recording;
    if (!current) return;
    setRecording(null);
    let result;
    try {
      result = await current.recorder.stop();
    } catch {
      return setError(t("media.micDenied"));
    }
    if (result.durationMs < 500 || result.bytes.size === 0) return;
    const replyTo = reply;
    const meta = {
      conversation: id,
      kind: "voice",
      name: voiceName(new Date(), result.mime),
      mime: result.mime,
      duration_ms: result.durationMs,
      waveform: result.waveform,
      reply_to: replyTo,
    };
    const bytes = new Uint8Array(await result.bytes.arrayBuffer());
    await run(async () => {
      await api.sendAttachment(meta, bytes);
      setReply(null);
    });
  };

  const clearTargets = () => {
    if (editing) setText("");
    setEditing(null);
    setReply(null);
  };

  const messageMenu = (m: MessageView): MenuItem[] => {
    const items: MenuItem[] = [];
    if (m.body && !m.sticker) items.push({ label: t("chat.copy"), run: () => void navigator.clipboard?.writeText(m.body).catch(() => {}) });
    if (!m.sticker && !m.poll) items.push({ label: t("chat.forward"), run: () => (setForwarding(m.id), setDialog("forward")) });
    items.push({ label: m.starred ? t("chat.unsave") : t("chat.save"), run: () => void run(() => api.star(id, m.id, !m.starred)) });
    const pinned = page?.pinned.includes(m.id) ?? false;
    items.push({ label: pinned ? t("chat.unpin") : t("chat.pin"), run: () => void run(() => api.pin(id, m.id, !pinned)) });
    if (m.mine && m.attachment?.kind !== "voice" && !m.sticker && !m.poll)
      items.push({
        label: t("chat.edit"),
        run: () => {
          setReply(null);
          setEditing(m.id);
          setText(m.body);
          input.current?.focus();
        },
      });
    if (!m.mine && !m.deleted) items.push({ label: t("report.action"), danger: true, run: () => setReporting(m) });
    if (m.mine) items.push({ label: t("chat.delete"), danger: true, run: () => void run(() => api.remove(id, m.id)) });
    return items;
  };

  const headItems: MenuItem[] = [
    muted
      ? { label: t("chat.unmute"), run: () => void run(() => change({ op: "mute", conversation: id, until: null })) }
      : { label: t("chat.mute"), run: () => void run(() => change({ op: "mute", conversation: id, until: 0 })) },
    ...(isGroup ? [] : [{ label: t("chat.safety"), run: () => setDialog("safety") }]),
    { label: t("library.files"), run: () => setDialog("files") },
    { label: t("style.title"), run: () => setDialog("style") },
    { label: t("poll.new"), run: () => setDialog("poll") },
    { label: t("chat.export"), run: () => setDialog("export") },
  ];

  const pinnedShown = (page?.pinned ?? []).filter((p) => byId.has(p));
  const pinnedLast = pinnedShown.length ? byId.get(pinnedShown[pinnedShown.length - 1]) : undefined;
  const peer = conversation.peer;
  const peerEmoji = typeof (peer as { emoji?: unknown } | null | undefined)?.emoji === "string" ? String((peer as unknown as { emoji: string }).emoji) : null;

  const poll = (m: MessageView) => {
    const data = takePoll(m.poll);
    return data ? <PollBlock conversation={id} message={m.id} poll={data} me={myId} reload={load} /> : null;
  };
  const pickEmoji = (emoji: string) => {
    const el = input.current;
    const next = insertAtCaret(text, el?.selectionStart ?? text.length, el?.selectionEnd ?? text.length, emoji);
    onText(next.text);
    requestAnimationFrame(() => {
      input.current?.focus();
      input.current?.setSelectionRange(next.caret, next.caret);
    });
  };
  const sendSticker = (sticker: string, fallback: string) => {
    setPicker(null);
    const replyTo = reply;
    void run(async () => {
      await api.sendSticker(id, sticker, fallback, replyTo);
      setReply(null);
    });
  };
  const accent = safeColour(style.color);
  const accentStyle = accent ? ({ "--c-accent": accent, "--c-accent-solid": accent } as CSSProperties) : undefined;

  let lastAuthor: string | null = null;
  const rendered: ReactNode[] = [];
  messages.forEach((m, i) => {
    if (i === 0 || !sameDay(messages[i - 1].sent_at, m.sent_at)) rendered.push(<DaySeparator key={`d-${m.id}`} at={m.sent_at} />);
    const showAuthor = isGroup && !m.mine && m.author !== lastAuthor;
    lastAuthor = m.author;
    const quoted = m.reply_to ? byId.get(m.reply_to) : undefined;
    const reactions = Object.entries(m.reactions ?? {}).filter(([, who]) => who.length);
    const big = prefs.bigEmoji && !m.deleted && isBigEmoji(m.body);
    let read: string | null = null;
    if (i === lastMine && receipts) {
      if (!isGroup) {
        const at = page?.peer_read_up_to ? ids.indexOf(page.peer_read_up_to) : -1;
        if (at >= i) read = t("chat.read");
      } else {
        const n = readByCount(ids, i, page?.read_by);
        if (n > 0) read = `${t("groups.readBy")} ${n}`;
      }
    }
    const menuOpen = popover?.kind === "message" && popover.id === m.id;
    rendered.push(
      <div key={m.id} id={`m-${m.id}`} className={`message${m.mine ? " mine" : ""}`} data-message={m.id}>
        {showAuthor && <div className="message-author">{authorName(conversation as never, m.author)}</div>}
        <div className={`bubble${big ? " bubble-emoji" : ""}`}>
          {m.forwarded && <div className="forwarded">{t("chat.forwarded")}</div>}
          {quoted && (
            <div className="quote">
              <span className="quote-author">{who(quoted.author)}</span>
              <span className="quote-text">{quoted.deleted ? t("chat.deleted") : previewOf(quoted)}</span>
            </div>
          )}
          {m.attachment && !m.deleted && <AttachmentBlock conversation={id} message={m.id} attachment={m.attachment} />}
          {!m.deleted && m.sticker ? (
            <StickerArt id={m.sticker} fallback={m.body} />
          ) : (
            (m.deleted || m.body || !m.attachment) && <p className={`body${big ? " big-emoji" : ""}`}>{m.deleted ? t("chat.deleted") : m.body}</p>
          )}
          {!m.deleted && poll(m)}
          <div className="meta">
            {m.starred && <span aria-label={t("chat.saved")}>★</span>}
            {m.expires_at && <span aria-label={t("chat.disappearing")}>⏱</span>}
            {m.edited && <span className="edited">{t("chat.edited")} ·</span>}
            <span className="time">{formatTime(locale, new Date(m.sent_at * 1000), prefs.clock)}</span>
            {read && <span className="read"> · {read}</span>}
          </div>
        </div>
        {reactions.length > 0 && (
          <div className="reactions">
            {reactions.map(([emoji, accounts]) => {
              const pressed = accounts.includes(myId);
              return (
                <button type="button" key={emoji} className="reaction" aria-pressed={pressed} disabled={!active} onClick={() => void run(() => api.react(id, m.id, emoji, pressed))}>
                  {emoji}
                  {accounts.length > 1 && <span className="reaction-count">{accounts.length}</span>}
                </button>
              );
            })}
          </div>
        )}
        {!m.deleted && active && (
          <div className="message-actions">
            {quick.map((emoji) => (
              <button type="button" key={emoji} className="quick-reaction" aria-label={`${t("chat.react")} ${emoji}`} onClick={() => void run(() => api.react(id, m.id, emoji, false))}>
                {emoji}
              </button>
            ))}
            <span className="menu-anchor">
              <button type="button" className="action-react" aria-label={t("chat.moreReactions")} aria-expanded={picker?.kind === "react" && picker.id === m.id} onClick={() => setPicker(picker?.kind === "react" && picker.id === m.id ? null : { kind: "react", id: m.id })}>
                ☺
              </button>
              {picker?.kind === "react" && picker.id === m.id && (
                <Picker
                  stickers={false}
                  close={() => setPicker(null)}
                  onEmoji={(emoji) => {
                    setPicker(null);
                    void run(() => api.react(id, m.id, emoji, false));
                  }}
                />
              )}
            </span>
            <button type="button" className="action-reply" onClick={() => (setEditing(null), setReply(m.id), input.current?.focus())}>
              {t("chat.reply")}
            </button>
            <span className="menu-anchor">
              <button type="button" className="action-more" aria-label={t("chat.more")} aria-expanded={menuOpen} onClick={() => setPopover(menuOpen ? null : { kind: "message", id: m.id })}>
                ⋯
              </button>
              {menuOpen && <Menu items={messageMenu(m)} close={() => setPopover(null)} label={t("chat.more")} />}
            </span>
          </div>
        )}
      </div>,
    );
  });

  const target = editing ? byId.get(editing) : reply ? byId.get(reply) : undefined;
  const hasText = text.trim().length > 0;
  const showSend = text.length > 0 || pending.length > 0 || editing !== null;
  const headOpen = popover?.kind === "head";

  return (
    <section
      className="conversation"
      data-conversation={id}
      style={accentStyle}
      onDragOver={(e) => {
        if (!active || !e.dataTransfer.types.includes("Files")) return;
        e.preventDefault();
        setDragging(true);
      }}
      onDragLeave={(e) => e.currentTarget === e.target && setDragging(false)}
      onDrop={(e) => {
        setDragging(false);
        if (!active || !e.dataTransfer.files.length) return;
        e.preventDefault();
        void addFiles([...e.dataTransfer.files]);
      }}
    >
      <header className="conversation-head">
        <button type="button" className="head-who" onClick={() => setPanel(!panel)}>
          <ConversationAvatar conversation={conversation} name={title} />
          <span>
            <span className="head-title">
              {title}
              {peerEmoji && <span className="peer-emoji"> {peerEmoji}</span>}
            </span>
            <span className="head-status">{typingLine ?? (isGroup ? `${t("groups.count", { n: members.length })} · ${t("chat.quorvelle")}` : t("chat.quorvelle"))}</span>
          </span>
        </button>
        {active && appInfo.settings.calls_enabled && <CallButtons conversation={id} />}
        <label className="head-delay">
          <span className="sr-only">{t("chat.disappearing")}</span>
          <select
            aria-label={t("chat.disappearing")}
            value={String(page?.disappearing ?? conversation.disappearing ?? "")}
            onChange={(e) => {
              const seconds = e.target.value ? Number(e.target.value) : null;
              void run(() => api.setDisappearing(id, seconds));
            }}
          >
            {DELAYS.map(([s, key]) => (
              <option key={key} value={s === null ? "" : String(s)}>
                {t(key)}
              </option>
            ))}
          </select>
        </label>
        {active && (
          <span className="menu-anchor">
            <button type="button" className="round-button head-more" aria-label={t("chat.more")} aria-expanded={headOpen} onClick={() => setPopover(headOpen ? null : { kind: "head" })}>
              ⋮
            </button>
            {headOpen && <Menu items={headItems} close={() => setPopover(null)} label={t("chat.more")} />}
          </span>
        )}
      </header>
      {pinnedLast && (
        <div className="pinned-bar" data-pinned={pinnedLast.id}>
          <span className="pinned-label">{t("chat.pinned")}</span> {previewOf(pinnedLast)}
        </div>
      )}
      {myState === "request" && (
        <div className="request-banner">
          <p>{isGroup ? `${title} — ${t("groups.pending")}` : `${title} ${t("chat.requestBanner")}`}</p>
          <button type="button" className="button primary" disabled={busy} onClick={() => void run(() => api.accept(id))}>
            {t("chat.accept")}
          </button>
          <button
            type="button"
            className="button"
            disabled={busy}
            onClick={() =>
              void run(async () => {
                await api.decline(id);
                chat.select(null);
              })
            }
          >
            {t("chat.decline")}
          </button>
        </div>
      )}
      <div className={`messages${wallpaper ? " wallpaper" : ""}`} ref={area} data-wallpaper={wallpaper ?? undefined}>
        {page && messages.length === 0 && <p className="messages-empty">{t("chat.empty")}</p>}
        {rendered}
      </div>
      {dragging && <div className="drop-zone">{t("media.drop")}</div>}
      {error && (
        <p className="view-error" role="alert">
          {error}
        </p>
      )}
      {active && (
        <div className="composer">
          {pending.length > 0 && (
            <ul className="pending-files">
              {pending.map((p) => (
                <li key={p.key} className="pending-file">
                  {p.preview && p.meta.kind === "image" ? <img src={p.preview} alt="" /> : <span aria-hidden="true">📄</span>}
                  <span className="pending-name">{p.meta.name}</span>
                  <button type="button" className="button" onClick={() => dropPending(p.key)}>
                    {t("media.remove")}
                  </button>
                </li>
              ))}
            </ul>
          )}
          {(editing || reply) && (
            <div className="composer-context">
              <span className="context-label">{editing ? t("chat.editing") : t("chat.replyingTo")}</span>
              <span className="context-text">{target ? previewOf(target) : ""}</span>
              <button type="button" className="button" aria-label={t("chat.cancel")} onClick={clearTargets}>
                ×
              </button>
            </div>
          )}
          {busy && pending.length > 0 && <p className="composer-hint">{t("media.sending")}</p>}
          {recording ? (
            <div className="recording">
              <span className="recording-dot" aria-hidden="true" />
              <span>{t("media.recording")}</span>
              <span className="recording-time">{formatDuration(elapsed)}</span>
              <button type="button" className="button" onClick={cancelRecording}>
                {t("media.cancelRecording")}
              </button>
              <button type="button" className="button primary" onClick={() => void sendRecording()}>
                {t("media.sendVoice")}
              </button>
            </div>
          ) : (
            <div className="composer-row">
              <input
                ref={chooser}
                type="file"
                multiple
                hidden
                onChange={(e) => {
                  const files = [...(e.target.files ?? [])];
                  e.target.value = "";
                  void addFiles(files);
                }}
              />
              {!editing && appInfo.settings.uploads_enabled && (
                <button type="button" className="round-button attach" aria-label={t("media.attach")} onClick={() => chooser.current?.click()}>
                  +
                </button>
              )}
              {(page?.disappearing ?? null) !== null && (
                <span className="composer-timer" aria-label={t("chat.disappearing")}>
                  ⏱
                </span>
              )}
              <span className="menu-anchor">
                <button type="button" className="round-button emoji-open" aria-label={t("picker.title")} aria-expanded={picker?.kind === "composer"} onClick={() => setPicker(picker?.kind === "composer" ? null : { kind: "composer" })}>
                  🙂
                </button>
                {picker?.kind === "composer" && <Picker stickers={!editing} close={() => setPicker(null)} onEmoji={pickEmoji} onSticker={sendSticker} />}
              </span>
              <textarea
                ref={input}
                rows={1}
                maxLength={4000}
                value={text}
                placeholder={pending.length ? t("media.caption") : t("chat.placeholder")}
                onChange={(e) => onText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Escape") {
                    setReply(null);
                    setEditing(null);
                    return;
                  }
                  if (submitsOnEnter(e, prefs.enterSends)) {
                    e.preventDefault();
                    submit();
                  }
                }}
                onPaste={(e) => {
                  const files = [...e.clipboardData.files];
                  if (!files.length) return;
                  e.preventDefault();
                  void addFiles(files);
                }}
              />
              {hasText && !editing && !pending.length && (
                <button type="button" className="round-button schedule-open" aria-label={t("schedule.title")} title={t("schedule.title")} disabled={busy} onClick={() => setDialog("schedule")}>
                  ⏰
                </button>
              )}
              {showSend ? (
                <button type="button" className="button primary send" disabled={busy || (!hasText && !pending.length)} onClick={submit}>
                  {t("chat.send")}
                </button>
              ) : (
                appInfo.settings.uploads_enabled && (
                  <button type="button" className="round-button record" aria-label={t("media.record")} disabled={busy} onClick={() => void startRecording()}>
                    🎤
                  </button>
                )
              )}
            </div>
          )}
        </div>
      )}
      {dialog === "forward" && forwarding && (
        <ForwardDialog
          from={id}
          close={() => setDialog(null)}
          onForward={(to) => {
            setDialog(null);
            void run(() => api.forwardMessage(id, forwarding, to));
          }}
        />
      )}
      {dialog === "export" && <ExportDialog conversation={conversation} title={title} close={() => setDialog(null)} />}
      {dialog === "safety" && <SafetyDialog id={id} close={() => setDialog(null)} />}
      {panel && !isGroup && peer && <PeerPanel conversation={conversation} close={() => setPanel(false)} />}
      {panel && isGroup && (
        <GroupPanel
          conversation={conversation}
          close={() => setPanel(false)}
          left={() => {
            setPanel(false);
            chat.select(null);
          }}
        />
      )}
      {dialog === "files" && <ConversationFilesDialog conversation={id} close={() => setDialog(null)} />}
      {dialog === "style" && <StyleDialog conversation={id} close={() => setDialog(null)} />}
      {dialog === "poll" && <NewPollDialog conversation={id} close={() => setDialog(null)} done={load} />}
      {dialog === "schedule" && <ScheduleDialog conversation={id} text={text} close={() => setDialog(null)} done={() => setText("")} />}
      {reporting && <ReportDialog target={{ kind: "private_message", account_id: reporting.author }} text={reporting.body || null} close={() => setReporting(null)} />}
    </section>
  );
}

function ForwardDialog({ from, close, onForward }: { from: string; close: () => void; onForward: (to: string) => void }) {
  const { t } = useI18n();
  const { conversations } = useChat();
  const targets = conversations.filter((c) => c.my_state === "active");
  void from;
  return (
    <Dialog title={t("chat.forwardTo")} close={close}>
      <ul className="forward-list">
        {targets.map((c) => {
          const name = conversationTitle(c as never, t("groups.fallback"));
          return (
            <li key={c.id}>
              <button type="button" className="forward-target" onClick={() => onForward(c.id)}>
                <Avatar account={c.peer?.account_id} image={c.peer_avatar as string | null} name={name} />
                <span>{name}</span>
              </button>
            </li>
          );
        })}
      </ul>
      <button type="button" className="button" onClick={close}>
        {t("chat.cancel")}
      </button>
    </Dialog>
  );
}

// The authors map names every member and the peer (display name, else username).
export function authorsOf(conversation: Conversation): Record<string, string> {
  const authors: Record<string, string> = {};
  const members = (conversation.members as Array<{ profile?: { account_id?: string } & Record<string, unknown> } & Record<string, unknown>> | undefined) ?? [];
  for (const m of members) {
    const profile = (m.profile ?? m) as { account_id?: string; username?: string | null; display_name?: string | null };
    if (profile.account_id) authors[profile.account_id] = personName(profile);
  }
  if (conversation.peer?.account_id) authors[conversation.peer.account_id] = personName(conversation.peer);
  return authors;
}

function ExportDialog({ conversation, title, close }: { conversation: Conversation; title: string; close: () => void }) {
  const { t } = useI18n();
  const [path, setPath] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const start = async () => {
    setBusy(true);
    setError(null);
    try {
      setPath(String(await api.exportConversation(conversation.id, title, authorsOf(conversation))));
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog title={t("chat.export")} close={close}>
      {path ? (
        <p className="export-path">
          {t("media.saved")} {path}
        </p>
      ) : (
        <p>{t("chat.exportText")}</p>
      )}
      {error && <p role="alert">{error}</p>}
      {path ? (
        <button type="button" className="button" onClick={close}>
          {t("chat.close")}
        </button>
      ) : (
        <>
          <button type="button" className="button" onClick={close}>
            {t("chat.cancel")}
          </button>
          <button type="button" className="button primary" disabled={busy} onClick={() => void start()}>
            {t("chat.exportButton")}
          </button>
        </>
      )}
    </Dialog>
  );
}

function SafetyDialog({ id, close }: { id: string; close: () => void }) {
  const { t } = useI18n();
  const [groups, setGroups] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    api.safetyNumber(id).then(
      (reply) => live && setGroups(Array.isArray(reply) ? reply.map(String) : []),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [id]);
  return (
    <Dialog title={t("chat.safety")} close={close}>
      <p>{t("chat.safetyText")}</p>
      <div className="safety-number">
        {groups.map((g, i) => (
          <span key={i} className="safety-group">
            {g}
          </span>
        ))}
      </div>
      <button type="button" className="button" onClick={close}>
        {t("chat.close")}
      </button>
    </Dialog>
  );
}

export type { CSSProperties };
