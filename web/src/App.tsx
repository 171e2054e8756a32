// The root: the device's preferences and the system's languages, then the providers from the
// outside in and the gate that picks the top-level screen.
import { useEffect, useState } from "react";
import { api } from "./api";
import { AppInfoProvider } from "./appInfo";
import { AuthGate, AuthProvider, type GateScreens } from "./auth";
import { DeviceLinkScreen, LinkApproveForm } from "./auth/DeviceLink";
import { SignInCard } from "./auth/SignIn";
import { ChatProvider } from "./chat";
import { MessagesMain, MessagesSidebar } from "./chat/screens";
import { Frame, type FrameSlots } from "./frame";
import { I18nProvider } from "./i18n";
import { LockProvider } from "./lock/LockProvider";
import { LockMenuItem } from "./lock/LockMenuItem";
import { LockScreen } from "./lock/LockScreen";
import { PersonalProvider } from "./personal";
import { usePreferences, type Preferences } from "./preferences";
import { BackupReminder } from "./security/BackupReminder";
import { SecurityPage } from "./security/SecurityPage";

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

// Signed in: the personal data, the conversations and the frame. The arrival notifier, the
// communities and calls come in between as their providers are added.
function SignedInFrame({ preferences, onDismiss, slots }: { preferences: Preferences; onDismiss: (id: string) => void; slots: FrameSlots }) {
  return (
    <LockProvider>
      <PersonalProvider>
        <ChatProvider privacy={preferences.privacy}>
          <Frame slots={slots} dismissed={preferences.dismissed} onDismiss={onDismiss} />
        </ChatProvider>
      </PersonalProvider>
    </LockProvider>
  );
}

export function App() {
  const { preferences, handlers } = usePreferences();
  const systemLanguages = useSystemLanguages();
  const slots: FrameSlots = {
    sidebar: () => (
      <>
        <BackupReminder />
        <MessagesSidebar appearance={preferences.appearance} />
      </>
    ),
    main: () => <MessagesMain appearance={preferences.appearance} />,
    settings: {
      security: () => <SecurityPage />,
      devices: () => <LinkApproveForm />,
    },
    menu: { items: <LockMenuItem /> },
  };
  const screens: GateScreens = {
    lock: () => <LockScreen />,
    signIn: () => <SignInCard />,
    link: () => <DeviceLinkScreen />,
    frame: () => <SignedInFrame preferences={preferences} onDismiss={handlers.onDismiss} slots={slots} />,
  };
  // The theme and update providers sit around the app information and the session.
  return (
    <I18nProvider preference={preferences.language} systemLanguages={systemLanguages}>
      <AppInfoProvider>
        <AuthProvider>
          <AuthGate screens={screens} />
        </AuthProvider>
      </AppInfoProvider>
    </I18nProvider>
  );
}
