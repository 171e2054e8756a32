// The signed-in frame: the banner line, the shell with the current view (side bar and main pane,
// or the settings), and the main menu.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Menu, X } from "lucide-react";
import { Avatar } from "./avatar/Avatar";
import { useSignedIn } from "./auth";
import { BannerLine } from "./banner";
import { useChat } from "./chat";
import { useI18n } from "./i18n";
import { useOwnAvatarUrl } from "./chat/media";
import { NavigationProvider, SETTINGS_GROUPS, useNavigation, type SettingsSection } from "./navigation";
import { personName, type Person } from "./names";
import { openLibrary } from "./extras/opener";

interface Account extends Person {
  account_id?: string;
}

function OwnAvatar({ name }: { name: string }) {
  const url = useOwnAvatarUrl();
  return <Avatar name={name} image={url} size="sm" />;
}

// Items that other parts of the frame add to the main menu (the night-mode switch, locking now).
export interface MenuExtras {
  items?: ReactNode;
}

export function MainMenu({ extras }: { extras?: MenuExtras }) {
  const { t } = useI18n();
  const state = useSignedIn();
  const { view, navigate } = useNavigation();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const account = (state.account ?? {}) as Account;
  useEffect(() => {
    if (!open) return;
    const press = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("pointerdown", press);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("pointerdown", press);
      document.removeEventListener("keydown", key);
    };
  }, [open]);
  const go = (action: () => void) => () => {
    setOpen(false);
    action();
  };
  return (
    <div className="main-menu" ref={box}>
      <button type="button" className="round-button" aria-label={t("plus.menu")} aria-expanded={open} onClick={() => setOpen(!open)}>
        <Menu size={18} aria-hidden="true" />
      </button>
      {open && (
        <div className="menu" role="menu">
          <button type="button" role="menuitem" className="menu-profile" onClick={go(() => navigate("settings", "account"))}>
            <OwnAvatar name={personName(account)} />
            <span>
              <span className="menu-name">{personName(account)}</span>
              {account.username && <span className="menu-username">@{account.username}</span>}
            </span>
          </button>
          <button type="button" role="menuitem" onClick={go(() => navigate("settings", "account"))}>
            {t("plus.myProfile")}
          </button>
          <button type="button" role="menuitem" data-item="saved" onClick={go(() => openLibrary("saved"))}>
            {t("plus.saved")}
          </button>
          {view === "messages" ? (
            <button type="button" role="menuitem" onClick={go(() => navigate("communities"))}>
              {t("plus.communities")}
            </button>
          ) : (
            <button type="button" role="menuitem" onClick={go(() => navigate("messages"))}>
              {t("plus.chats")}
            </button>
          )}
          <button type="button" role="menuitem" onClick={go(() => navigate("settings", "appearance"))}>
            {t("nav.settings")}
          </button>
          {extras?.items}
        </div>
      )}
    </div>
  );
}

function SettingsScreen({ pages }: { pages?: Partial<Record<SettingsSection, () => ReactNode>> }) {
  const { t } = useI18n();
  const state = useSignedIn();
  const { section, navigate, closeSettings } = useNavigation();
  const account = (state.account ?? {}) as Account;
  const page = pages?.[section];
  return (
    <div className="settings" data-view="settings">
      <nav className="settings-nav">
        <button type="button" className="settings-close" aria-label={t("settings.close")} onClick={closeSettings}>
          <X size={18} aria-hidden="true" />
        </button>
        <h1>{t("settings.title")}</h1>
        <button type="button" className="settings-profile" onClick={() => navigate("settings", "account")}>
          <OwnAvatar name={personName(account)} />
          <span>{personName(account)}</span>
        </button>
        {SETTINGS_GROUPS.map((group) => (
          <section key={group.id} className="settings-group">
            <h2>{t(`settings.groups.${group.id}`)}</h2>
            {group.sections.map((s) => (
              <button
                type="button"
                key={s.id}
                className="settings-item"
                aria-current={s.id === section ? "page" : undefined}
                data-section={s.id}
                onClick={() => navigate("settings", s.id)}
              >
                <span className="settings-tile" style={{ background: s.colour }} aria-hidden="true" />
                <span className="settings-item-text">
                  <span className="settings-item-title">{t(`settings.sections.${s.id}`)}</span>
                  <span className="settings-item-hint">{t(`plus.hint_${s.id}`)}</span>
                </span>
              </button>
            ))}
          </section>
        ))}
      </nav>
      <section className="settings-panel" data-section={section}>
        {/* a section's page carries its own title */}
        {page ? page() : <h2>{t(`settings.sections.${section}`)}</h2>}
      </section>
    </div>
  );
}

// The screens the frame shows are their own Parts'; these are their places.
export interface FrameSlots {
  rail?: () => ReactNode;
  sidebar?: () => ReactNode;
  main?: () => ReactNode;
  settings?: Partial<Record<SettingsSection, () => ReactNode>>;
  overlay?: () => ReactNode;
  banner?: ReactNode;
  menu?: MenuExtras;
}

function Shell({ slots }: { slots: FrameSlots }) {
  const { t } = useI18n();
  const { view, closeSettings } = useNavigation();
  const { error } = useChat();
  useEffect(() => {
    if (view !== "settings") return;
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") closeSettings();
    };
    document.addEventListener("keydown", key);
    return () => document.removeEventListener("keydown", key);
  }, [view, closeSettings]);
  return (
    <div className="shell" data-view={view}>
      {(view === "communities" || view === "community") && slots.rail?.()}
      {view === "settings" ? (
        <SettingsScreen pages={slots.settings} />
      ) : (
        <>
          <aside className="sidebar">
            <header className="sidebar-head">
              <MainMenu extras={slots.menu} />
              <h1>{view === "messages" ? t("nav.messages") : t("nav.communities")}</h1>
            </header>
            {error && (
              <p className="sidebar-error" role="alert">
                {error}
              </p>
            )}
            {slots.sidebar?.()}
          </aside>
          <main className="main-pane">{slots.main?.()}</main>
        </>
      )}
    </div>
  );
}

export function Frame({ slots, dismissed, onDismiss }: { slots: FrameSlots; dismissed: readonly string[]; onDismiss: (id: string) => void }) {
  return (
    <NavigationProvider>
      <div className="frame" data-screen="frame">
        <BannerLine dismissed={dismissed} onDismiss={onDismiss} update={slots.banner} />
        <Shell slots={slots} />
        {slots.overlay?.()}
      </div>
    </NavigationProvider>
  );
}
