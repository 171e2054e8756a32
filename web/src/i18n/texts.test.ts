// Checks of the texts themselves: the seven dictionaries against the key list and against
// French, the native-message table against the core's table of French texts, and the keys the
// interface's sources look up.
import { describe, expect, it } from "vitest";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { DICTIONARIES, type Dictionary } from "./dictionaries";
import { LANGUAGES, translate } from "./index";
import { NATIVE_TABLE } from "./native-table";
import { lookUpNative } from "./native";

// The namespaces and their keys, in the order of the dictionaries.
const KEY_LIST: ReadonlyArray<[string, string]> = [
  ["app", "name devBuild"],
  ["nav", "main messages communities settings"],
  ["messages", "title emptyTitle emptyText"],
  ["communities", "title emptyTitle emptyText explore exploreText search noResults members join open createOrJoin create createButton name description public publicHint joinWithInvite inviteCode channels newChannel channelName channelTopic publicChannel privateChannel privateMembers publicNotice placeholder readOnly loadMore empty invite inviteCreated inviteHint copy copied settings leave deleteCommunity deleteConfirm tabGeneral tabRoles tabMembers tabInvites tabBans icon iconHint save newRole roleName color owner everyone kick ban unban noBans noInvites uses unlimited revoke deleteRole privateUnnamed noWrite perms.view perms.send perms.manageMessages perms.invites perms.kick perms.ban perms.channels perms.roles perms.community perms.admin creationClosed"],
  ["main", "welcomeTitle welcomeText devNotice"],
  ["settings", "title close sections.account sections.security sections.devices sections.privacy sections.appearance sections.language sections.notifications sections.usage sections.about groups.account groups.app groups.more"],
  ["appearance", "title subtitle theme system systemHint themes.nuit themes.anthracite themes.clair themes.oled themes.aurore themes.emeraude themes.braise themes.glacier themes.amethyste themes.abysse themes.sakura themes.cafe accent accentHint accentDefault accentCustom textSize reduceMotion reduceMotionHint preview previewMessage previewReply bubble custom customBackground customHint density densityHint font fontSystem reactions reactionsHint bubbles.soft bubbles.flat bubbles.line bubbles.gradient bubbles.glass densities.comfortable densities.compact"],
  ["auth", "tagline tabLogin tabSignup tabRecover identifier username usernameHint password passwordHint passwordConfirm passwordMismatch passwordTooShort noEmail submitLogin submitSignup submitRecover working totpTitle totpText code verify back recoverText phrase phrasePlaceholder newPassword volatile unavailable offline loading closed"],
  ["backup", "bannerTitle bannerText bannerAction title intro reveal written quizTitle quizText wordNumber confirm done saved"],
  ["account", "title subtitle accountId accountIdHint copy copied displayName bio status statusPlaceholder save saved logout danger deleteText deleteConfirm totpCode deleteButton color colorNone link linkHint"],
  ["security", "title subtitle totp totpOn totpOff totpText enable disable scan manualKey backupCodes backupCodesText finish cancel disableText"],
  ["lock", "on off title text code open opening wrong wait forgot forgotTitle forgotText forgotConfirm forgotErase panel panelText current new hint again mismatch auto after1 after5 after15 after60 never now change changed needsBackup"],
  ["devices", "title subtitle current lastSeen revoke name rename others othersHint revokeOthers revokeOthersText revokeTitle revokeText history historyHint events.created events.login events.logout events.recovered events.device_removed events.totp_enabled events.totp_disabled"],
  ["link", "title text code waiting noDevice noDeviceText usePhrase approveTitle approveText approve approved"],
  ["chat", "newConversation newPlaceholder start search noResults requests requestBanner accept decline waiting placeholder send reply replyingTo edit editing delete pin unpin copy forward forwardTo react cancel edited forwarded deleted read typing pinned you quorvelle safety safetyText close disappearing off hour day week empty draft export exportButton exportText more moreReactions mute muteDay muteHour muted save saved unmute unsave"],
  ["media", "attach record recording cancelRecording sendVoice micDenied tooLarge download saved voice photo play pause remove caption drop failed sending"],
  ["profile", "title photo banner change remove hint view noBio"],
  ["groups", "direct group name members membersPlaceholder create fallback count invitation settings description save photo add addButton leave leaveConfirm owner admin makeAdmin removeAdmin makeOwner remove pending readBy you hint"],
  ["report", "action title reason reasons.spam reasons.harassment reasons.illegal reasons.child_safety reasons.impersonation reasons.other details attach attachHint attachRequired send sent cancel"],
  ["plus", "menu myProfile saved communities chats night info notifications media files voices nothing username bio members today yesterday hint_account hint_security hint_devices hint_privacy hint_notifications hint_appearance hint_language hint_usage hint_about wallpaper wallpaperHint w_none w_dots w_grid w_lines w_tint w_keys w_aurora w_sunset w_ocean w_stars w_bubbles w_waves w_neon w_mesh avatarShape round square clock clock_auto enterSends enterSendsHint bigEmoji bigEmojiHint previewLines emoji effect e_none e_keys e_stars e_hearts e_snow e_bubbles e_sparks e_leaves e_waves rules rulesHint noRules welcome welcomeHint themeColor channelOptions category categoryHint slowMode slowModeHint off seconds minutes hours days announce announceHint rename topic deleteChannel deleteChannelSure nickname myNickname timeout timeoutLift mutedUntil youAreMuted pins noPins pin unpin mention"],
  ["call", "audio video calling ringing incoming incomingVideo accept acceptVideo decline hangup mute unmute cameraOn cameraOff screen stopScreen quorvelle you declined noAnswer ended answeredElsewhere unsupported failed waiting"],
  ["privacySettings", "title readReceipts readReceiptsHint typing typingHint defaultTimer defaultTimerHint"],
  ["privacy", "title subtitle blocked none unblock reach policy policyHint everyone communities nobody discoverable discoverableHint"],
  ["common", "error retry"],
  ["language", "title subtitle label auto autoHint"],
  ["about", "subtitle support terms privacy"],
  ["banner", "offline"],
  ["contacts", "title add edit remove nickname note private block blockText"],
  ["folders", "title all archived archive unarchive new newWith edit name delete addTo removeFrom empty limit private"],
  ["library", "title saved savedEmpty files filesEmpty scheduled scheduledEmpty kind all images videos voices documents byDate bySize total"],
  ["notifications", "title subtitle enabled enabledHint preview previewHint attention attentionHint sound listen volume quiet quietHint quietFrom quietTo closed hidden several sounds.none sounds.drop sounds.soft sounds.tick sounds.glass sounds.wood sounds.rise sounds.sonar sounds.retro sounds.chord sounds.harp sounds.pulse sounds.lock"],
  ["picker", "title emoji stickers faces gestures nature things"],
  ["poll", "new question option add allowMultiple multiple send votes"],
  ["schedule", "title when hint confirm"],
  ["search", "filters conversation anywhere author anyone anyKind links polls from until"],
  ["style", "title color background sound default on off reset backgrounds.none backgrounds.dots backgrounds.grid backgrounds.lines backgrounds.tint"],
  ["updates", "title current available critical criticalHint upToDate unknown check checking download downloading install later whatsNew auto autoHint signed"],
  ["usage", "title subtitle sent received files volume days hours top"],
];

function leaves(node: Dictionary, prefix = ""): Array<[string, string]> {
  return Object.entries(node).flatMap(([name, value]) =>
    typeof value === "string" ? [[prefix + name, value] as [string, string]] : leaves(value, `${prefix}${name}.`),
  );
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
}

const FRENCH = leaves(DICTIONARIES.fr);

describe("dictionaries", () => {
  it("have the 706 keys in 38 namespaces, in the listed order", () => {
    const expected = KEY_LIST.flatMap(([ns, keys]) => keys.split(" ").map((k) => `${ns}.${k}`));
    expect(KEY_LIST).toHaveLength(38);
    expect(expected).toHaveLength(706);
    expect(Object.keys(DICTIONARIES.fr)).toEqual(KEY_LIST.map(([ns]) => ns));
    expect(FRENCH.map(([key]) => key)).toEqual(expected);
  });

  it.each(LANGUAGES.map((l) => l.code))("%s has French's keys, no empty text and French's placeholders", (lang) => {
    const texts = leaves(DICTIONARIES[lang]);
    expect(texts.map(([key]) => key)).toEqual(FRENCH.map(([key]) => key));
    const french = new Map(FRENCH);
    for (const [key, text] of texts) {
      expect(text.trim(), key).not.toBe("");
      expect(placeholders(text), key).toEqual(placeholders(french.get(key)!));
    }
    expect(translate(lang, "app.name")).toBe("Quorvelle");
  });

  it("carry the French texts the screens quote", () => {
    const quoted: Record<string, string> = {
      "auth.passwordTooShort": "10 caractères minimum.",
      "lock.wait": "Trop d'essais : attends un peu avant de réessayer.",
      "devices.revokeTitle": "Déconnecter « {name} » ?",
      "media.tooLarge": "Fichier trop volumineux : {size} maximum.",
      "library.total": "{n} fichiers, {size}",
      "folders.limit": "Tu as atteint la limite de {n} dossiers.",
      "updates.downloading": "Téléchargement {percent} %",
      "plus.mutedUntil": "Exclu jusqu'au {date}",
      "notifications.several": "{n} nouveaux messages",
      "auth.offline": "Le serveur ne répond pas. Vérifie ta connexion : tu restes connecté à ton compte.",
      "lock.title": "Quorvelle est verrouillé",
      "appearance.themes.emeraude": "Émeraude",
      "updates.current": "Version {version}",
    };
    for (const [key, text] of Object.entries(quoted)) expect(translate("fr", key), key).toBe(text);
  });
});

describe("native-message table", () => {
  it("has 106 entries with 217 French texts", () => {
    expect(NATIVE_TABLE).toHaveLength(106);
    expect(NATIVE_TABLE.flatMap((e) => e.fr)).toHaveLength(217);
  });

  it("gives each entry six texts with only placeholders its French texts capture", () => {
    for (const entry of NATIVE_TABLE) {
      const captured = new Set(entry.fr.flatMap(placeholders));
      for (const { code } of LANGUAGES) {
        if (code === "fr") continue;
        const text = entry[code];
        expect(text.trim(), `${entry.fr[0]} (${code})`).not.toBe("");
        for (const name of placeholders(text)) expect(captured.has(name), `${entry.fr[0]} (${code}): {${name}}`).toBe(true);
      }
    }
  });
});

// The core's texts: `inline constexpr std::string_view name = "text";`, possibly over two lines.
function coreTexts(): Map<string, string> {
  const file = fileURLToPath(new URL("../../../libs/base/include/quorvelle/base/texts.hpp", import.meta.url));
  const source = readFileSync(file, "utf8");
  const texts = new Map<string, string>();
  for (const m of source.matchAll(/inline constexpr std::string_view (\w+)\s*=\s*"((?:[^"\\]|\\.)*)";/g)) {
    texts.set(m[1], m[2].replace(/\\(.)/g, "$1"));
  }
  return texts;
}

// Texts the core puts together from pieces of its table: each piece is checked as part of the
// whole message it makes.
function composed(t: Map<string, string>): Array<[string[], string]> {
  const get = (name: string) => {
    const text = t.get(name);
    if (text === undefined) throw new Error(`no core text ${name}`);
    return text;
  };
  return [
    [["lock_wait_before", "lock_wait_after"], get("lock_wait_before") + "30" + get("lock_wait_after")],
    [["account_not_ready_before", "account_not_ready_after"], get("account_not_ready_before") + "alice" + get("account_not_ready_after")],
    [["password_too_short", "password_too_short_end"], get("password_too_short") + "10" + get("password_too_short_end")],
    [["server_misconfigured"], get("server_misconfigured") + "adresse absente"],
    [["encryption_prefix"], get("encryption_prefix") + "clé absente"],
    ...["username_length", "username_characters", "username_dots", "username_reserved"].map(
      (rule): [string[], string] => [["username_prefix", rule], get("username_prefix") + get(rule) + "."],
    ),
    ...["mls_no_matching_member", "mls_external_join_refused"].map(
      (refusal): [string[], string] => [["crypto_refused", refusal], get("crypto_refused") + get(refusal)],
    ),
  ];
}

// Core texts that no entry needs to know.
const NOT_IN_TABLE: Record<string, string> = {
  // Shown by the shell before or instead of the page, or only written to the log.
  start_failed: "start-up failure, shown before the page exists",
  already_running: "second instance, answered by the shell",
  keyring_unavailable_before: "log line; the page learns it from volatile_storage",
  keyring_unavailable_after: "log line; the page learns it from volatile_storage",
  // Not messages: the device's own name and platform.
  device_name: "a device name, not a message",
  device_platform: "a platform id, not a message",
  // Rare failures left to the generic text of each language (French shows them as they are).
  binary_too_long: "JSON reader failure of a malformed record",
  base64url_invalid: "JSON reader failure of a malformed record",
  server_error_status: "a service error without a readable body, followed by the HTTP status",
  message_invalid: "a refused content from a peer, never a command's reply in practice",
  state_key_unavailable: "local state key missing from the keychain",
  local_file_read_failed: "an unreadable local file",
  identifier_invalid: "an account identifier that is neither a username nor an id",
  server_reply_too_large: "a service reply over the size limit",
  crypto_no_such_group: "the MLS engine's missing group",
  crypto_local_state: "an unreadable sealed state",
};

describe("the core's texts", () => {
  it("each match a native entry, apart from the written list", () => {
    const texts = coreTexts();
    expect(texts.size).toBeGreaterThan(90);
    const checked = new Set<string>();
    for (const [names, message] of composed(texts)) {
      expect(lookUpNative(message), message).not.toBeNull();
      names.forEach((n) => checked.add(n));
    }
    for (const [name, text] of texts) {
      if (checked.has(name) || name in NOT_IN_TABLE) continue;
      expect(lookUpNative(text), `${name}: ${text}`).not.toBeNull();
    }
    // The list names only texts that exist and that the table indeed does not know.
    for (const name of Object.keys(NOT_IN_TABLE)) {
      expect(texts.has(name), name).toBe(true);
      expect(lookUpNative(texts.get(name)!), name).toBeNull();
    }
  });
});

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.(ts|tsx)$/.test(name) ? [path] : [];
  });
}

describe("the interface's sources", () => {
  it("look up only keys that exist", () => {
    const root = fileURLToPath(new URL("..", import.meta.url));
    const missing: string[] = [];
    for (const file of sourceFiles(root)) {
      const source = readFileSync(file, "utf8");
      for (const m of source.matchAll(/(?<![\w$.])t\(\s*(["'`])([^"'`$\\]*)\1/g)) {
        if (translate("fr", m[2]) === m[2]) missing.push(`${file}: ${m[2]}`);
      }
    }
    expect(missing).toEqual([]);
  });
});
