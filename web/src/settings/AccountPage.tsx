// The account page: profile pictures, the account id, the profile form, signing out and the
// danger zone.
import { useEffect, useRef, useState, type ChangeEvent, type FormEvent } from "react";
import { api } from "../api";
import { useAction } from "../action";
import { useAuth, useSignedIn } from "../auth";
import { useSignedInUpdate } from "../auth/session";
import { useChat, type OwnImages } from "../chat";
import { useI18n } from "../i18n";
import { useEmojiChooser } from "../extras/Picker";
import { mediaUrls, prepareProfileImage, type ProfileImageKind } from "../media";
import {
  LIMITS, PROFILE_COLOURS, PROFILE_EFFECTS, codePoints, deleteConfirmed, profileChanged, profileForm, profileUpdate,
  spacedAccountId, typed, type ProfileForm,
} from "./profile";

export const COPIED_MS = 1_500;
const IMAGE_TYPES = "image/jpeg,image/png,image/webp,image/gif";

function Failure({ message }: { message: string | null }) {
  return message ? (
    <p className="form-error" role="alert">
      {message}
    </p>
  ) : null;
}

function useOwnImage(which: ProfileImageKind, id: string | null) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setUrl(null);
    const key = which === "banner" ? `banner:me:${id}` : `own:avatar:${id}`;
    if (id)
      mediaUrls.get(key, () => api.profileImage(null, which), "image/jpeg").then(
        (u) => live && setUrl(u),
        () => {},
      );
    return () => {
      live = false;
    };
  }, [which, id]);
  return url;
}

function takeImages(reply: unknown, before: OwnImages): OwnImages {
  const r = (typeof reply === "object" && reply !== null ? reply : {}) as Partial<OwnImages>;
  return { avatar: r.avatar === undefined ? before.avatar : r.avatar, banner: r.banner === undefined ? before.banner : r.banner };
}

function Pictures() {
  const { t } = useI18n();
  const { images, setImages } = useChat();
  const { run, busy, error, setError } = useAction();
  const banner = useOwnImage("banner", images.banner);
  const avatar = useOwnImage("avatar", images.avatar);
  const bannerInput = useRef<HTMLInputElement>(null);
  const avatarInput = useRef<HTMLInputElement>(null);
  const send = async (which: ProfileImageKind, bytes: Uint8Array) => {
    const reply = await run(() => api.setProfileImage(which, bytes));
    if (reply !== undefined) setImages(takeImages(reply, images));
  };
  const choose = (which: ProfileImageKind) => async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = "";
    if (!file) return;
    let bytes: Uint8Array;
    try {
      bytes = await prepareProfileImage(file, which);
    } catch {
      setError(t("common.error"));
      return;
    }
    await send(which, bytes);
  };
  return (
    <section className="panel" data-panel="pictures">
      <div className="profile-banner" data-image="banner">
        {banner ? <img src={banner} alt="" /> : <span className="profile-banner-empty" aria-hidden="true" />}
        <div className="actions">
          <button type="button" className="button" data-action="banner-choose" disabled={busy} onClick={() => bannerInput.current?.click()}>
            {t("profile.banner")}
          </button>
          {images.banner && (
            <button type="button" className="button" data-action="banner-remove" disabled={busy} onClick={() => void send("banner", new Uint8Array(0))}>
              {t("media.remove")}
            </button>
          )}
        </div>
        <input ref={bannerInput} type="file" hidden accept={IMAGE_TYPES} data-input="banner" onChange={(e) => void choose("banner")(e)} />
      </div>
      <div className="profile-avatar" data-image="avatar">
        {avatar ? <img className="avatar avatar-large" src={avatar} alt="" /> : <span className="avatar avatar-large avatar-empty" aria-hidden="true" />}
        <button
          type="button"
          className="camera-badge"
          data-action="avatar-choose"
          aria-label={`${t("profile.change")} — ${t("profile.photo")}`}
          disabled={busy}
          onClick={() => avatarInput.current?.click()}
        >
          📷
        </button>
        {images.avatar && (
          <button type="button" className="button" data-action="avatar-remove" disabled={busy} onClick={() => void send("avatar", new Uint8Array(0))}>
            {t("profile.remove")}
          </button>
        )}
        <input ref={avatarInput} type="file" hidden accept={IMAGE_TYPES} data-input="avatar" onChange={(e) => void choose("avatar")(e)} />
      </div>
      <small className="hint">{t("profile.hint")}</small>
      <Failure message={error} />
    </section>
  );
}

function AccountId({ id }: { id: string }) {
  const { t } = useI18n();
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = () => {
    const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
    if (!clipboard) return;
    clipboard.writeText(id).then(
      () => setCopied(true),
      () => {},
    );
  };
  return (
    <section className="panel" data-panel="account-id">
      <h3>{t("account.accountId")}</h3>
      <div className="settings-row">
        <code data-field="account-id">{spacedAccountId(id)}</code>
        <button type="button" className="button" data-action="copy-id" onClick={copy}>
          {copied ? t("account.copied") : t("account.copy")}
        </button>
      </div>
      <small className="hint">{t("account.accountIdHint")}</small>
    </section>
  );
}

function ProfileEditor({ account }: { account: Record<string, unknown> }) {
  const { t } = useI18n();
  const emojiChooser = useEmojiChooser();
  const update = useSignedInUpdate();
  const { run, busy, error } = useAction();
  const [form, setForm] = useState<ProfileForm>(() => profileForm(account));
  const [saved, setSaved] = useState(false);
  const set = (field: keyof ProfileForm) => (value: string) => {
    setForm((f) => ({ ...f, [field]: typed(field, value) }));
    setSaved(false);
  };
  const changed = profileChanged(form, account);
  const save = async (e: FormEvent) => {
    e.preventDefault();
    if (!changed || busy) return;
    const reply = await run(() => api.updateProfile(profileUpdate(form)));
    if (reply === undefined || typeof reply !== "object" || reply === null) return;
    update({ account: reply });
    setForm(profileForm(reply as Record<string, unknown>));
    setSaved(true);
  };
  const text = (field: keyof ProfileForm, label: string, extra: { placeholder?: string; hint?: string } = {}) => (
    <label className="field">
      <span>{label}</span>
      <input
        name={field}
        value={form[field]}
        placeholder={extra.placeholder}
        onChange={(e) => set(field)(e.target.value)}
      />
      {extra.hint && <small className="hint">{extra.hint}</small>}
    </label>
  );
  return (
    <form className="panel" data-form="profile" onSubmit={(e) => void save(e)}>
      {text("username", t("auth.username"))}
      {text("display_name", t("account.displayName"))}
      {text("status_text", t("account.status"), { placeholder: t("account.statusPlaceholder") })}
      <label className="field">
        <span>{t("account.bio")}</span>
        <textarea name="bio" rows={4} value={form.bio} onChange={(e) => set("bio")(e.target.value)} />
        <small className="hint" data-field="bio-count">
          {codePoints(form.bio)} / {LIMITS.bio}
        </small>
      </label>
      <div className="field">
        <span>{t("plus.emoji")}</span>
        <div className="settings-row">
          <input name="emoji" className="emoji-input" value={form.emoji} onChange={(e) => set("emoji")([...e.target.value].slice(-1).join(""))} />
          <button type="button" className="button" data-action="emoji-pick" aria-label={t("picker.title")} onClick={() => void emojiChooser.choose().then((e) => e && set("emoji")(e))}>
            🙂
          </button>
          {emojiChooser.element}
          {form.emoji && (
            <button type="button" className="button" data-action="emoji-remove" onClick={() => set("emoji")("")}>
              {t("media.remove")}
            </button>
          )}
        </div>
      </div>
      <div className="field" role="radiogroup" aria-label={t("plus.effect")}>
        <span>{t("plus.effect")}</span>
        <div className="choice-grid">
          {PROFILE_EFFECTS.map((effect) => (
            <button
              type="button"
              key={effect || "none"}
              role="radio"
              aria-checked={form.effect === effect}
              data-effect={effect || "none"}
              className="choice"
              style={{ borderColor: form.effect === effect ? form.color || undefined : undefined }}
              onClick={() => set("effect")(effect)}
            >
              {t(`plus.e_${effect || "none"}`)}
            </button>
          ))}
        </div>
      </div>
      {text("link", t("account.link"), { placeholder: "https://", hint: t("account.linkHint") })}
      <div className="field" role="radiogroup" aria-label={t("account.color")}>
        <span>{t("account.color")}</span>
        <div className="choice-grid">
          <button type="button" role="radio" aria-checked={form.color === ""} className="choice" data-color="none" onClick={() => set("color")("")}>
            {t("account.colorNone")}
          </button>
          {PROFILE_COLOURS.map((colour) => (
            <button
              type="button"
              key={colour}
              role="radio"
              aria-checked={form.color === colour}
              aria-label={colour}
              data-color={colour}
              className="swatch"
              style={{ background: colour }}
              onClick={() => set("color")(colour)}
            />
          ))}
        </div>
      </div>
      <Failure message={error} />
      {saved && <p className="form-success">{t("account.saved")}</p>}
      <button type="submit" className="button primary" data-action="save-profile" disabled={!changed || busy}>
        {t("account.save")}
      </button>
    </form>
  );
}

function DangerZone({ username, totp }: { username: string; totp: boolean }) {
  const { t } = useI18n();
  const { logout } = useAuth();
  const { run, busy, error } = useAction();
  const [confirmation, setConfirmation] = useState("");
  const [code, setCode] = useState("");
  const ready = !busy && deleteConfirmed(confirmation, username);
  const remove = async (e: FormEvent) => {
    e.preventDefault();
    if (!ready) return;
    const done = await run(async () => {
      await api.deleteAccount(confirmation, totp ? code : null);
      return true;
    });
    if (done) await logout();
  };
  return (
    <form className="panel danger-zone" data-form="delete-account" onSubmit={(e) => void remove(e)}>
      <h3>{t("account.danger")}</h3>
      <p>{t("account.deleteText")}</p>
      <label className="field">
        <span>{t("account.deleteConfirm")}</span>
        <input name="confirm" value={confirmation} placeholder={username} autoComplete="off" onChange={(e) => setConfirmation(e.target.value)} />
      </label>
      {totp && (
        <label className="field">
          <span>{t("account.totpCode")}</span>
          <input name="totp" value={code} inputMode="numeric" autoComplete="one-time-code" onChange={(e) => setCode(e.target.value)} />
        </label>
      )}
      <Failure message={error} />
      <button type="submit" className="button danger" data-action="delete-account" disabled={!ready}>
        {t("account.deleteButton")}
      </button>
    </form>
  );
}

export function AccountPage() {
  const { t } = useI18n();
  const state = useSignedIn();
  const { logout } = useAuth();
  const account = (state.account ?? {}) as Record<string, unknown>;
  const username = typeof account.username === "string" ? account.username : "";
  return (
    <div className="settings-page" data-page="account">
      <header>
        <h2>{t("account.title")}</h2>
        <p>{t("account.subtitle")}</p>
      </header>
      <Pictures />
      {typeof account.account_id === "string" && <AccountId id={account.account_id} />}
      <ProfileEditor key={String(account.account_id ?? "")} account={account} />
      <button type="button" className="button" data-action="logout" onClick={() => void logout()}>
        {t("account.logout")}
      </button>
      <DangerZone username={username} totp={account.totp_enabled === true} />
    </div>
  );
}
