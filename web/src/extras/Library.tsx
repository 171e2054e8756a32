// The library (kept messages, files, scheduled messages) and the files list of one conversation.
import { useCallback, useEffect, useRef, useState } from "react";
import { File as FileIcon, Image, Mic, Star, Trash2, Video } from "lucide-react";
import { api } from "../api";
import { failureText } from "../action";
import { useChat } from "../chat";
import { formatBytes, useI18n } from "../i18n";
import { conversationTitle } from "../names";
import { Dialog } from "../chat/Menu";
import { jumpToMessage } from "../chat/jump";
import { useEvent } from "../events";
import { selectFiles, totalSize, type FileHit, type FileKind } from "./rules";

interface Hit extends FileHit {
  message: FileHit["message"] & { body: string };
}

interface Scheduled {
  id: string;
  conversation: string;
  body: string;
  send_at: number;
}

const list = <T,>(reply: unknown): T[] => (Array.isArray(reply) ? (reply as T[]) : []);

function useWhen() {
  const { locale } = useI18n();
  return (seconds: number) => new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" }).format(new Date(seconds * 1000));
}

function useTitleOf() {
  const { t } = useI18n();
  const { conversations } = useChat();
  return (id: string) => {
    const c = conversations.find((x) => x.id === id);
    return c ? conversationTitle(c as never, t("groups.fallback")) : t("groups.fallback");
  };
}

const KINDS: ReadonlyArray<[FileKind, string]> = [
  ["all", "library.all"],
  ["image", "library.images"],
  ["video", "library.videos"],
  ["voice", "library.voices"],
  ["file", "library.documents"],
];

const KIND_ICONS: Record<string, typeof FileIcon> = { image: Image, video: Video, voice: Mic, file: FileIcon };

export function FilesList({ conversation, close }: { conversation: string | null; close: () => void }) {
  const { t, locale } = useI18n();
  const chat = useChat();
  const when = useWhen();
  const titleOf = useTitleOf();
  const [hits, setHits] = useState<Hit[] | null>(null);
  const [kind, setKind] = useState<FileKind>("all");
  const [bySize, setBySize] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    api.files(conversation).then(
      (r) => live && setHits(list<Hit>(r)),
      (e: unknown) => live && setError(failureText(e)),
    );
    return () => {
      live = false;
    };
  }, [conversation]);
  const shown = selectFiles(hits ?? [], kind, bySize);
  const save = async (h: Hit) => {
    setError(null);
    try {
      const path = await api.saveAttachment(h.conversation_id, h.message.id);
      setNotice(`${t("media.saved")} ${String(path)}`);
    } catch (e) {
      setError(failureText(e));
    }
  };
  return (
    <div className="files-list">
      <div className="files-tools">
        <select aria-label={t("library.kind")} value={kind} onChange={(e) => setKind(e.target.value as FileKind)}>
          {KINDS.map(([k, key]) => (
            <option key={k} value={k}>
              {t(key)}
            </option>
          ))}
        </select>
        <button type="button" className="button files-sort" onClick={() => setBySize(!bySize)}>
          {bySize ? t("library.byDate") : t("library.bySize")}
        </button>
      </div>
      {shown.length > 0 && <p className="files-total">{t("library.total", { n: shown.length, size: formatBytes(locale, totalSize(shown)) })}</p>}
      {hits && shown.length === 0 && <p className="empty">{t("library.filesEmpty")}</p>}
      {notice && <p className="notice success" role="status">{notice}</p>}
      {error && <p role="alert">{error}</p>}
      <ul className="library-rows">
        {shown.map((h) => {
          const a = h.message.attachment!;
          const Icon = KIND_ICONS[a.kind] ?? FileIcon;
          return (
            <li key={h.message.id} className="file-row" data-message={h.message.id}>
              <button
                type="button"
                className="library-entry"
                onClick={() => {
                  close();
                  jumpToMessage(chat.select, h.conversation_id, h.message.id);
                }}
              >
                <Icon size={18} aria-hidden="true" />
                <span>
                  <span className="entry-title">{a.kind === "voice" ? t("media.voice") : a.name}</span>
                  <span className="entry-small">
                    {conversation === null && `${titleOf(h.conversation_id)} · `}
                    {formatBytes(locale, a.size)} · {when(h.message.sent_at)}
                  </span>
                </span>
              </button>
              <button type="button" className="button" onClick={() => void save(h)}>
                {t("groups.save")}
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

function Saved({ close }: { close: () => void }) {
  const { t } = useI18n();
  const chat = useChat();
  const when = useWhen();
  const titleOf = useTitleOf();
  const [hits, setHits] = useState<Hit[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const load = useCallback(() => api.starred().then((r) => setHits(list<Hit>(r)), (e: unknown) => setError(failureText(e))), []);
  useEffect(() => void load(), [load]);
  return (
    <>
      {hits && hits.length === 0 && <p className="empty">{t("library.savedEmpty")}</p>}
      {error && <p role="alert">{error}</p>}
      <ul className="library-rows">
        {(hits ?? []).map((h) => (
          <li key={h.message.id} className="saved-row" data-message={h.message.id}>
            <button
              type="button"
              className="library-entry"
              onClick={() => {
                close();
                jumpToMessage(chat.select, h.conversation_id, h.message.id);
              }}
            >
              <span>
                <span className="entry-title">{titleOf(h.conversation_id)}</span>
                <span className="entry-body">{h.message.body || h.message.attachment?.name || ""}</span>
                <span className="entry-small">{when(h.message.sent_at)}</span>
              </span>
            </button>
            <button type="button" className="round-button" aria-label={t("chat.unsave")} onClick={() => void api.star(h.conversation_id, h.message.id, false).then(load, (e: unknown) => setError(failureText(e)))}>
              <Star size={16} aria-hidden="true" />
            </button>
          </li>
        ))}
      </ul>
    </>
  );
}

function ScheduledList() {
  const { t } = useI18n();
  const when = useWhen();
  const titleOf = useTitleOf();
  const [items, setItems] = useState<Scheduled[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  const load = useCallback(() => {
    api.scheduled().then((r) => live.current && setItems(list<Scheduled>(r)), (e: unknown) => live.current && setError(failureText(e)));
  }, []);
  useEffect(() => {
    live.current = true;
    load();
    return () => {
      live.current = false;
    };
  }, [load]);
  // A message the background sender sent (or gave up on) leaves the list.
  useEvent("scheduled", load);
  return (
    <>
      <p className="hint">{t("schedule.hint")}</p>
      {items && items.length === 0 && <p className="empty">{t("library.scheduledEmpty")}</p>}
      {error && <p role="alert">{error}</p>}
      <ul className="library-rows">
        {(items ?? []).map((s) => (
          <li key={s.id} className="scheduled-row" data-scheduled={s.id}>
            <span>
              <span className="entry-title">{titleOf(s.conversation)}</span>
              <span className="entry-body">{s.body}</span>
              <span className="entry-small">{when(s.send_at)}</span>
            </span>
            <button type="button" className="round-button" aria-label={t("chat.delete")} onClick={() => void api.cancelScheduled(s.id).then((r) => setItems(list<Scheduled>(r)), (e: unknown) => setError(failureText(e)))}>
              <Trash2 size={16} aria-hidden="true" />
            </button>
          </li>
        ))}
      </ul>
    </>
  );
}

export type LibrarySegment = "saved" | "files" | "scheduled";

export function LibraryDialog({ start = "saved", close }: { start?: LibrarySegment; close: () => void }) {
  const { t } = useI18n();
  const [segment, setSegment] = useState<LibrarySegment>(start);
  const segments: Array<[LibrarySegment, string]> = [
    ["saved", "library.saved"],
    ["files", "library.files"],
    ["scheduled", "library.scheduled"],
  ];
  return (
    <Dialog title={t("library.title")} close={close}>
      <button type="button" className="round-button dialog-close" aria-label={t("chat.close")} onClick={close}>
        ×
      </button>
      <div className="segments" role="tablist">
        {segments.map(([s, key]) => (
          <button type="button" role="tab" key={s} aria-selected={segment === s} onClick={() => setSegment(s)}>
            {t(key)}
          </button>
        ))}
      </div>
      {segment === "saved" && <Saved close={close} />}
      {segment === "files" && <FilesList conversation={null} close={close} />}
      {segment === "scheduled" && <ScheduledList />}
    </Dialog>
  );
}

export function ConversationFilesDialog({ conversation, close }: { conversation: string; close: () => void }) {
  const { t } = useI18n();
  return (
    <Dialog title={t("library.files")} close={close}>
      <FilesList conversation={conversation} close={close} />
      <button type="button" className="button" onClick={close}>
        {t("chat.close")}
      </button>
    </Dialog>
  );
}
