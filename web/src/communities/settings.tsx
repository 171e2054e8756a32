// The channel options and the community settings (general, roles, members, invites, bans).
import { useEffect, useState } from "react";
import { useAction } from "../action";
import { api } from "../api";
import { useSignedIn } from "../auth";
import { Avatar } from "../avatar/Avatar";
import { Dialog } from "../chat/Menu";
import { formatDate, useI18n } from "../i18n";
import { prepareProfileImage } from "../media";
import { useNavigation } from "../navigation";
import { hasPermission, KICK_MEMBERS, BAN_MEMBERS, MANAGE_ROLES, SEND_MESSAGES, VIEW_CHANNELS } from "../permissions";
import { useCommunities } from "./context";
import { myAccount } from "./screens";
import {
  DEFAULT_COMMUNITY_COLOUR,
  DEFAULT_ROLE_COLOUR,
  SLOW_MODES,
  TIMEOUTS,
  changedOptions,
  colourNumber,
  durationParts,
  firstTab,
  hexOf,
  isMuted,
  memberName,
  mutedUntil,
  roleColour,
  safeColour,
  settingsTabs,
  type Channel,
  type Profile,
  type Role,
  type SettingsTab,
} from "./rules";

const PERMISSION_KEYS = ["view", "send", "manageMessages", "invites", "kick", "ban", "channels", "roles", "community", "admin"];

function useDuration() {
  const { t } = useI18n();
  return (s: number) => {
    const d = durationParts(s);
    return t(`plus.${d.key}`, { n: d.n });
  };
}

export function ChannelOptionsDialog({ channel, close }: { channel: Channel; close: () => void }) {
  const { t } = useI18n();
  const duration = useDuration();
  const { detail, options, controller } = useCommunities();
  const stored = options.channels.find((c) => c.id === channel.id);
  const [name, setName] = useState(channel.name);
  const [topic, setTopic] = useState(channel.topic ?? "");
  const [category, setCategory] = useState(stored?.category ?? "");
  const [slow, setSlow] = useState(stored?.slow_mode ?? 0);
  const [readOnly, setReadOnly] = useState(!!stored?.read_only);
  const { run, busy, error } = useAction();
  if (!detail) return null;
  const categories = [...new Set(options.channels.map((c) => (c.category ?? "").trim()).filter(Boolean))];
  const modes = SLOW_MODES.includes(slow) ? SLOW_MODES : [...SLOW_MODES, slow];
  return (
    <Dialog title={t("plus.channelOptions")} close={close}>
      <label>
        {t("plus.rename")}
        <input value={name} maxLength={48} onChange={(e) => setName(e.target.value)} />
      </label>
      <label>
        {t("plus.topic")}
        <input value={topic} maxLength={200} onChange={(e) => setTopic(e.target.value)} />
      </label>
      <label>
        {t("plus.category")}
        <input value={category} maxLength={32} list="community-categories" onChange={(e) => setCategory(e.target.value)} />
        <datalist id="community-categories">
          {categories.map((c) => (
            <option key={c} value={c} />
          ))}
        </datalist>
      </label>
      <p className="hint">{t("plus.categoryHint")}</p>
      <label>
        {t("plus.slowMode")}
        <select value={slow} onChange={(e) => setSlow(Number(e.target.value))}>
          {modes.map((s) => (
            <option key={s} value={s}>
              {s === 0 ? t("plus.off") : duration(s)}
            </option>
          ))}
        </select>
      </label>
      <p className="hint">{t("plus.slowModeHint")}</p>
      <label className="switch">
        <input type="checkbox" checked={readOnly} onChange={(e) => setReadOnly(e.target.checked)} />
        {t("plus.announce")}
      </label>
      <p className="hint">{t("plus.announceHint")}</p>
      <button
        type="button"
        disabled={busy || !name.trim()}
        onClick={() =>
          void run(async () => {
            if (name.trim() !== channel.name || topic.trim() !== (channel.topic ?? "")) await api.updateChannel(detail.id, channel.id, name.trim(), topic.trim());
            await api.updateChannelOptions(detail.id, channel.id, { category: category.trim(), slow_mode: slow, read_only: readOnly });
            await controller.reload();
            close();
          })
        }
      >
        {t("communities.save")}
      </button>
      <button
        type="button"
        className="danger"
        disabled={busy}
        onClick={() =>
          window.confirm(t("plus.deleteChannelSure")) &&
          void run(async () => {
            await api.deleteChannel(detail.id, channel.id);
            await controller.reload();
            close();
          })
        }
      >
        {t("plus.deleteChannel")}
      </button>
      {error && <p role="alert">{error}</p>}
    </Dialog>
  );
}

export function SettingsDialog({ close }: { close: () => void }) {
  const { t } = useI18n();
  const { detail } = useCommunities();
  const mask = detail?.my_permissions ?? 0;
  const tabs = settingsTabs(mask);
  const shown: SettingsTab[] = tabs.length ? tabs : ["members"];
  const [tab, setTab] = useState<SettingsTab>(firstTab(mask));
  if (!detail) return null;
  const label: Record<SettingsTab, string> = {
    general: t("communities.tabGeneral"),
    roles: t("communities.tabRoles"),
    members: t("communities.tabMembers"),
    invites: t("communities.tabInvites"),
    bans: t("communities.tabBans"),
  };
  return (
    <Dialog title={t("communities.settings")} close={close}>
      <div role="tablist" className="settings-tabs">
        {shown.map((id) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
            {label[id]}
          </button>
        ))}
      </div>
      <div role="tabpanel" data-tab={tab}>
        {tab === "general" && <GeneralTab close={close} />}
        {tab === "roles" && <RolesTab />}
        {tab === "members" && <MembersTab />}
        {tab === "invites" && <InvitesTab />}
        {tab === "bans" && <BansTab />}
      </div>
    </Dialog>
  );
}

function GeneralTab({ close }: { close: () => void }) {
  const { t } = useI18n();
  const { detail, options, controller } = useCommunities();
  const { navigate } = useNavigation();
  const [name, setName] = useState(detail?.name ?? "");
  const [description, setDescription] = useState(detail?.description ?? "");
  const [welcome, setWelcome] = useState(options.welcome ?? "");
  const [rules, setRules] = useState(options.rules ?? "");
  const [colour, setColour] = useState<string | null>(safeColour(options.color));
  const [isPublic, setPublic] = useState(!!detail?.is_public);
  const { run, busy, error } = useAction();
  if (!detail) return null;
  return (
    <div className="settings-general">
      <label>
        {t("communities.icon")}
        <input
          type="file"
          accept="image/jpeg,image/png,image/webp"
          onChange={(e) => {
            const file = e.target.files?.[0];
            if (file)
              void run(async () => {
                await api.setCommunityIcon(detail.id, await prepareProfileImage(file, "avatar"));
                await controller.reload();
              });
          }}
        />
      </label>
      <p className="hint">{t("communities.iconHint")}</p>
      <label>
        {t("communities.name")}
        <input value={name} maxLength={64} onChange={(e) => setName(e.target.value)} />
      </label>
      <label>
        {t("communities.description")}
        <textarea value={description} maxLength={500} onChange={(e) => setDescription(e.target.value)} />
      </label>
      <label>
        {t("plus.welcome")}
        <textarea value={welcome} maxLength={500} onChange={(e) => setWelcome(e.target.value)} />
      </label>
      <p className="hint">{t("plus.welcomeHint")}</p>
      <label>
        {t("plus.rules")}
        <textarea value={rules} maxLength={2000} onChange={(e) => setRules(e.target.value)} />
      </label>
      <p className="hint">{t("plus.rulesHint")}</p>
      <label>
        {t("plus.themeColor")}
        <input type="color" value={colour ?? DEFAULT_COMMUNITY_COLOUR} onChange={(e) => setColour(safeColour(e.target.value))} />
      </label>
      <button type="button" onClick={() => setColour(null)}>
        {t("style.default")}
      </button>
      <label className="switch">
        <input type="checkbox" checked={isPublic} onChange={(e) => setPublic(e.target.checked)} />
        {t("communities.public")}
      </label>
      <button
        type="button"
        disabled={busy || name.trim().length < 2}
        onClick={() =>
          void run(async () => {
            await api.updateCommunity(detail.id, { name: name.trim(), description: description.trim(), isPublic });
            const changes = changedOptions(options, { welcome, rules, color: colour });
            if (changes) await api.updateCommunityOptions(detail.id, changes);
            await controller.reload();
          })
        }
      >
        {t("communities.save")}
      </button>
      {detail.is_owner && (
        <button
          type="button"
          className="danger"
          disabled={busy}
          onClick={() =>
            window.confirm(t("communities.deleteConfirm")) &&
            void run(async () => {
              await api.deleteCommunity(detail.id);
              await controller.select(null);
              await controller.reloadList();
              close();
              navigate("communities");
            })
          }
        >
          {t("communities.deleteCommunity")}
        </button>
      )}
      {error && <p role="alert">{error}</p>}
    </div>
  );
}

function RoleEditor({ role, close }: { role: Role | null; close: () => void }) {
  const { t } = useI18n();
  const { detail, controller } = useCommunities();
  const [name, setName] = useState(role?.name ?? "");
  const [colour, setColour] = useState(role?.color !== null && role?.color !== undefined ? hexOf(role.color) : DEFAULT_ROLE_COLOUR);
  const [bits, setBits] = useState(role ? role.permissions : VIEW_CHANNELS | SEND_MESSAGES);
  const { run, busy, error } = useAction();
  if (!detail) return null;
  const fixed = !!role?.is_default;
  return (
    <div className="role-editor">
      <label>
        {t("communities.roleName")}
        <input value={name} maxLength={32} disabled={fixed} onChange={(e) => setName(e.target.value)} />
      </label>
      {!fixed && (
        <label>
          {t("communities.color")}
          <input type="color" value={colour} onChange={(e) => setColour(e.target.value)} />
        </label>
      )}
      {PERMISSION_KEYS.map((key, i) => {
        const bit = 1 << i;
        return (
          <label key={key} className="permission">
            <input
              type="checkbox"
              checked={(bits & bit) !== 0}
              disabled={!hasPermission(detail.my_permissions, bit)}
              onChange={(e) => setBits((b) => (e.target.checked ? b | bit : b & ~bit))}
            />
            {t(`communities.perms.${key}`)}
          </label>
        );
      })}
      <button
        type="button"
        disabled={busy || !name.trim()}
        onClick={() =>
          void run(async () => {
            if (role) await api.updateRole(detail.id, role.id, name.trim(), fixed ? null : colourNumber(colour), bits);
            else await api.createRole(detail.id, name.trim(), colourNumber(colour), bits);
            await controller.reload();
            close();
          })
        }
      >
        {t("communities.save")}
      </button>
      {error && <p role="alert">{error}</p>}
    </div>
  );
}

function RolesTab() {
  const { t } = useI18n();
  const { detail, controller } = useCommunities();
  const [editing, setEditing] = useState<Role | "new" | null>(null);
  const { run, error } = useAction();
  if (!detail) return null;
  if (editing) return <RoleEditor role={editing === "new" ? null : editing} close={() => setEditing(null)} />;
  return (
    <div className="roles-tab">
      <button type="button" onClick={() => setEditing("new")}>
        {t("communities.newRole")}
      </button>
      <ul>
        {detail.roles.map((r) => (
          <li key={r.id} data-role={r.id}>
            <span className="role-dot" style={{ background: r.color !== null ? hexOf(r.color) : DEFAULT_ROLE_COLOUR }} />
            <span>{r.is_default ? "@" + t("communities.everyone") : r.name}</span>
            <button type="button" onClick={() => setEditing(r)}>
              {t("chat.edit")}
            </button>
            {!r.is_default && (
              <button
                type="button"
                onClick={() =>
                  void run(async () => {
                    await api.deleteRole(detail.id, r.id);
                    await controller.reload();
                  })
                }
              >
                {t("communities.deleteRole")}
              </button>
            )}
          </li>
        ))}
      </ul>
      {error && <p role="alert">{error}</p>}
    </div>
  );
}

function MembersTab() {
  const { t, locale } = useI18n();
  const duration = useDuration();
  const me = myAccount(useSignedIn());
  const { detail, members, options, controller } = useCommunities();
  const { run, busy, error } = useAction();
  const [nicknames, setNicknames] = useState<Record<string, string>>({});
  if (!detail) return null;
  const mask = detail.my_permissions;
  const act = (action: () => Promise<unknown>) =>
    void run(async () => {
      await action();
      await controller.reload();
    });
  const roles = detail.roles.filter((r) => !r.is_default);
  return (
    <ul className="members-tab">
      {members.map((m) => {
        const id = m.profile.account_id;
        const colour = roleColour(m, detail.roles);
        const muted = isMuted(id, options, Date.now());
        const until = mutedUntil(id, options);
        const other = !m.is_owner && id !== me.id;
        return (
          <li key={id} data-member={id}>
            <Avatar name={memberName(m.profile, options)} size="sm" />{" "}
            <span className="member-name" style={colour ? { color: colour } : undefined}>
              {memberName(m.profile, options)}
            </span>{" "}
            <span className="handle">{"@" + (m.profile.username ?? "")}</span>
            {muted && until !== null && <span className="muted-until"> · {t("plus.mutedUntil", { date: formatDate(locale, until) })}</span>}
            {m.is_owner && <span className="owner-mark">{t("communities.owner")}</span>}
            {hasPermission(mask, MANAGE_ROLES) && !m.is_owner && (
              <div className="role-chips">
                {roles.map((r) => {
                  const on = m.role_ids.includes(r.id);
                  return (
                    <button key={r.id} type="button" aria-pressed={on} disabled={busy} onClick={() => act(() => api.setMemberRoles(detail.id, id, on ? m.role_ids.filter((x) => x !== r.id) : [...m.role_ids, r.id]))}>
                      {r.name}
                    </button>
                  );
                })}
              </div>
            )}
            {other && hasPermission(mask, KICK_MEMBERS) && (
              <div className="member-moderation">
                <label>
                  {t("plus.nickname")}
                  <input
                    maxLength={32}
                    value={nicknames[id] ?? options.members.find((o) => o.account_id === id)?.nickname ?? ""}
                    onChange={(e) => setNicknames((s) => ({ ...s, [id]: e.target.value }))}
                    onBlur={(e) => {
                      const nickname = e.target.value.trim();
                      if (nickname !== (options.members.find((o) => o.account_id === id)?.nickname ?? "")) act(() => api.updateMemberOptions(detail.id, id, { nickname }));
                    }}
                  />
                </label>
                {muted ? (
                  <button type="button" disabled={busy} onClick={() => act(() => api.updateMemberOptions(detail.id, id, { timeout_secs: 0 }))}>
                    {t("plus.timeoutLift")}
                  </button>
                ) : (
                  <select aria-label={t("plus.timeout")} value="" disabled={busy} onChange={(e) => e.target.value && act(() => api.updateMemberOptions(detail.id, id, { timeout_secs: Number(e.target.value) }))}>
                    <option value="">{t("plus.timeout")}</option>
                    {TIMEOUTS.map((s) => (
                      <option key={s} value={s}>
                        {duration(s)}
                      </option>
                    ))}
                  </select>
                )}
                <button type="button" disabled={busy} onClick={() => act(() => api.kick(detail.id, id))}>
                  {t("communities.kick")}
                </button>
              </div>
            )}
            {other && hasPermission(mask, BAN_MEMBERS) && (
              <button type="button" disabled={busy} onClick={() => act(() => api.ban(detail.id, id))}>
                {t("communities.ban")}
              </button>
            )}
          </li>
        );
      })}
      {error && <li role="alert">{error}</li>}
    </ul>
  );
}

function InvitesTab() {
  const { t } = useI18n();
  const { detail } = useCommunities();
  const [invites, setInvites] = useState<{ code: string; uses: number; max_uses: number | null }[]>([]);
  const { run, error } = useAction();
  const id = detail?.id ?? "";
  const load = () => run(async () => setInvites(((await api.invites(id)) as typeof invites) ?? []));
  useEffect(() => {
    if (id) void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);
  return (
    <div className="invites-tab">
      <button type="button" onClick={() => void run(async () => { await api.createInvite(id, null, null); await load(); })}>
        {t("communities.invite")}
      </button>
      {invites.length === 0 ? (
        <p>{t("communities.noInvites")}</p>
      ) : (
        <ul>
          {invites.map((i) => (
            <li key={i.code}>
              <code>{i.code}</code> {i.uses} {t("communities.uses")} / {i.max_uses ?? t("communities.unlimited")}
              <button type="button" onClick={() => void run(async () => { await api.revokeInvite(id, i.code); await load(); })}>
                {t("communities.revoke")}
              </button>
            </li>
          ))}
        </ul>
      )}
      {error && <p role="alert">{error}</p>}
    </div>
  );
}

function BansTab() {
  const { t } = useI18n();
  const { detail } = useCommunities();
  const [bans, setBans] = useState<Profile[]>([]);
  const { run, error } = useAction();
  const id = detail?.id ?? "";
  const load = () => run(async () => setBans(((await api.communityBans(id)) as Profile[]) ?? []));
  useEffect(() => {
    if (id) void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);
  return (
    <div className="bans-tab">
      {bans.length === 0 ? (
        <p>{t("communities.noBans")}</p>
      ) : (
        <ul>
          {bans.map((p) => (
            <li key={p.account_id}>
              {p.display_name || p.username}
              <button type="button" onClick={() => void run(async () => { await api.unban(id, p.account_id); await load(); })}>
                {t("communities.unban")}
              </button>
            </li>
          ))}
        </ul>
      )}
      {error && <p role="alert">{error}</p>}
    </div>
  );
}
