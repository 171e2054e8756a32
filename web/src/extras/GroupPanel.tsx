// The group avatar and the group settings panel: picture, name and description, adding members,
// the members by role with their actions, leaving.
import { useEffect, useRef, useState } from "react";
import { api } from "../api";
import { useAction } from "../action";
import { useSignedIn } from "../auth";
import { useChat, type Conversation } from "../chat";
import { useI18n } from "../i18n";
import { mediaUrls, prepareProfileImage } from "../media";
import { conversationTitle, personName } from "../names";
import { Avatar as DefaultAvatar, type AvatarSize } from "../avatar/Avatar";
import { Avatar } from "../chat/media";
import { parseMembers } from "../chat/rules";
import { useDismiss } from "../chat/Menu";
import { manages, rowActions, sortMembers, type Member, type Role } from "./rules";

// The group's picture through the media cache, else the group symbol in the id's tone.
export function GroupAvatar({ id, image, size = "md" }: { id: string; image: string | null | undefined; size?: AvatarSize }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setUrl(null);
    if (image)
      mediaUrls.get(`group:${id}:${image}`, () => api.groupImage(id), "image/jpeg").then(
        (u) => live && setUrl(u),
        () => {},
      );
    return () => {
      live = false;
    };
  }, [id, image]);
  return <DefaultAvatar name="" groupId={id} image={url} size={size} />;
}

// A conversation's avatar: the group's for a group, else the peer's picture.
export function ConversationAvatar({ conversation, name }: { conversation: Conversation; name: string }) {
  if (conversation.kind === "group") return <GroupAvatar id={conversation.id} image={conversation.peer_avatar as string | null} />;
  return <Avatar account={conversation.peer?.account_id} image={conversation.peer_avatar as string | null} name={name} />;
}

const IMAGE_TYPES = "image/jpeg,image/png,image/webp,image/gif";

export function GroupPanel({ conversation, close, left }: { conversation: Conversation; close: () => void; left: () => void }) {
  const { t, locale } = useI18n();
  const chat = useChat();
  const me = ((useSignedIn().account ?? {}) as { account_id?: string }).account_id ?? "";
  const id = conversation.id;
  const myRole = conversation.my_role as Role | undefined;
  const canManage = manages(myRole);
  const members = (conversation.members as Member[] | undefined) ?? [];
  const avatars = (conversation.member_avatars as Record<string, string> | undefined) ?? {};
  const [name, setName] = useState((conversation.title as string | null) ?? "");
  const [description, setDescription] = useState((conversation.description as string | null) ?? "");
  const [adding, setAdding] = useState("");
  const [confirmLeave, setConfirmLeave] = useState(false);
  const action = useAction();
  const { busy, error } = action;
  const box = useRef<HTMLDivElement>(null);
  const chooser = useRef<HTMLInputElement>(null);
  useDismiss(box, true, close);

  // Every change, done or refused, is followed by the conversations as the service now has them.
  const run = async (work: () => Promise<unknown>, after?: () => void) => {
    await action.run(async () => {
      await work();
      after?.();
    });
    await chat.reloadConversations().catch(() => {});
  };

  const title = conversationTitle(conversation as never, t("groups.fallback"));
  const sorted = sortMembers(members, (m) => personName(m.profile), locale);
  return (
    <div className="dialog-backdrop">
      <div ref={box} className="dialog group-panel" role="dialog" aria-modal="true" aria-label={t("groups.settings")}>
        <h2>{t("groups.settings")}</h2>
        <div className="group-head">
          {canManage ? (
            <button type="button" className="group-photo" aria-label={t("groups.photo")} disabled={busy} onClick={() => chooser.current?.click()}>
              <GroupAvatar id={id} image={conversation.peer_avatar as string | null} size="xl" />
            </button>
          ) : (
            <GroupAvatar id={id} image={conversation.peer_avatar as string | null} size="xl" />
          )}
          <input
            ref={chooser}
            type="file"
            hidden
            accept={IMAGE_TYPES}
            onChange={(e) => {
              const file = e.target.files?.[0];
              e.target.value = "";
              if (file) void run(async () => api.setGroupImage(id, await prepareProfileImage(file, "avatar")));
            }}
          />
          <div>
            <p className="group-title">{title}</p>
            <p className="group-count">
              {t("groups.count", { n: members.length })}
            </p>
          </div>
        </div>
        {canManage ? (
          <form
            className="group-form"
            onSubmit={(e) => {
              e.preventDefault();
              void run(() => api.groupUpdateInfo(id, name.trim(), description.trim() || null));
            }}
          >
            <label className="field">
              <span>{t("groups.name")}</span>
              <input name="name" maxLength={64} value={name} onChange={(e) => setName(e.target.value)} />
            </label>
            <label className="field">
              <span>{t("groups.description")}</span>
              <textarea name="description" maxLength={500} rows={2} value={description} onChange={(e) => setDescription(e.target.value)} />
            </label>
            <button type="submit" className="button primary" disabled={busy || !name.trim()}>
              {t("groups.save")}
            </button>
          </form>
        ) : (
          typeof conversation.description === "string" && conversation.description && <p className="group-description">{conversation.description}</p>
        )}
        <p className="hint">{t("groups.hint")}</p>
        {canManage && (
          <div className="group-add">
            <input name="add" aria-label={t("groups.membersPlaceholder")} placeholder={t("groups.membersPlaceholder")} value={adding} onChange={(e) => setAdding(e.target.value)} />
            <button
              type="button"
              className="button"
              disabled={busy || adding.trim().length < 3}
              onClick={() => {
                const names = parseMembers(adding);
                if (!names.length) return;
                void run(() => api.groupAddMembers(id, names), () => setAdding(""));
              }}
            >
              {t("groups.addButton")}
            </button>
          </div>
        )}
        <h3>{t("groups.members")}</h3>
        <ul className="group-members">
          {sorted.map((m) => {
            const account = m.profile.account_id;
            const actions = rowActions(myRole, me, m);
            return (
              <li key={account} className="group-member" data-account={account} data-role={m.role}>
                <Avatar account={account} image={avatars[account]} name={personName(m.profile)} />
                <span className="member-who">
                  <span className="member-name">
                    {personName(m.profile)}
                    {account === me && ` (${t("groups.you")})`}
                  </span>
                  {m.profile.username && (
                    <span className="member-username">
                      @{m.profile.username}
                      {m.state === "request" && ` · ${t("groups.invitation")}`}
                    </span>
                  )}
                </span>
                {m.role === "owner" && <span className="badge">{t("groups.owner")}</span>}
                {m.role === "admin" && <span className="badge">{t("groups.admin")}</span>}
                <span className="member-actions">
                  {actions.setAdmin && (
                    <button type="button" className="button" disabled={busy} onClick={() => void run(() => api.groupSetRole(id, account, m.role === "admin" ? "member" : "admin"))}>
                      {m.role === "admin" ? t("groups.removeAdmin") : t("groups.makeAdmin")}
                    </button>
                  )}
                  {actions.makeOwner && (
                    <button type="button" className="button" disabled={busy} onClick={() => void run(() => api.groupSetRole(id, account, "owner"))}>
                      {t("groups.makeOwner")}
                    </button>
                  )}
                  {actions.remove && (
                    <button type="button" className="button danger" disabled={busy} onClick={() => void run(() => api.groupRemoveMember(id, account))}>
                      {t("groups.remove")}
                    </button>
                  )}
                </span>
              </li>
            );
          })}
        </ul>
        {error && <p role="alert">{error}</p>}
        {confirmLeave ? (
          <div className="confirm">
            <p>{t("groups.leaveConfirm")}</p>
            <button type="button" className="button danger" disabled={busy} onClick={() => void run(() => api.groupLeave(id), left)}>
              {t("groups.leave")}
            </button>
            <button type="button" className="button" onClick={() => setConfirmLeave(false)}>
              {t("chat.cancel")}
            </button>
          </div>
        ) : (
          <div className="dialog-actions">
            <button type="button" className="button danger" onClick={() => setConfirmLeave(true)}>
              {t("groups.leave")}
            </button>
            <button type="button" className="button" onClick={close}>
              {t("chat.close")}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
