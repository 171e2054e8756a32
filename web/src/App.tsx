// The root: the device's preferences and the system's languages, then the providers from the
// outside in and the gate that picks the top-level screen.
import { useEffect, useState } from "react";
import { api } from "./api";
import { AppInfoProvider } from "./appInfo";
import { AuthGate, AuthProvider, type GateScreens } from "./auth";
import { CallProvider, useCall } from "./calls/CallProvider";
import { CallOverlay } from "./calls/CallScreens";
import { DeviceLinkScreen } from "./auth/DeviceLink";
import { SignInCard } from "./auth/SignIn";
import { ChatProvider } from "./chat";
import { CommunityProvider } from "./communities/context";
import { CommunityMain, CommunityRail, CommunitySidebar } from "./communities/screens";
import { MessagesMain, MessagesSidebar } from "./chat/screens";
import { Frame, type FrameSlots } from "./frame";
import { LibraryHost } from "./extras/opener";
import { useEmojiChooser } from "./extras/Picker";
import { I18nProvider } from "./i18n";
import { LockProvider } from "./lock/LockProvider";
import { LockMenuItem } from "./lock/LockMenuItem";
import { LockScreen } from "./lock/LockScreen";
import { ArrivalNotifier } from "./notify/ArrivalNotifier";
import { PersonalProvider } from "./personal";
import { usePreferences, type Preferences } from "./preferences";
import { BackupReminder } from "./security/BackupReminder";
import { SecurityPage } from "./security/SecurityPage";
import { AccountPage } from "./settings/AccountPage";
import { DevicesPage } from "./settings/DevicesPage";
import { LanguagePage } from "./settings/LanguagePage";
import { NotificationsPage } from "./settings/NotificationsPage";
import { PrivacyPage } from "./settings/PrivacyPage";
import { UsagePage } from "./settings/UsagePage";
import "./settings/settings.css";
import { AboutPage } from "./updates/AboutPage";
import { useUpdateBanner } from "./updates/UpdateBanner";
import { UpdateProvider } from "./updates/UpdateProvider";
import { AppearancePage, NightSwitch, ThemeProvider, useSystemDark } from "./theme";

function browserLanguages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  return navigator.languages?.length ? navigator.languages : navigator.language ? [navigator.language] : [];
}

// The web view's languages, replaced by the system's when it names any.
export function useSystemLanguages(): readonly string[] {
  const [languages, setLanguages] = useState<readonly string[]>(browserLanguages);
  useEffect(() => {
    let live = true;
    api.systemLocale().then(
      (reply) => {
        if (live && Array.isArray(reply) && reply.length && reply.every((l) => typeof l === "string")) setLanguages(reply);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return languages;
}

// Signed in: the personal data, the conversations, the communities, the arrival notifier, the
// calls, the lock and the frame with the update banner when it asks to be shown and the call
// overlay.
function SignedInFrame({ preferences, onDismiss, slots }: { preferences: Preferences; onDismiss: (id: string) => void; slots: FrameSlots }) {
  return (
    <PersonalProvider>
      <ChatProvider privacy={preferences.privacy}>
        <CommunityProvider>
          <ArrivalNotifier preferences={preferences.notifications} />
          <CallProvider>
            <LockedFrame preferences={preferences} onDismiss={onDismiss} slots={slots} />
          </CallProvider>
        </CommunityProvider>
      </ChatProvider>
    </PersonalProvider>
  );
}

// The lock hangs up a call before locking and never locks for idleness during one. The frame's
// overlay holds the call screens besides what the slots put there.
function LockedFrame({ preferences, onDismiss, slots }: { preferences: Preferences; onDismiss: (id: string) => void; slots: FrameSlots }) {
  const banner = useUpdateBanner();
  const { control } = useCall();
  const overlay = () => (
    <>
      {slots.overlay?.()}
      <CallOverlay />
    </>
  );
  return (
    <LockProvider calls={control}>
      <Frame slots={{ ...slots, banner, overlay }} dismissed={preferences.dismissed} onDismiss={onDismiss} />
    </LockProvider>
  );
}

// The appearance page's quick-reaction slots choose through the emoji picker.
function ChosenAppearancePage() {
  const { choose, element } = useEmojiChooser();
  return (
    <>
      <AppearancePage chooseEmoji={choose} />
      {element}
    </>
  );
}

export function App() {
  const { preferences, handlers } = usePreferences();
  const systemLanguages = useSystemLanguages();
  const systemDark = useSystemDark();
  const slots: FrameSlots = {
    sidebar: () => (
      <>
        <BackupReminder />
        <MessagesSidebar appearance={preferences.appearance} />
        <CommunitySidebar />
      </>
    ),
    main: () => (
      <>
        <MessagesMain appearance={preferences.appearance} />
        <CommunityMain appearance={preferences.appearance} />
      </>
    ),
    overlay: () => <LibraryHost />,
    rail: () => <CommunityRail />,
    settings: {
      account: () => <AccountPage />,
      security: () => <SecurityPage />,
      devices: () => <DevicesPage />,
      privacy: () => <PrivacyPage preferences={preferences.privacy} onChange={handlers.onPrivacy} />,
      notifications: () => <NotificationsPage preferences={preferences.notifications} onChange={handlers.onNotifications} />,
      language: () => <LanguagePage preference={preferences.language} onChange={handlers.onLanguage} />,
      usage: () => <UsagePage />,
      about: () => <AboutPage />,
      appearance: () => <ChosenAppearancePage />,
    },
    menu: {
      items: (
        <>
          <NightSwitch />
          <LockMenuItem />
        </>
      ),
    },
  };
  const screens: GateScreens = {
    lock: () => <LockScreen />,
    signIn: () => <SignInCard />,
    link: () => <DeviceLinkScreen />,
    frame: () => <SignedInFrame preferences={preferences} onDismiss={handlers.onDismiss} slots={slots} />,
  };
  // The theme follows the languages; the update provider sits between the app information and
  // the session.
  return (
    <I18nProvider preference={preferences.language} systemLanguages={systemLanguages}>
      <ThemeProvider preferences={preferences.appearance} onChange={handlers.onAppearance} systemDark={systemDark}>
        <AppInfoProvider>
          <UpdateProvider preferences={preferences.updates} onChange={handlers.onUpdates}>
            <AuthProvider>
              <AuthGate screens={screens} />
            </AuthProvider>
          </UpdateProvider>
        </AppInfoProvider>
      </ThemeProvider>
    </I18nProvider>
  );
}
