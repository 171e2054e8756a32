// The community screens: the rail, the explore page, the create-or-join dialog, the side panel
// with its tools and channels, and the content of the community view.
import { Hash, Lock, Megaphone, Plus, Settings as Cog, MessageSquare, Compass } from "lucide-react";
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { useAction } from "../action";
import { api } from "../api";
import { useAppInfo } from "../appInfo";
import { useSignedIn } from "../auth";
import { useChat } from "../chat";
import { Dialog } from "../chat/Menu";
import { ConversationView } from "../chat/ConversationView";
import { useI18n } from "../i18n";
import { mediaUrls } from "../media";
import { conversationTitle, type ConversationLike } from "../names";
import { useNavigation } from "../navigation";
import type { AppearancePreferences } from "../preferences";
import { useCommunities } from "./context";
import { ChannelView } from "./ChannelView";
import { ChannelOptionsDialog, SettingsDialog } from "./settings";
import {
  EXPLORE_DELAY_MS,
  MIN_INVITE_CODE,
  canManageChannels,
  groupChannels,
  initials,
  panelTools,
  privateMembers,
  safeColour,
  type Channel,
} from "./rules";
import "./communities.css";

export function myAccount(state: ReturnType<typeof useSignedIn>): { id: string; username: string; name: string } {
  const account = (state.account ?? {}) as { account_id?: string; username?: string; display_name?: string };
  return { id: account.account_id ?? "", username: account.username ?? "", name: account.display_name || account.username || "" };
}

export function CommunityIcon({ name, icon, size = 40 }: { name: string; icon?: string | null; size?: number }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setUrl(null);
    if (icon)
      mediaUrls.get("cicon:" + icon, () => api.communityIcon(icon)).then(
        (u) => live && setUrl(u),
        () => {},
      );
    return () => {
      live = false;
    };
  }, [icon]);
  const style = { width: size, height: size, fontSize: Math.round(size * 0.38) };
  if (url) return <img className="community-icon" src={url} alt="" style={style} />;
  return (
    <span className="community-icon community-initials" aria-hidden="true" style={style}>
      {initials(name)}
    </span>
  );
}

export function CommunityRail() {
  const { t } = useI18n();
  const { view, navigate } = useNavigation();
  const { list, selected, controller } = useCommunities();
  const [dialog, setDialog] = useState(false);
  return (
    <nav className="community-rail" aria-label={t("nav.communities")}>
      <button type="button" title={t("nav.messages")} aria-label={t("nav.messages")} onClick={() => navigate("messages")}>
        <MessageSquare size={20} />
      </button>
      <button type="button" title={t("nav.communities")} aria-label={t("nav.communities")} aria-current={view === "communities"} onClick={() => navigate("communities")}>
        <Compass size={20} />
      </button>
      <hr />
      {list.map((c) => (
        <button
          key={c.id}
          type="button"
          className="rail-community"
          data-community={c.id}
          title={c.name}
          aria-label={c.name}
          aria-current={view === "community" && selected === c.id}
          onClick={() => {
            void controller.select(c.id);
            navigate("community");
          }}
        >
          <CommunityIcon name={c.name} icon={c.icon} />
        </button>
      ))}
      <button type="button" title={t("communities.createOrJoin")} aria-label={t("communities.createOrJoin")} onClick={() => setDialog(true)}>
        <Plus size={20} />
      </button>
      {dialog && <CreateOrJoinDialog close={() => setDialog(false)} />}
    </nav>
  );
}

function CreateOrJoinDialog({ close }: { close: () => void }) {
  const { t } = useI18n();
  const info = useAppInfo();
  const { controller } = useCommunities();
  const { navigate } = useNavigation();
  const { run, busy, error } = useAction();
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [isPublic, setPublic] = useState(false);
  const [code, setCode] = useState("");
  const [preview, setPreview] = useState<{ name: string; icon?: string | null; member_count: number } | null>(null);
  const open = async (reply: unknown) => {
    const id = String((reply as { id?: string; community_id?: string })?.id ?? (reply as { community_id?: string })?.community_id ?? "");
    close();
    await controller.reloadList();
    if (id) {
      void controller.select(id);
      navigate("community");
    }
  };
  return (
    <Dialog title={t("communities.createOrJoin")} close={close}>
      {info.settings.community_creation_enabled ? (
        <form
          className="community-form"
          onSubmit={(e) => {
            e.preventDefault();
            void run(async () => open(await api.createCommunity(name.trim(), description.trim() || null, isPublic)));
          }}
        >
          <h3>{t("communities.create")}</h3>
          <label>
            {t("communities.name")}
            <input value={name} maxLength={64} onChange={(e) => setName(e.target.value)} />
          </label>
          <label>
            {t("communities.description")}
            <textarea value={description} maxLength={500} onChange={(e) => setDescription(e.target.value)} />
          </label>
          <label className="switch">
            <input type="checkbox" checked={isPublic} onChange={(e) => setPublic(e.target.checked)} />
            {t("communities.public")}
          </label>
          <p className="hint">{t("communities.publicHint")}</p>
          <button type="submit" disabled={busy || name.trim().length < 2}>
            {t("communities.createButton")}
          </button>
        </form>
      ) : (
        <p>{t("communities.creationClosed")}</p>
      )}
      <form
        className="community-form"
        onSubmit={(e) => {
          e.preventDefault();
          const trimmed = code.trim();
          if (!preview)
            void run(async () => setPreview((await api.previewInvite(trimmed)) as { name: string; member_count: number }));
          else void run(async () => open(await api.joinInvite(trimmed)));
        }}
      >
        <h3>{t("communities.joinWithInvite")}</h3>
        <label>
          {t("communities.inviteCode")}
          <input
            value={code}
            onChange={(e) => {
              setCode(e.target.value);
              setPreview(null);
            }}
          />
        </label>
        {preview && (
          <div className="invite-preview">
            <CommunityIcon name={preview.name} icon={preview.icon} />
            <strong>{preview.name}</strong>
            <span>
              {preview.member_count} {t("communities.members")}
            </span>
          </div>
        )}
        <button type="submit" disabled={busy || code.trim().length < MIN_INVITE_CODE}>
          {t("communities.join")}
        </button>
      </form>
      {error && <p role="alert">{error}</p>}
    </Dialog>
  );
}

export function CommunitySidebar() {
  const { view } = useNavigation();
  if (view === "communities") return <ExploreSidebar />;
  if (view === "community") return <SidePanel />;
  return null;
}

function ExploreSidebar() {
  const { t } = useI18n();
  const { list, controller } = useCommunities();
  const { navigate } = useNavigation();
  return (
    <div className="community-sidebar">
      <h2>{t("communities.explore")}</h2>
      <h3>{t("communities.title")}</h3>
      {list.length === 0 ? (
        <div className="empty">
          <strong>{t("communities.emptyTitle")}</strong>
          <p>{t("communities.emptyText")}</p>
        </div>
      ) : (
        <ul>
          {list.map((c) => (
            <li key={c.id}>
              <button
                type="button"
                onClick={() => {
                  void controller.select(c.id);
                  navigate("community");
                }}
              >
                <CommunityIcon name={c.name} icon={c.icon} size={28} />
                <span>{c.name}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

type PanelDialog = "invite" | "rules" | "nickname" | "settings" | "newChannel" | { options: Channel } | null;

function SidePanel() {
  const { t } = useI18n();
  const me = myAccount(useSignedIn());
  const { detail, options, channel, controller } = useCommunities();
  const { conversations, reloadConversations } = useChat();
  const { navigate } = useNavigation();
  const [dialog, setDialog] = useState<PanelDialog>(null);
  const [collapsed, setCollapsed] = useState<Record<string, boolean>>({});
  const leave = useAction();
  if (!detail) return null;
  const tools = panelTools(detail);
  const colour = safeColour(options.color);
  const readOnly = (id: string) => !!options.channels.find((c) => c.id === id)?.read_only;
  const titleOf = (c: Channel) => {
    if (c.kind !== "private") return c.name;
    const conv = c.conversation_id ? conversations.find((x) => x.id === c.conversation_id) : undefined;
    return conv ? conversationTitle(conv as ConversationLike, t("communities.privateUnnamed")) : t("communities.privateUnnamed");
  };
  const row = (c: Channel) => (
    <li key={c.id} className="channel-row" data-channel={c.id} aria-current={c.id === channel}>
      <button type="button" onClick={() => controller.selectChannel(c.id)}>
        {c.kind === "private" ? (
          <Lock size={14} aria-label={t("communities.privateChannel")} />
        ) : readOnly(c.id) ? (
          <Megaphone size={14} aria-label={t("plus.announce")} />
        ) : (
          <Hash size={14} aria-hidden="true" />
        )}
        <span>{titleOf(c)}</span>
      </button>
      {c.kind === "text" && canManageChannels(detail.my_permissions) && (
        <button type="button" className="icon-button" title={t("plus.channelOptions")} aria-label={t("plus.channelOptions")} onClick={() => setDialog({ options: c })}>
          <Cog size={14} />
        </button>
      )}
    </li>
  );
  return (
    <div className="community-panel" style={colour ? ({ "--community": colour } as CSSProperties) : undefined}>
      <h2>{detail.name}</h2>
      <div className="community-tools">
        {tools.includes("invite") && <button type="button" onClick={() => setDialog("invite")}>{t("communities.invite")}</button>}
        <button type="button" onClick={() => setDialog("rules")}>{t("plus.rules")}</button>
        <button type="button" onClick={() => setDialog("nickname")}>{t("plus.myNickname")}</button>
        {tools.includes("settings") && <button type="button" onClick={() => setDialog("settings")}>{t("communities.settings")}</button>}
        {tools.includes("leave") && (
          <button
            type="button"
            disabled={leave.busy}
            onClick={() =>
              void leave.run(async () => {
                await api.leaveCommunity(detail.id);
                await controller.select(null);
                await controller.reloadList();
                navigate("communities");
              })
            }
          >
            {t("communities.leave")}
          </button>
        )}
      </div>
      {leave.error && <p role="alert">{leave.error}</p>}
      <header className="channels-head">
        <h3>{t("communities.channels")}</h3>
        {canManageChannels(detail.my_permissions) && (
          <button type="button" className="icon-button" title={t("communities.newChannel")} aria-label={t("communities.newChannel")} onClick={() => setDialog("newChannel")}>
            <Plus size={14} />
          </button>
        )}
      </header>
      {groupChannels(detail.channels, options).map((group) =>
        group.category === null ? (
          <ul key="" className="channel-list">{group.channels.map(row)}</ul>
        ) : (
          <section key={group.category} className="channel-category">
            <button type="button" aria-expanded={!collapsed[group.category]} onClick={() => setCollapsed((s) => ({ ...s, [group.category as string]: !s[group.category as string] }))}>
              {group.category}
            </button>
            <ul className="channel-list">{group.channels.filter((c) => !collapsed[group.category as string] || c.id === channel).map(row)}</ul>
          </section>
        ),
      )}
      {dialog === "invite" && <InviteDialog id={detail.id} close={() => setDialog(null)} />}
      {dialog === "rules" && (
        <Dialog title={t("plus.rules")} close={() => setDialog(null)}>
          {options.welcome && <p className="community-welcome">{options.welcome}</p>}
          <p className="community-rules">{options.rules || t("plus.noRules")}</p>
        </Dialog>
      )}
      {dialog === "nickname" && <NicknameDialog id={detail.id} me={me} close={() => setDialog(null)} />}
      {dialog === "newChannel" && <NewChannelDialog id={detail.id} close={() => setDialog(null)} reloadConversations={reloadConversations} />}
      {dialog === "settings" && <SettingsDialog close={() => setDialog(null)} />}
      {typeof dialog === "object" && dialog !== null && <ChannelOptionsDialog channel={dialog.options} close={() => setDialog(null)} />}
    </div>
  );
}

function InviteDialog({ id, close }: { id: string; close: () => void }) {
  const { t } = useI18n();
  const [code, setCode] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const { run, error } = useAction();
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void run(async () => setCode(String(((await api.createInvite(id, null, null)) as { code?: string })?.code ?? "")));
  }, [id, run]);
  return (
    <Dialog title={t("communities.invite")} close={close}>
      {code && (
        <>
          <p>{t("communities.inviteCreated")}</p>
          <code className="invite-code">{code}</code>
          <button
            type="button"
            onClick={() =>
              void navigator.clipboard.writeText(code).then(
                () => setCopied(true),
                () => {},
              )
            }
          >
            {copied ? t("communities.copied") : t("communities.copy")}
          </button>
          <p className="hint">{t("communities.inviteHint")}</p>
        </>
      )}
      {error && <p role="alert">{error}</p>}
    </Dialog>
  );
}

function NicknameDialog({ id, me, close }: { id: string; me: { id: string; username: string; name: string }; close: () => void }) {
  const { t } = useI18n();
  const { options, controller } = useCommunities();
  const [nickname, setNickname] = useState(options.members.find((m) => m.account_id === me.id)?.nickname ?? "");
  const { run, busy, error } = useAction();
  return (
    <Dialog title={t("plus.myNickname")} close={close}>
      <input value={nickname} maxLength={32} placeholder={me.name || me.username} onChange={(e) => setNickname(e.target.value)} />
      <button
        type="button"
        disabled={busy}
        onClick={() =>
          void run(async () => {
            await api.updateMemberOptions(id, me.id, { nickname: nickname.trim() });
            await controller.reload();
            close();
          })
        }
      >
        {t("communities.save")}
      </button>
      {error && <p role="alert">{error}</p>}
    </Dialog>
  );
}

function NewChannelDialog({ id, close, reloadConversations }: { id: string; close: () => void; reloadConversations: () => Promise<void> }) {
  const { t } = useI18n();
  const { controller } = useCommunities();
  const [kind, setKind] = useState<"public" | "private">("public");
  const [name, setName] = useState("");
  const [second, setSecond] = useState("");
  const { run, busy, error } = useAction();
  return (
    <Dialog title={t("communities.newChannel")} close={close}>
      <form
        className="community-form"
        onSubmit={(e) => {
          e.preventDefault();
          void run(async () => {
            if (kind === "public") {
              // The core answers the new channel's id.
              const reply = await api.createChannel(id, name.trim(), second.trim() || null);
              const channel = typeof reply === "string" ? reply : (reply as { channel_id?: string } | null)?.channel_id;
              await controller.reload();
              if (channel) controller.selectChannel(channel);
            } else {
              await api.createPrivateChannel(id, name.trim(), privateMembers(second));
              await reloadConversations();
              await controller.reload();
            }
            close();
          });
        }}
      >
        <div role="radiogroup">
          <label>
            <input type="radio" checked={kind === "public"} onChange={() => setKind("public")} />
            {t("communities.publicChannel")}
          </label>
          <label>
            <input type="radio" checked={kind === "private"} onChange={() => setKind("private")} />
            {t("communities.privateChannel")}
          </label>
        </div>
        <label>
          {t("communities.channelName")}
          <input autoFocus value={name} maxLength={48} onChange={(e) => setName(e.target.value)} />
        </label>
        <label>
          {kind === "public" ? t("communities.channelTopic") : t("communities.privateMembers")}
          <input value={second} onChange={(e) => setSecond(e.target.value)} />
        </label>
        <button type="submit" disabled={busy || !name.trim()}>
          {t("communities.createButton")}
        </button>
      </form>
      {error && <p role="alert">{error}</p>}
    </Dialog>
  );
}

export function ExplorePage() {
  const { t } = useI18n();
  const { list, controller } = useCommunities();
  const { navigate } = useNavigation();
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<{ community_id: string; name: string; description?: string | null; icon?: string | null; member_count: number; already_member?: boolean }[]>([]);
  const { run, busy, error } = useAction();
  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => {
      api.explore(query.trim()).then(
        (r) => live && setResults(Array.isArray(r) ? r : []),
        () => live && setResults([]),
      );
    }, EXPLORE_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [query]);
  const open = (id: string) => {
    void controller.select(id);
    navigate("community");
  };
  return (
    <section className="explore-page">
      <h2>{t("communities.explore")}</h2>
      <p>{t("communities.exploreText")}</p>
      <input type="search" placeholder={t("communities.search")} aria-label={t("communities.search")} value={query} onChange={(e) => setQuery(e.target.value)} />
      {results.length === 0 ? (
        <p className="empty">{t("communities.noResults")}</p>
      ) : (
        <ul className="explore-cards">
          {results.map((r) => {
            const member = !!r.already_member || list.some((c) => c.id === r.community_id);
            return (
              <li key={r.community_id} className="explore-card">
                <CommunityIcon name={r.name} icon={r.icon} size={64} />
                <strong>{r.name}</strong>
                {r.description && <p>{r.description}</p>}
                <span>
                  {r.member_count} {t("communities.members")}
                </span>
                {member ? (
                  <button type="button" onClick={() => open(r.community_id)}>{t("communities.open")}</button>
                ) : (
                  <button
                    type="button"
                    disabled={busy}
                    onClick={() =>
                      void run(async () => {
                        await api.joinCommunity(r.community_id);
                        await controller.reloadList();
                        open(r.community_id);
                      })
                    }
                  >
                    {t("communities.join")}
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {error && <p role="alert">{error}</p>}
    </section>
  );
}

function WelcomePage() {
  const { t } = useI18n();
  return (
    <section className="welcome-page">
      <h2>{t("main.welcomeTitle")}</h2>
      <p>{t("main.welcomeText")}</p>
      <footer>{t("main.devNotice")}</footer>
    </section>
  );
}

export function CommunityMain({ appearance }: { appearance: AppearancePreferences }) {
  const { view } = useNavigation();
  const { detail, channel } = useCommunities();
  const { conversations } = useChat();
  if (view === "communities") return <ExplorePage />;
  if (view !== "community") return null;
  const open = detail?.channels.find((c) => c.id === channel);
  if (detail && open?.kind === "text") return <ChannelView key={open.id} community={detail} channel={open} clock={appearance.clock} />;
  const conversation = open?.conversation_id ? conversations.find((c) => c.id === open.conversation_id) : undefined;
  if (conversation)
    return <ConversationView key={conversation.id} conversation={conversation} prefs={{ enterSends: appearance.enterSends, clock: appearance.clock, bigEmoji: appearance.bigEmoji, wallpaper: appearance.wallpaper }} />;
  return <WelcomePage />;
}
