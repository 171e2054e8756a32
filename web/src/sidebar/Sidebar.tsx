// The side bar of the messages view: message search with its filters, the folder tabs, the
// requests, the conversation rows with their menu, the folder dialog and the new-conversation form.
import { useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { api } from "../api";
import { failureText } from "../action";
import { useSignedIn } from "../auth";
import { useChat, type Conversation } from "../chat";
import { useI18n, type Clock } from "../i18n";
import { authorName, conversationTitle, personName } from "../names";
import { isMuted, usePersonal } from "../personal";
import { Library } from "lucide-react";
import { openLibrary } from "../extras/opener";
import { ConversationAvatar } from "../extras/GroupPanel";
import { jumpToMessage } from "../chat/jump";
import { Dialog, Menu, type MenuItem } from "../chat/Menu";
import { dayField, foldersOf, fromOfDay, parseMembers, rowTime, tabConversations, untilField, untilOfDay, type Folder } from "../chat/rules";

const SEARCH_DELAY_MS = 250;
const KIND_LABELS: Array<[string | null, string]> = [
  [null, "search.anyKind"],
  ["image", "library.images"],
  ["video", "library.videos"],
  ["voice", "library.voices"],
  ["file", "library.documents"],
  ["link", "search.links"],
  ["poll", "search.polls"],
];

export interface SearchFilter {
  conversation: string | null;
  author: string | null;
  kind: string | null;
  from: number | null;
  until: number | null;
}

const NO_FILTER: SearchFilter = { conversation: null, author: null, kind: null, from: null, until: null };

// The filter sent with a search: null when no field is set.
export function filterOrNull(f: SearchFilter): SearchFilter | null {
  return Object.values(f).some((v) => v !== null) ? f : null;
}

// A search runs for two characters or more, or with any filter field set.
export function searches(query: string, f: SearchFilter): boolean {
  return query.trim().length >= 2 || filterOrNull(f) !== null;
}

interface Hit {
  conversation_id: string;
  message: { id: string; body?: string; attachment?: { name?: string } | null };
}

function Search({ onResults }: { onResults: (shown: boolean) => void }) {
  const { t } = useI18n();
  const chat = useChat();
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<SearchFilter>(NO_FILTER);
  const [panel, setPanel] = useState(false);
  const [hits, setHits] = useState<Hit[] | null>(null);
  const myId = ((useSignedIn().account ?? {}) as { account_id?: string }).account_id ?? "";
  const on = searches(query, filter);
  useEffect(() => onResults(on), [on, onResults]);
  useEffect(() => {
    if (!on) {
      setHits(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      api.search(query, filterOrNull(filter)).then(
        (reply) => live && setHits(Array.isArray(reply) ? (reply as Hit[]) : []),
        () => live && setHits([]),
      );
    }, SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [query, filter, on]);
  const clear = () => {
    setQuery("");
    setFilter(NO_FILTER);
    setPanel(false);
  };
  const activeList = chat.conversations.filter((c) => c.my_state === "active" && !c.community_id);
  const chosen = activeList.find((c) => c.id === filter.conversation);
  const others = chosen
    ? chosen.kind === "group"
      ? ((chosen.members as Array<{ profile?: { account_id: string } }> | undefined) ?? []).map((m) => m.profile?.account_id).filter((a): a is string => !!a && a !== myId)
      : chosen.peer
        ? [chosen.peer.account_id]
        : []
    : [];
  const titleOf = (id: string) => {
    const c = chat.conversations.find((x) => x.id === id);
    return c ? conversationTitle(c as never, t("groups.fallback")) : t("groups.fallback");
  };
  return (
    <div className="search">
      <div className="search-box">
        <input type="search" aria-label={t("chat.search")} placeholder={t("chat.search")} value={query} onChange={(e) => setQuery(e.target.value)} />
        <button type="button" className="round-button" aria-label={t("search.filters")} aria-expanded={panel} onClick={() => setPanel(!panel)}>
          ⚲
        </button>
        {(query || filterOrNull(filter) || panel) && (
          <button type="button" className="round-button search-clear" aria-label={t("chat.cancel")} onClick={clear}>
            ×
          </button>
        )}
      </div>
      {panel && (
        <fieldset className="search-filters" aria-label={t("search.filters")}>
          <legend>{t("search.filters")}</legend>
          <label>
            {t("search.conversation")}
            <select value={filter.conversation ?? ""} onChange={(e) => setFilter({ ...filter, conversation: e.target.value || null, author: null })}>
              <option value="">{t("search.anywhere")}</option>
              {activeList.map((c) => (
                <option key={c.id} value={c.id}>
                  {conversationTitle(c as never, t("groups.fallback"))}
                </option>
              ))}
            </select>
          </label>
          <label>
            {t("search.author")}
            <select value={filter.author ?? ""} onChange={(e) => setFilter({ ...filter, author: e.target.value || null })}>
              <option value="">{t("search.anyone")}</option>
              {myId && <option value={myId}>{t("chat.you")}</option>}
              {chosen && others.map((a) => <option key={a} value={a}>{authorName(chosen as never, a)}</option>)}
            </select>
          </label>
          <label>
            {t("library.kind")}
            <select value={filter.kind ?? ""} onChange={(e) => setFilter({ ...filter, kind: e.target.value || null })}>
              {KIND_LABELS.map(([k, key]) => (
                <option key={key} value={k ?? ""}>
                  {t(key)}
                </option>
              ))}
            </select>
          </label>
          <label>
            {t("search.from")}
            <input type="date" value={dayField(filter.from)} onChange={(e) => setFilter({ ...filter, from: fromOfDay(e.target.value) })} />
          </label>
          <label>
            {t("search.until")}
            <input type="date" value={untilField(filter.until)} onChange={(e) => setFilter({ ...filter, until: untilOfDay(e.target.value) })} />
          </label>
        </fieldset>
      )}
      {on && hits !== null && (
        <ul className="search-results">
          {hits.length === 0 ? (
            <li className="muted">{t("chat.noResults")}</li>
          ) : (
            hits.map((h) => (
              <li key={`${h.conversation_id}:${h.message.id}`}>
                <button
                  type="button"
                  className="hit"
                  onClick={() => {
                    clear();
                    jumpToMessage(chat.select, h.conversation_id, h.message.id);
                  }}
                >
                  <span className="hit-title">{titleOf(h.conversation_id)}</span>
                  <span className="hit-body">{h.message.body || h.message.attachment?.name || ""}</span>
                </button>
              </li>
            ))
          )}
        </ul>
      )}
    </div>
  );
}

function Row({ c, clock, onMenu }: { c: Conversation; clock: Clock; onMenu: (c: Conversation, at: { x: number; y: number }) => void }) {
  const { t, locale } = useI18n();
  const chat = useChat();
  const { personal } = usePersonal();
  const myId = ((useSignedIn().account ?? {}) as { account_id?: string }).account_id ?? "";
  const title = conversationTitle(c as never, t("groups.fallback"));
  const isGroup = c.kind === "group";
  const typist = chat.privacy.typingIndicators ? chat.typing[c.id] : null;
  const open = chat.selected === c.id;
  let second: string;
  if (typist) second = isGroup ? `${authorName(c as never, typist)} ${t("chat.typing")}` : t("chat.typing");
  else if (!open && typeof c.draft === "string" && c.draft) second = `${t("chat.draft")} ${c.draft}`;
  else {
    const prefix = isGroup && typeof c.last_author === "string" ? `${c.last_author === myId ? t("chat.you") : authorName(c as never, c.last_author)} : ` : "";
    const kind = typeof c.last_attachment === "string" ? c.last_attachment : null;
    const icon = kind ? { image: "🖼 ", video: "🎬 ", voice: "🎤 ", file: "📄 " }[kind] ?? "" : "";
    const body = kind === "voice" ? t("media.voice") : typeof c.last === "string" && c.last ? c.last : c.peer_state === "request" ? t("chat.waiting") : "";
    second = `${prefix}${icon}${body}`;
  }
  const unread = typeof c.unread === "number" ? c.unread : 0;
  const rowRef = useRef<HTMLButtonElement>(null);
  const menu = (e: ReactMouseEvent) => {
    e.preventDefault();
    onMenu(c, { x: e.clientX, y: e.clientY });
  };
  const key = (e: ReactKeyboardEvent) => {
    if (e.key === "ContextMenu" || (e.shiftKey && e.key === "F10")) {
      e.preventDefault();
      const r = rowRef.current?.getBoundingClientRect();
      if (r) onMenu(c, { x: r.left + 24, y: r.top + 24 });
    }
  };
  return (
    <button ref={rowRef} type="button" className="row" data-row={c.id} aria-current={open ? "true" : undefined} onClick={() => chat.select(c.id)} onContextMenu={menu} onKeyDown={key}>
      <ConversationAvatar conversation={c} name={title} />
      <span className="row-main">
        <span className="row-top">
          <span className="row-title">
            {title}
            {typeof (c.peer as { emoji?: unknown } | null | undefined)?.emoji === "string" && <span> {String((c.peer as unknown as { emoji: string }).emoji)}</span>}
          </span>
          {c.disappearing ? <span className="row-icon" title={t("chat.disappearing")} aria-label={t("chat.disappearing")}>⏱</span> : null}
          {isMuted(personal, c.id) && <span className="row-icon" title={t("chat.muted")} aria-label={t("chat.muted")}>🔕</span>}
          {personal.pinned.includes(c.id) && <span className="row-icon" title={t("chat.pinned")} aria-label={t("chat.pinned")}>📌</span>}
          {typeof c.last_at === "number" && <span className="row-time">{rowTime(c.last_at, locale, clock, t("plus.yesterday"))}</span>}
        </span>
        <span className="row-bottom">
          <span className="row-second">{second}</span>
          {unread > 0 && <span className="unread">{unread > 99 ? "99+" : unread}</span>}
        </span>
      </span>
    </button>
  );
}

function FolderDialog({ folder, withConversation, close, onSaved }: { folder: Folder | null; withConversation: string | null; close: () => void; onSaved: (deleted: boolean) => void }) {
  const { t } = useI18n();
  const chat = useChat();
  const { personal, change } = usePersonal();
  const [name, setName] = useState(folder?.name ?? "");
  const [chosen, setChosen] = useState<string[]>(folder ? folder.conversations : withConversation ? [withConversation] : []);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const title = folder ? t("folders.edit") : t("folders.new");
  if (!folder && foldersOf(personal).length >= personal.max_folders)
    return (
      <Dialog title={title} close={close}>
        <p>{t("folders.limit", { n: personal.max_folders })}</p>
        <button type="button" className="button" onClick={close}>
          {t("chat.close")}
        </button>
      </Dialog>
    );
  const act = async (record: unknown, deleted: boolean) => {
    setBusy(true);
    setError(null);
    try {
      await change(record);
      onSaved(deleted);
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy(false);
    }
  };
  const candidates = chat.conversations.filter((c) => !c.community_id && c.my_state !== "request");
  return (
    <Dialog title={title} close={close}>
      <label>
        {t("folders.name")}
        <input autoFocus maxLength={32} value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <ul className="folder-choices">
        {candidates.map((c) => (
          <li key={c.id}>
            <label>
              <input
                type="checkbox"
                checked={chosen.includes(c.id)}
                onChange={(e) => setChosen(e.target.checked ? [...chosen, c.id] : chosen.filter((x) => x !== c.id))}
              />
              {conversationTitle(c as never, t("groups.fallback"))}
            </label>
          </li>
        ))}
      </ul>
      <p className="hint">{t("folders.private")}</p>
      {error && <p role="alert">{error}</p>}
      <div className="dialog-actions">
        {folder && (
          <button type="button" className="button danger" disabled={busy} onClick={() => void act({ op: "delete_folder", id: folder.id }, true)}>
            {t("folders.delete")}
          </button>
        )}
        <button type="button" className="button" onClick={close}>
          {t("chat.cancel")}
        </button>
        <button
          type="button"
          className="button primary"
          disabled={busy || !name.trim()}
          onClick={() => void act({ op: "save_folder", id: folder?.id ?? null, name: name.trim(), conversations: chosen }, false)}
        >
          {t("groups.save")}
        </button>
      </div>
    </Dialog>
  );
}

function NewConversation({ close }: { close: () => void }) {
  const { t } = useI18n();
  const chat = useChat();
  const { personal } = usePersonal();
  const [mode, setMode] = useState<"direct" | "group">("direct");
  const [who, setWho] = useState("");
  const [name, setName] = useState("");
  const [membersText, setMembersText] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const members = parseMembers(membersText);
  const needle = who.trim().toLowerCase();
  const contacts = Object.entries(personal.contacts as Record<string, { nickname?: string | null; username?: string }>)
    .filter(([, card]) => {
      const shown = (card.nickname || card.username || "").toLowerCase();
      return needle && (shown.includes(needle) || (card.username ?? "").toLowerCase().includes(needle));
    })
    .slice(0, 6);
  const open = async (make: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    const before = new Set(chat.conversations.map((c) => c.id));
    try {
      const id = String(await make());
      // The default delay goes only to a conversation that was not there before.
      if (!before.has(id) && chat.privacy.defaultTimer) await api.setDisappearing(id, chat.privacy.defaultTimer).catch(() => {});
      close();
      await chat.reloadConversations().catch(() => {});
      chat.select(id);
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="new-conversation">
      <div className="segments" role="tablist">
        <button type="button" role="tab" aria-selected={mode === "direct"} onClick={() => setMode("direct")}>
          {t("groups.direct")}
        </button>
        <button type="button" role="tab" aria-selected={mode === "group"} onClick={() => setMode("group")}>
          {t("groups.group")}
        </button>
      </div>
      {mode === "direct" ? (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            if (who.trim().length >= 3) void open(() => api.startConversation(who.trim()));
          }}
        >
          <input autoFocus aria-label={t("chat.newPlaceholder")} placeholder={t("chat.newPlaceholder")} value={who} onChange={(e) => setWho(e.target.value)} />
          <button type="submit" className="button primary" disabled={busy || who.trim().length < 3}>
            {t("chat.start")}
          </button>
          <ul className="contact-hits">
            {contacts.map(([account, card]) => (
              <li key={account}>
                <button type="button" onClick={() => void open(() => api.startConversation(account))}>
                  {card.nickname || card.username}
                </button>
              </li>
            ))}
          </ul>
        </form>
      ) : (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            if (name.trim() && members.length) void open(() => api.createGroup(name.trim(), members));
          }}
        >
          <input aria-label={t("groups.name")} placeholder={t("groups.name")} maxLength={64} value={name} onChange={(e) => setName(e.target.value)} />
          <input aria-label={t("groups.membersPlaceholder")} placeholder={t("groups.membersPlaceholder")} value={membersText} onChange={(e) => setMembersText(e.target.value)} />
          <button type="submit" className="button primary" disabled={busy || !name.trim() || members.length === 0}>
            {t("groups.create")}
          </button>
        </form>
      )}
      {error && <p role="alert">{error}</p>}
    </div>
  );
}

export function Sidebar({ clock }: { clock: Clock }) {
  const { t } = useI18n();
  const chat = useChat();
  const { personal, change } = usePersonal();
  const [tab, setTab] = useState<string>("all");
  const [searching, setSearching] = useState(false);
  const [creating, setCreating] = useState(false);
  const [menu, setMenu] = useState<{ c: Conversation; at: { x: number; y: number } } | null>(null);
  const [folderDialog, setFolderDialog] = useState<{ folder: Folder | null; with: string | null } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const folders = foldersOf(personal);
  const own = useMemo(() => chat.conversations.filter((c) => !c.community_id), [chat.conversations]);
  const anyArchived = own.some((c) => personal.archived.includes(c.id));
  const currentTab = tab === "all" || (tab === "archived" && anyArchived) || folders.some((f) => f.id === tab) ? tab : "all";
  const shown = tabConversations(own, personal, currentTab);
  const requests = currentTab === "all" ? own.filter((c) => c.my_state === "request") : [];

  const apply = (record: unknown) => {
    setError(null);
    change(record).catch((e: unknown) => setError(failureText(e)));
  };
  const rowMenu = (c: Conversation): MenuItem[] => {
    const now = Math.floor(Date.now() / 1000);
    const pinned = personal.pinned.includes(c.id);
    const archived = personal.archived.includes(c.id);
    const items: MenuItem[] = [{ label: pinned ? t("chat.unpin") : t("chat.pin"), run: () => apply({ op: "pin", conversation: c.id, on: !pinned }) }];
    if (isMuted(personal, c.id)) items.push({ label: t("chat.unmute"), run: () => apply({ op: "mute", conversation: c.id, until: null }) });
    else
      items.push(
        { label: t("chat.muteHour"), run: () => apply({ op: "mute", conversation: c.id, until: now + 3600 }) },
        { label: t("chat.muteDay"), run: () => apply({ op: "mute", conversation: c.id, until: now + 86400 }) },
        { label: t("chat.mute"), run: () => apply({ op: "mute", conversation: c.id, until: 0 }) },
      );
    items.push({ label: archived ? t("folders.unarchive") : t("folders.archive"), run: () => apply({ op: "archive", conversation: c.id, on: !archived }) });
    for (const f of folders) {
      const inside = f.conversations.includes(c.id);
      items.push({
        label: inside ? t("folders.removeFrom", { name: f.name }) : t("folders.addTo", { name: f.name }),
        run: () =>
          apply({ op: "save_folder", id: f.id, name: f.name, conversations: inside ? f.conversations.filter((x) => x !== c.id) : [...f.conversations, c.id] }),
      });
    }
    items.push({ label: t("folders.newWith"), run: () => setFolderDialog({ folder: null, with: c.id }) });
    return items;
  };
  const openFolder = (f: Folder) => (e: ReactMouseEvent) => {
    e.preventDefault();
    setFolderDialog({ folder: f, with: null });
  };

  return (
    <div className="conversation-list">
      <div className="list-tools">
        <button type="button" className="round-button new-button" aria-label={t("chat.newConversation")} aria-expanded={creating} onClick={() => setCreating(!creating)}>
          ✎
        </button>
      </div>
      {creating && <NewConversation close={() => setCreating(false)} />}
      <Search onResults={setSearching} />
      {error && (
        <p className="sidebar-error" role="alert">
          {error}
        </p>
      )}
      {!searching && own.length > 0 && (
        <div className="tabs" role="tablist">
          <button type="button" role="tab" aria-selected={currentTab === "all"} onClick={() => setTab("all")}>
            {t("folders.all")}
          </button>
          {folders.map((f) => (
            <button type="button" role="tab" key={f.id} aria-selected={currentTab === f.id} onClick={() => setTab(f.id)} onContextMenu={openFolder(f)} onDoubleClick={openFolder(f)}>
              {f.name}
            </button>
          ))}
          {anyArchived && (
            <button type="button" role="tab" aria-selected={currentTab === "archived"} onClick={() => setTab("archived")}>
              {t("folders.archived")}
            </button>
          )}
          <button type="button" className="tab-library" aria-label={t("library.title")} title={t("library.title")} onClick={() => openLibrary("saved")}>
            <Library size={16} aria-hidden="true" />
          </button>
          <button type="button" className="tab-add" aria-label={t("folders.new")} title={t("folders.new")} onClick={() => setFolderDialog({ folder: null, with: null })}>
            +
          </button>
        </div>
      )}
      {!searching &&
        (own.length === 0 ? (
          <div className="list-empty">
            <h2>{t("messages.emptyTitle")}</h2>
            <p>{t("messages.emptyText")}</p>
          </div>
        ) : (
          <>
            {requests.length > 0 && (
              <section className="requests">
                <h2>{t("chat.requests")}</h2>
                {requests.map((c) => (
                  <Row key={c.id} c={c} clock={clock} onMenu={() => {}} />
                ))}
              </section>
            )}
            {shown.length === 0 && currentTab !== "all" ? (
              <p className="muted">{t("folders.empty")}</p>
            ) : (
              shown.map((c) => <Row key={c.id} c={c} clock={clock} onMenu={(conv, at) => setMenu({ c: conv, at })} />)
            )}
          </>
        ))}
      {menu && <Menu items={rowMenu(menu.c)} at={menu.at} close={() => setMenu(null)} />}
      {folderDialog && (
        <FolderDialog
          folder={folderDialog.folder}
          withConversation={folderDialog.with}
          close={() => setFolderDialog(null)}
          onSaved={(deleted) => {
            setFolderDialog(null);
            if (deleted) setTab("all");
          }}
        />
      )}
    </div>
  );
}

export { personName };
