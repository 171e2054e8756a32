// The interface's one object for the native commands: each operation calls one command with its
// camelCase arguments. Uploads send the file's bytes (none given: an empty byte array) with the
// header that names what they are for.
import { invoke, toBase64Url } from "./bridge";

type Id = string;
type Bytes = ArrayBuffer | Uint8Array;
type Json = unknown;

const raw = (bytes: Bytes | undefined): Bytes => bytes ?? new Uint8Array(0);

export type LoginResult = { kind: "done"; state: Json } | { kind: "totp"; challengeId: string };

// The system's offset from UTC in minutes, east of Greenwich positive (the negated time-zone offset).
export function localOffsetMinutes(now: Date = new Date()): number {
  return -now.getTimezoneOffset();
}

export const api = {
  // Platform
  systemLocale: () => invoke<string[]>("system_locale"),
  appInfo: () => invoke<Json>("app_info"),
  openLink: (url: string) => invoke("open_link", { url }),
  notify: (title: string, body: string) => invoke("notify", { title, body }),
  requestAttention: () => invoke("request_attention"),
  updateCheck: () => invoke<Json>("update_check"),
  updateDownload: () => invoke<Json>("update_download"),
  updateInstall: () => invoke<Json>("update_install"),

  // Sign-in and account
  authState: () => invoke<Json>("auth_state"),
  register: (username: string, password: string) => invoke<Json>("register", { username, password }),
  login: async (identifier: string, password: string): Promise<LoginResult> => {
    const reply = await invoke<{ kind?: string; state?: Json; challenge_id?: string }>("login", { identifier, password });
    if (reply?.kind === "done") return { kind: "done", state: reply.state };
    return { kind: "totp", challengeId: String(reply?.challenge_id ?? "") };
  },
  loginTotp: (challengeId: string, code: string) => invoke<Json>("login_totp", { challengeId, code }),
  recover: (identifier: string, phrase: string, newPassword: string) =>
    invoke<Json>("recover", { identifier, phrase, newPassword }),
  logout: () => invoke("logout"),
  me: () => invoke<Json>("me"),
  updateProfile: (update: Json) => invoke<Json>("update_profile", { update }),
  deleteAccount: (confirmUsername: string, totpCode: string | null) =>
    invoke("delete_account", { confirmUsername, totpCode }),
  recoveryPhrase: () => invoke<Json>("recovery_phrase"),
  confirmBackup: (answers: Json) => invoke<Json>("confirm_backup", { answers }),
  totpSetup: () => invoke<Json>("totp_setup"),
  totpEnable: (code: string) => invoke<Json>("totp_enable", { code }),
  totpDisable: (code: string) => invoke<Json>("totp_disable", { code }),

  // Devices and link
  devices: () => invoke<Json>("devices"),
  revokeDevice: (id: Id) => invoke("revoke_device", { id }),
  renameDevice: (id: Id, name: string) => invoke("rename_device", { id, name }),
  revokeOtherDevices: () => invoke<Json>("revoke_other_devices"),
  accountEvents: () => invoke<Json>("account_events"),
  linkStart: () => invoke<Json>("link_start"),
  linkPoll: () => invoke<Json>("link_poll"),
  linkApprove: (code: string) => invoke<Json>("link_approve", { code }),
  setupWithPhrase: (phrase: string) => invoke<Json>("setup_with_phrase", { phrase }),

  // People and safety
  blocks: () => invoke<Json>("blocks"),
  unblock: (accountId: string) => invoke("unblock", { accountId }),
  block: (accountId: string) => invoke("block_account", { accountId }),
  userProfile: (identifier: string) => invoke<Json>("user_profile", { identifier }),
  report: (target: Json, reason: string, details: string | null, evidence: Json) =>
    invoke("report", { report: { target, reason, details, evidence } }),

  // App lock
  lockStatus: () => invoke<Json>("lock_status"),
  lockEnable: (code: string, autoMinutes: number) => invoke<Json>("lock_enable", { code, autoMinutes }),
  lockChange: (oldCode: string, newCode: string) => invoke<Json>("lock_change", { old: oldCode, new: newCode }),
  lockSetMinutes: (autoMinutes: number) => invoke<Json>("lock_set_minutes", { autoMinutes }),
  lockDisable: (code: string) => invoke<Json>("lock_disable", { code }),
  lockNow: () => invoke<Json>("lock_now"),
  lockOpen: (code: string) => invoke<Json>("lock_open", { code }),
  lockForget: () => invoke<Json>("lock_forget"),

  // Conversations
  conversations: () => invoke<Json>("conversations_list"),
  messages: (id: Id) => invoke<Json>("conversation_messages", { id }),
  startConversation: (identifier: string) => invoke<Json>("start_conversation", { identifier }),
  send: (id: Id, body: string, replyTo: Id | null = null) =>
    invoke<Json>("send_message", { id, body, replyTo, forwarded: false }),
  forward: (id: Id, body: string) => invoke<Json>("send_message", { id, body, replyTo: null, forwarded: true }),
  edit: (id: Id, target: Id, body: string) => invoke<Json>("edit_message", { id, target, body }),
  remove: (id: Id, target: Id) => invoke<Json>("delete_message", { id, target }),
  react: (id: Id, target: Id, emoji: string, remove: boolean) => invoke<Json>("react", { id, target, emoji, remove }),
  pin: (id: Id, target: Id, pinned: boolean) => invoke<Json>("pin_message", { id, target, pinned }),
  setDisappearing: (id: Id, seconds: number | null) => invoke<Json>("set_disappearing", { id, seconds }),
  markRead: (id: Id, receipt: boolean) => invoke<Json>("mark_read", { id, receipt }),
  typing: (id: Id, active: boolean) => invoke("send_typing", { id, active }),
  accept: (id: Id) => invoke<Json>("accept_conversation", { id }),
  decline: (id: Id) => invoke<Json>("decline_conversation", { id }),
  sync: () => invoke<Json>("sync_messages"),
  startRealtime: () => invoke("start_realtime"),
  search: (query: string, filter: Json = null) => invoke<Json>("search_messages", { query, filter }),
  safetyNumber: (id: Id) => invoke<Json>("safety_number", { id }),

  // Message extras
  sendSticker: (id: Id, sticker: string, fallback: string, replyTo: Id | null = null) =>
    invoke<Json>("send_sticker", { id, sticker, fallback, replyTo }),
  createPoll: (id: Id, question: string, options: string[], multiple: boolean) =>
    invoke<Json>("create_poll", { id, question, options, multiple }),
  vote: (id: Id, target: Id, choices: number[]) => invoke<Json>("vote", { id, target, choices }),
  forwardMessage: (from: Id, message: Id, to: Id) => invoke<Json>("forward_message", { from, message, to }),

  // Files and images
  sendAttachment: (meta: Json, bytes?: Bytes) =>
    invoke<Json>("send_attachment", raw(bytes), { "x-meta": toBase64Url(JSON.stringify(meta)) }),
  attachmentBytes: (conversation: Id, message: Id) =>
    invoke<ArrayBuffer>("attachment_bytes", { conversation, message }),
  saveAttachment: (conversation: Id, message: Id) => invoke<Json>("save_attachment", { conversation, message }),
  myProfileImages: () => invoke<Json>("my_profile_images"),
  profileImage: (account: string | null, which: string) => invoke<ArrayBuffer>("profile_image", { account, which }),
  setProfileImage: (which: string, bytes?: Bytes) => invoke<Json>("set_profile_image", raw(bytes), { "x-which": which }),

  // Groups
  createGroup: (name: string, members: string[]) => invoke<Json>("create_group", { name, members }),
  groupAddMembers: (id: Id, members: string[]) => invoke<Json>("group_add_members", { id, members }),
  groupRemoveMember: (id: Id, accountId: string) => invoke<Json>("group_remove_member", { id, accountId }),
  groupSetRole: (id: Id, accountId: string, role: Json) => invoke<Json>("group_set_role", { id, accountId, role }),
  groupLeave: (id: Id) => invoke<Json>("group_leave", { id }),
  groupUpdateInfo: (id: Id, name: string, description: string | null) =>
    invoke<Json>("group_update_info", { id, name, description }),
  setGroupImage: (id: Id, bytes?: Bytes) => invoke<Json>("set_group_image", raw(bytes), { "x-conv": id }),
  groupImage: (id: Id) => invoke<ArrayBuffer>("group_image", { id }),

  // Calls
  callStart: (conversation: Id, video: boolean) => invoke<Json>("call_start", { conversation, video }),
  callSignal: (conversation: Id, callId: Id, signal: Json, participant: string | null = null) =>
    invoke<Json>("call_signal", { conversation, callId, signal, participant }),
  callToken: (conversation: Id, callId: Id) => invoke<Json>("call_token", { conversation, callId }),

  // Personal data
  personal: () => invoke<Json>("personal_get"),
  changePersonal: (change: Json) => invoke<Json>("personal_change", { change }),
  setDraft: (id: Id, text: string) => invoke<Json>("draft_set", { id, text }),
  schedule: (id: Id, body: string, sendAt: number) => invoke<Json>("schedule_message", { id, body, sendAt }),
  scheduled: () => invoke<Json>("scheduled_list"),
  cancelScheduled: (id: Id) => invoke<Json>("scheduled_cancel", { id }),
  star: (id: Id, message: Id, on: boolean) => invoke<Json>("star_message", { id, message, on }),
  starred: () => invoke<Json>("starred_list"),
  files: (conversation: Id | null) => invoke<Json>("files_list", { conversation }),
  usage: () => invoke<Json>("usage_stats", { offsetMinutes: localOffsetMinutes() }),
  exportConversation: (id: Id, name: string, authors: Record<string, string>) =>
    invoke<Json>("export_conversation", { id, name, authors }),

  // Communities
  communities: () => invoke<Json>("communities_list"),
  community: (id: Id) => invoke<Json>("community_detail", { id }),
  createCommunity: (name: string, description: string | null, isPublic: boolean) =>
    invoke<Json>("community_create", { name, description, isPublic }),
  updateCommunity: (id: Id, changes: { name?: string; description?: string; isPublic?: boolean }) =>
    invoke<Json>("community_update", {
      id,
      name: changes?.name ?? null,
      description: changes?.description ?? null,
      isPublic: changes?.isPublic ?? null,
    }),
  deleteCommunity: (id: Id) => invoke<Json>("community_delete", { id }),
  explore: (query: string) => invoke<Json>("community_explore", { query }),
  joinCommunity: (id: Id) => invoke<Json>("community_join", { id }),
  leaveCommunity: (id: Id) => invoke<Json>("community_leave", { id }),
  setCommunityIcon: (id: Id, bytes?: Bytes) => invoke<Json>("community_set_icon", raw(bytes), { "x-community": id }),
  communityIcon: (blob: Id) => invoke<ArrayBuffer>("community_icon", { blob }),
  communityOptions: (id: Id) => invoke<Json>("community_options", { id }),
  updateCommunityOptions: (id: Id, options: Json) => invoke<Json>("community_options_update", { id, options }),
  updateChannelOptions: (id: Id, channel: Id, options: Json) =>
    invoke<Json>("channel_options_update", { id, channel, options }),
  createChannel: (id: Id, name: string, topic: string | null) => invoke<Json>("channel_create", { id, name, topic }),
  updateChannel: (id: Id, channel: Id, name: string | null, topic: string | null) =>
    invoke<Json>("channel_update", { id, channel, name, topic }),
  deleteChannel: (id: Id, channel: Id) => invoke<Json>("channel_delete", { id, channel }),
  channelMessages: (channel: Id, before: Id | null) => invoke<Json>("channel_messages", { channel, before }),
  channelPost: (channel: Id, body: string, replyTo: Id | null) => invoke<Json>("channel_post", { channel, body, replyTo }),
  channelEdit: (channel: Id, message: Id, body: string) => invoke<Json>("channel_edit", { channel, message, body }),
  channelDeleteMessage: (channel: Id, message: Id) => invoke<Json>("channel_delete_message", { channel, message }),
  channelReact: (channel: Id, message: Id, emoji: string, remove: boolean) =>
    invoke<Json>("channel_react", { channel, message, emoji, remove }),
  channelPins: (channel: Id) => invoke<Json>("channel_pins", { channel }),
  pinChannelMessage: (channel: Id, message: Id, on: boolean) => invoke<Json>("channel_pin", { channel, message, on }),
  createPrivateChannel: (id: Id, name: string, members: string[]) =>
    invoke<Json>("private_channel_create", { id, name, members }),
  createInvite: (id: Id, maxUses: number | null, expiresIn: number | null) =>
    invoke<Json>("invite_create", { id, maxUses, expiresIn }),
  invites: (id: Id) => invoke<Json>("invites_list", { id }),
  revokeInvite: (id: Id, code: string) => invoke<Json>("invite_revoke", { id, code }),
  previewInvite: (code: string) => invoke<Json>("invite_preview", { code }),
  joinInvite: (code: string) => invoke<Json>("invite_join", { code }),
  communityMembers: (id: Id) => invoke<Json>("community_members", { id }),
  kick: (id: Id, accountId: string) => invoke<Json>("community_kick", { id, accountId }),
  ban: (id: Id, accountId: string) => invoke<Json>("community_ban", { id, accountId }),
  unban: (id: Id, accountId: string) => invoke<Json>("community_unban", { id, accountId }),
  communityBans: (id: Id) => invoke<Json>("community_bans", { id }),
  updateMemberOptions: (id: Id, accountId: string, options: Json) =>
    invoke<Json>("member_options_update", { id, accountId, options }),
  createRole: (id: Id, name: string, color: number | null, permissions: number) =>
    invoke<Json>("role_create", { id, name, color, permissions }),
  updateRole: (id: Id, role: Id, name: string, color: number | null, permissions: number) =>
    invoke<Json>("role_update", { id, role, name, color, permissions }),
  deleteRole: (id: Id, role: Id) => invoke<Json>("role_delete", { id, role }),
  setMemberRoles: (id: Id, accountId: string, roleIds: Id[]) => invoke<Json>("member_roles_set", { id, accountId, roleIds }),
};

export type Api = typeof api;
