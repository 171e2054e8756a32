// The peer's profile panel: the profile, the private contact card, notifications, blocking and
// the media shared in the conversation.
import { useEffect, useState } from "react";
import { api } from "../api";
import { failureText } from "../action";
import { useChat, type Conversation } from "../chat";
import { formatBytes, useI18n } from "../i18n";
import { isMuted, usePersonal } from "../personal";
import { Avatar } from "../chat/media";
import { jumpToMessage } from "../chat/jump";
import { ReportDialog } from "../extras/Dialogs";
import { rowTime, safeColour } from "../chat/rules";

interface Profile {
  account_id: string;
  username?: string | null;
  display_name?: string | null;
  emoji?: string | null;
  status_text?: string | null;
  bio?: string | null;
  link?: string | null;
  color?: string | null;
  badges?: unknown;
  [field: string]: unknown;
}

interface FileHit {
  conversation_id: string;
  message: { id: string; sent_at: number; attachment?: { kind: string; name: string; size: number } | null };
}

type Mode = "card" | "contact" | "block";
type MediaTab = "media" | "files" | "voices";

function SharedMedia({ conversation }: { conversation: string }) {
  const { t, locale } = useI18n();
  const chat = useChat();
  const [hits, setHits] = useState<FileHit[]>([]);
  const [tab, setTab] = useState<MediaTab>("media");
  useEffect(() => {
    let live = true;
    api.files(conversation).then(
      (reply) => live && setHits(Array.isArray(reply) ? [...(reply as FileHit[])].sort((a, b) => b.message.sent_at - a.message.sent_at) : []),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [conversation]);
  const kinds: Record<MediaTab, string[]> = { media: ["image", "video"], files: ["file"], voices: ["voice"] };
  const shown = hits.filter((h) => kinds[tab].includes(h.message.attachment?.kind ?? ""));
  return (
    <section className="shared-media">
      <div className="segments" role="tablist">
        {(["media", "files", "voices"] as MediaTab[]).map((k) => (
          <button type="button" role="tab" key={k} aria-selected={tab === k} onClick={() => setTab(k)}>
            {t(`plus.${k}`)}
          </button>
        ))}
      </div>
      {shown.length === 0 ? (
        <p className="muted">{t("plus.nothing")}</p>
      ) : (
        <ul className="shared-list">
          {shown.map((h) => (
            <li key={h.message.id}>
              <button type="button" onClick={() => jumpToMessage(chat.select, h.conversation_id, h.message.id)}>
                <span className="shared-name">{h.message.attachment?.kind === "voice" ? t("media.voice") : h.message.attachment?.name}</span>
                <span className="shared-meta">
                  {formatBytes(locale, h.message.attachment?.size ?? 0)}, {rowTime(h.message.sent_at, locale, "auto", t("plus.yesterday"))}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function PeerPanel({ conversation, close }: { conversation: Conversation; close: () => void }) {
  const { t } = useI18n();
  const chat = useChat();
  const { personal, change } = usePersonal();
  const [profile, setProfile] = useState<Profile>(conversation.peer as Profile);
  const [mode, setMode] = useState<Mode>("card");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [reporting, setReporting] = useState(false);
  const accountId = (conversation.peer as Profile).account_id;
  const card = (personal.contacts as Record<string, { nickname?: string | null; note?: string | null; username?: string }>)[accountId];
  const [nickname, setNickname] = useState(card?.nickname ?? "");
  const [note, setNote] = useState(card?.note ?? "");

  useEffect(() => {
    let live = true;
    api.userProfile(accountId).then(
      (reply) => {
        if (live && reply && typeof reply === "object" && "account_id" in reply) setProfile(reply as Profile);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [accountId]);

  const act = async (action: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
      return true;
    } catch (e) {
      setError(failureText(e));
      return false;
    } finally {
      setBusy(false);
    }
  };
  const muted = isMuted(personal, conversation.id);
  const realName = profile.display_name || profile.username || "";
  const name = card?.nickname || realName;
  const colour = safeColour(profile.color);
  const link = typeof profile.link === "string" ? profile.link : null;

  return (
    <aside className="side-panel peer-panel" aria-label={t("profile.title")}>
      <header className="panel-head">
        <h2>{t("profile.view")}</h2>
        <button type="button" className="round-button" aria-label={t("chat.close")} onClick={close}>
          ×
        </button>
      </header>
      <div className="peer-top" style={colour ? { background: colour } : undefined}>
        {typeof conversation.peer_banner === "string" && <Avatar account={accountId} image={conversation.peer_banner} which="banner" name="" />}
        <Avatar account={accountId} image={conversation.peer_avatar as string | null} name={name} large />
        <h3 className="peer-name">
          {name}
          {profile.emoji && <span> {profile.emoji}</span>}
        </h3>
        <p className="peer-status">{profile.status_text || (profile.username ? `@${profile.username}` : "")}</p>
      </div>
      {error && <p role="alert">{error}</p>}
      {mode === "card" && (
        <>
          <dl className="peer-card">
            {card?.nickname && realName && (
              <>
                <dt>{t("account.displayName")}</dt>
                <dd>{realName}</dd>
              </>
            )}
            <dt>{t("plus.username")}</dt>
            <dd>@{profile.username}</dd>
            <dt>{t("plus.bio")}</dt>
            <dd>{profile.bio || t("profile.noBio")}</dd>
            {link && (
              <>
                <dt>{t("account.link")}</dt>
                <dd>
                  <button type="button" className="link-button" onClick={() => void act(() => api.openLink(link))}>
                    {link.replace(/^https:\/\//, "")}
                  </button>
                </dd>
              </>
            )}
            {card?.note && (
              <>
                <dt>{t("contacts.note")}</dt>
                <dd>{card.note}</dd>
              </>
            )}
          </dl>
          <label className="switch">
            <input
              type="checkbox"
              role="switch"
              checked={!muted}
              onChange={() => void act(() => change({ op: "mute", conversation: conversation.id, until: muted ? null : 0 }))}
            />
            {t("plus.notifications")}
          </label>
          <div className="panel-actions">
            <button type="button" className="button" onClick={() => setMode("contact")}>
              {card ? t("contacts.edit") : t("contacts.add")}
            </button>
            <button type="button" className="button danger" onClick={() => setMode("block")}>
              {t("contacts.block")}
            </button>
            <button type="button" className="button danger" data-action="report" onClick={() => setReporting(true)}>
              {t("report.action")}
            </button>
          </div>
          <SharedMedia conversation={conversation.id} />
        </>
      )}
      {mode === "contact" && (
        <form
          className="contact-form"
          onSubmit={(e) => {
            e.preventDefault();
            void act(() =>
              change({
                op: "save_contact",
                account_id: accountId,
                username: profile.username ?? "",
                nickname: nickname.trim() || null,
                note: note.trim() || null,
              }),
            ).then((ok) => ok && setMode("card"));
          }}
        >
          <label>
            {t("contacts.nickname")}
            <input autoFocus maxLength={48} value={nickname} onChange={(e) => setNickname(e.target.value)} />
          </label>
          <p className="hint">{t("contacts.private")}</p>
          <label>
            {t("contacts.note")}
            <textarea maxLength={300} value={note} onChange={(e) => setNote(e.target.value)} />
          </label>
          <button type="submit" className="button primary" disabled={busy}>
            {t("groups.save")}
          </button>
          {card && (
            <button
              type="button"
              className="button"
              disabled={busy}
              onClick={() =>
                void act(() => change({ op: "remove_contact", account_id: accountId })).then((ok) => {
                  if (!ok) return;
                  setNickname("");
                  setNote("");
                  setMode("card");
                })
              }
            >
              {t("contacts.remove")}
            </button>
          )}
          <button type="button" className="button" onClick={() => setMode("card")}>
            {t("chat.cancel")}
          </button>
        </form>
      )}
      {mode === "block" && (
        <div className="block-view">
          <p>{t("contacts.blockText")}</p>
          <button
            type="button"
            className="button danger"
            disabled={busy}
            onClick={() =>
              void act(() => api.block(accountId)).then(async (ok) => {
                if (!ok) return;
                close();
                chat.select(null);
                await chat.reloadConversations().catch(() => {});
              })
            }
          >
            {t("contacts.block")}
          </button>
          <button type="button" className="button" onClick={() => setMode("card")}>
            {t("chat.cancel")}
          </button>
        </div>
      )}
      {reporting && <ReportDialog target={{ kind: "user", account_id: accountId }} close={() => setReporting(false)} />}
    </aside>
  );
}
