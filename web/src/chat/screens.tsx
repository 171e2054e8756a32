// The messages view's two places in the frame: the side bar's list and the open conversation.
import "./chat.css";
import { useChat } from "../chat";
import { useNavigation } from "../navigation";
import type { AppearancePreferences } from "../preferences";
import { Sidebar } from "../sidebar/Sidebar";
import { ConversationView } from "./ConversationView";

export function MessagesSidebar({ appearance }: { appearance: AppearancePreferences }) {
  const { view } = useNavigation();
  return view === "messages" ? <Sidebar clock={appearance.clock} /> : null;
}

export function MessagesMain({ appearance }: { appearance: AppearancePreferences }) {
  const { view } = useNavigation();
  const { conversations, selected } = useChat();
  const open = selected ? conversations.find((c) => c.id === selected) : undefined;
  if (view !== "messages" || !open) return null;
  // One view per conversation: opening another one starts from a fresh state.
  return <ConversationView key={open.id} conversation={open} prefs={{ enterSends: appearance.enterSends, clock: appearance.clock, bigEmoji: appearance.bigEmoji, wallpaper: appearance.wallpaper }} />;
}
