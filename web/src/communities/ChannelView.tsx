// A public channel: header, messages by pages, actions, composer with mention suggestions, and
// the members and pins panels.
import { Crown, Hash, Megaphone } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useAction } from "../action";
import { api } from "../api";
import { useSignedIn } from "../auth";
import { Avatar } from "../avatar/Avatar";
import { ReportDialog } from "../extras/Dialogs";
import { formatDate, useI18n } from "../i18n";
import type { AppearancePreferences } from "../preferences";
import { useCommunities } from "./context";
import { ChannelFeed, type FeedState } from "./controller";
import { myAccount } from "./screens";
import {
  FOLLOW_WITHIN_PX,
  QUICK_REACTIONS,
  appendMention,
  applyMention,
  channelRights,
  durationParts,
  isGrouped,
  memberGroups,
  memberName,
  mentionSuggestions,
  mentionsMe,
  mutedUntil,
  roleColour,
  splitMentions,
  type Channel,
  type ChannelMessage,
  type CommunityDetail,
} from "./rules";

export function ChannelView({ community, channel }: { community: CommunityDetail; channel: Channel; clock: AppearancePreferences["clock"] }) {
  const { t, locale } = useI18n();
  const me = myAccount(useSignedIn());
  const { members, options, revisions } = useCommunities();
  const [feed, setFeed] = useState<FeedState>({ messages: [], pins: [], hasOlder: false });
  const [loader] = useState(() => new ChannelFeed(api, channel.id, setFeed));
  const [text, setText] = useState("");
  const [reply, setReply] = useState<ChannelMessage | null>(null);
  const [edit, setEdit] = useState<ChannelMessage | null>(null);
  const [panel, setPanel] = useState<"pins" | "members" | null>(null);
  const [reporting, setReporting] = useState<string | null>(null);
  const { run, busy, error } = useAction();
  const list = useRef<HTMLDivElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const follow = useRef(true);
  const keepTop = useRef<number | null>(null);
  // A time-out ends by itself: the view is drawn again when it runs out.
  const [, setTick] = useState(0);
  const until = mutedUntil(me.id, options);
  useEffect(() => {
    if (until === null) return;
    const left = until * 1000 - Date.now();
    if (left <= 0) return;
    const timer = setTimeout(() => setTick((n) => n + 1), Math.min(left + 50, 2 ** 31 - 1));
    return () => clearTimeout(timer);
  }, [until]);
  const rights = channelRights(community, options, channel.id, me.id, Date.now());
  const slow = options.channels.find((c) => c.id === channel.id)?.slow_mode ?? 0;
  const revision = revisions[channel.id] ?? 0;

  useEffect(() => {
    void loader.loadNewest().catch(() => {});
  }, [loader, revision]);

  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    if (keepTop.current !== null) {
      el.scrollTop = el.scrollHeight - keepTop.current;
      keepTop.current = null;
    } else if (follow.current) el.scrollTop = el.scrollHeight;
  }, [feed]);

  const act = useCallback(
    (action: () => Promise<unknown>) =>
      run(async () => {
        await action();
        follow.current = true;
        await loader.loadNewest();
      }),
    [run, loader],
  );
  const memberOf = (accountId: string | undefined) => members.find((m) => m.profile.account_id === accountId);
  const mention = (username: string) => {
    setText((s) => appendMention(s, username));
    area.current?.focus();
  };
  const send = () => {
    const body = text.trim();
    if (!body || busy) return;
    void act(async () => {
      if (edit) await api.channelEdit(channel.id, edit.id, body);
      else await api.channelPost(channel.id, body, reply?.id ?? null);
      setText("");
      setReply(null);
      setEdit(null);
    });
  };
  const suggestions = rights.canPost ? mentionSuggestions(text, members, options) : [];
  const duration = (s: number) => {
    const d = durationParts(s);
    return t(`plus.${d.key}`, { n: d.n });
  };

  const renderBody = (m: ChannelMessage) =>
    splitMentions(m.body, members).map((part, i) =>
      part.kind === "text" ? (
        <span key={i}>{part.text}</span>
      ) : (
        <span key={i} className="mention-chip" data-me={part.member.profile.account_id === me.id || undefined}>
          {"@" + memberName(part.member.profile, options)}
        </span>
      ),
    );

  return (
    <section className="channel-view" data-channel={channel.id}>
      <header className="channel-head">
        {options.channels.find((c) => c.id === channel.id)?.read_only ? <Megaphone size={16} /> : <Hash size={16} />}
        <h2>{channel.name}</h2>
        {channel.topic && <span className="channel-topic">{channel.topic}</span>}
        {slow > 0 && <span className="chip">{duration(slow)}</span>}
        <button type="button" aria-pressed={panel === "pins"} onClick={() => setPanel((p) => (p === "pins" ? null : "pins"))}>
          {t("plus.pins")}
        </button>
        <button type="button" aria-pressed={panel === "members"} onClick={() => setPanel((p) => (p === "members" ? null : "members"))}>
          {t("plus.members")}
        </button>
      </header>
      <p className="channel-notice">{t("communities.publicNotice")}</p>
      <div className="channel-body">
        <div
          className="channel-messages"
          ref={list}
          onScroll={(e) => {
            const el = e.currentTarget;
            follow.current = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_WITHIN_PX;
          }}
        >
          {feed.hasOlder && (
            <button
              type="button"
              className="load-older"
              onClick={() =>
                void run(async () => {
                  const el = list.current;
                  keepTop.current = el ? el.scrollHeight - el.scrollTop : null;
                  await loader.loadOlder();
                })
              }
            >
              {t("communities.loadMore")}
            </button>
          )}
          {feed.messages.length === 0 && <p className="empty">{options.welcome || t("communities.empty")}</p>}
          {feed.messages.map((m, i) => {
            const grouped = isGrouped(m, feed.messages[i - 1]);
            const author = memberOf(m.author?.account_id);
            const colour = roleColour(author, community.roles);
            const mine = !!m.author && m.author.account_id === me.id;
            const quoted = m.reply_to ? feed.messages.find((x) => x.id === m.reply_to) : undefined;
            const pinned = feed.pins.includes(m.id);
            return (
              <article key={m.id} id={"cm-" + m.id} className="channel-message" data-message={m.id} data-grouped={grouped || undefined} data-highlight={mentionsMe(m, me.username) || undefined}>
                {!grouped && (
                  <header>
                    <Avatar name={m.author ? memberName(m.author, options) : "—"} size="sm" />
                    <strong className="author" style={colour ? { color: colour } : undefined}>
                      {memberName(m.author, options)}
                    </strong>
                    <time>{formatDate(locale, m.created_at)}</time>
                  </header>
                )}
                {quoted && (
                  <blockquote>
                    <strong>{memberName(quoted.author, options)}</strong> {quoted.deleted ? t("chat.deleted") : quoted.body}
                  </blockquote>
                )}
                <p className="body">
                  {m.deleted ? t("chat.deleted") : renderBody(m)}
                  {m.edited && !m.deleted && <span className="edited"> ({t("chat.edited")})</span>}
                </p>
                {!!m.reactions?.length && (
                  <div className="reactions">
                    {m.reactions.map((r) => (
                      <button key={r.emoji} type="button" aria-pressed={r.mine} disabled={!rights.canReact || busy} onClick={() => void act(() => api.channelReact(channel.id, m.id, r.emoji, r.mine))}>
                        {r.emoji} {r.count}
                      </button>
                    ))}
                  </div>
                )}
                {!m.deleted && (
                  <div className="message-actions">
                    {rights.canReact &&
                      QUICK_REACTIONS.map((emoji) => (
                        <button key={emoji} type="button" aria-label={emoji} onClick={() => void act(() => api.channelReact(channel.id, m.id, emoji, !!m.reactions?.find((r) => r.emoji === emoji)?.mine))}>
                          {emoji}
                        </button>
                      ))}
                    {rights.canPost && <button type="button" onClick={() => { setReply(m); setEdit(null); }}>{t("chat.reply")}</button>}
                    {rights.canPost && !mine && m.author?.username && <button type="button" onClick={() => mention(m.author?.username as string)}>{t("plus.mention")}</button>}
                    {rights.canManage && (
                      <button type="button" onClick={() => void act(() => api.pinChannelMessage(channel.id, m.id, !pinned))}>
                        {pinned ? t("plus.unpin") : t("plus.pin")}
                      </button>
                    )}
                    {mine && rights.canPost && <button type="button" onClick={() => { setEdit(m); setReply(null); setText(m.body); }}>{t("chat.edit")}</button>}
                    {(mine || rights.canManage) && <button type="button" onClick={() => void act(() => api.channelDeleteMessage(channel.id, m.id))}>{t("chat.delete")}</button>}
                    {!mine && <button type="button" data-action="report" onClick={() => setReporting(m.id)}>{t("report.action")}</button>}
                  </div>
                )}
              </article>
            );
          })}
        </div>
        {panel === "members" && (
          <aside className="members-panel" aria-label={t("plus.members")}>
            {memberGroups(members, community.roles).map((g) => (
              <section key={g.role?.id ?? ""}>
                <h4>
                  {g.role ? g.role.name : t("plus.members")} — {g.members.length}
                </h4>
                {g.members.map((m) => {
                  const colour = roleColour(m, community.roles);
                  return (
                    <button key={m.profile.account_id} type="button" className="member-row" onClick={() => m.profile.account_id !== me.id && rights.canPost && m.profile.username && mention(m.profile.username)}>
                      <Avatar name={memberName(m.profile, options)} size="sm" />
                      <span className="member-text">
                        <span style={colour ? { color: colour } : undefined}>
                          {memberName(m.profile, options)}
                          {m.is_owner && <Crown size={12} aria-label={t("communities.owner")} />}
                        </span>
                        {typeof m.profile.status_text === "string" && m.profile.status_text && <span className="member-status">{m.profile.status_text}</span>}
                      </span>
                    </button>
                  );
                })}
              </section>
            ))}
          </aside>
        )}
        {panel === "pins" && (
          <aside className="pins-panel" aria-label={t("plus.pins")}>
            {feed.pins.length === 0 && <p>{t("plus.noPins")}</p>}
            {feed.pins.map((id) => {
              const m = feed.messages.find((x) => x.id === id);
              if (m)
                return (
                  <button key={id} type="button" className="pin-card" onClick={() => document.getElementById("cm-" + id)?.scrollIntoView()}>
                    <strong>{memberName(m.author, options)}</strong>
                    <span>{m.deleted ? t("chat.deleted") : m.body}</span>
                    <time>{formatDate(locale, m.created_at)}</time>
                  </button>
                );
              return feed.hasOlder ? (
                <button key={id} type="button" className="pin-card" onClick={() => void run(() => loader.loadOlder())}>
                  {t("communities.loadMore")}
                </button>
              ) : null;
            })}
          </aside>
        )}
      </div>
      {rights.canPost ? (
        <div className="channel-composer">
          {(reply || edit) && (
            <div className="composer-context">
              <span>{edit ? t("chat.editing") : `${t("chat.replyingTo")} ${memberName(reply?.author, options)}`}</span>
              <button type="button" onClick={() => { setReply(null); if (edit) setText(""); setEdit(null); }}>{t("chat.cancel")}</button>
            </div>
          )}
          {suggestions.length > 0 && (
            <ul className="mention-suggestions" role="listbox">
              {suggestions.map((m) => (
                <li key={m.profile.account_id} role="option" aria-selected={false}>
                  <button type="button" onClick={() => { setText((s) => applyMention(s, m.profile.username ?? "")); area.current?.focus(); }}>
                    <span>{memberName(m.profile, options)}</span> <span className="handle">{"@" + (m.profile.username ?? "")}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
          <textarea
            ref={area}
            value={text}
            maxLength={4000}
            placeholder={t("communities.placeholder", { name: channel.name })}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey) {
                e.preventDefault();
                send();
              } else if (e.key === "Escape") {
                setReply(null);
                if (edit) setText("");
                setEdit(null);
              }
            }}
          />
          <button type="button" disabled={busy || !text.trim()} onClick={send}>
            {t("chat.send")}
          </button>
        </div>
      ) : (
        <p className="composer-hint">{rights.muted ? t("plus.youAreMuted") : rights.readOnly ? t("communities.readOnly") : t("communities.noWrite")}</p>
      )}
      {error && <p role="alert">{error}</p>}
      {reporting && <ReportDialog target={{ kind: "channel_message", message_id: reporting }} close={() => setReporting(null)} />}
    </section>
  );
}
