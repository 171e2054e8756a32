// The emoji and sticker picker, shown as a popover; and a chooser that opens it on its own and
// answers with the chosen emoji.
import { useCallback, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useI18n } from "../i18n";
import { useDismiss } from "../chat/Menu";
import { STICKERS, StickerArt } from "./stickers";

export const EMOJI_SECTIONS: ReadonlyArray<readonly [string, string]> = [
  ["picker.faces", "😀 😄 😁 😅 😂 🤣 🙂 😉 😊 😍 🥰 😘 😋 😜 🤪 🤗 🤔 🤨 😐 😏 🙄 😬 😌 😴 🤤 😷 🤒 🥵 🥶 🥴 😵 🤯 🥳 😎 🤓 🧐 😕 🙁 😮 😳 🥺 😢 😭 😱 😤 😡 🤬 😈 💀 👻 👽 🤖 💩"],
  ["picker.gestures", "👍 👎 👌 🤌 ✌️ 🤞 🤟 🤘 🤙 👋 🖐️ ✋ 👏 🙌 🙏 🤝 💪 👀 🧠 🫶 ❤️ 🧡 💛 💚 💙 💜 🖤 🤍 💔 💯 💥 💫 💬 🔥 ✨ ⭐ 🎉"],
  ["picker.nature", "🐶 🐱 🦊 🐻 🐼 🐨 🐯 🦁 🐸 🐵 🐔 🐧 🦉 🐺 🦄 🐝 🦋 🐢 🐙 🐬 🌵 🌲 🍀 🌸 🌻 🌙 ☀️ ⛅ 🌧️ ⛈️ ❄️ 🌈 🌊"],
  ["picker.things", "🍎 🍓 🍕 🍔 🍟 🌮 🍣 🍪 🎂 ☕ 🍺 🍷 ⚽ 🏀 🎮 🎲 🎸 🎧 🎬 📷 💻 📱 🔒 🔑 💡 📌 📅 ✏️ 📎 💰 🚗 ✈️ 🚀 🏠 ⏰ ✅ ❌ ❓ ❗ ⚠️"],
];

export function Picker({
  stickers,
  onEmoji,
  onSticker,
  close,
}: {
  stickers: boolean;
  onEmoji: (emoji: string) => void;
  onSticker?: (id: string, fallback: string) => void;
  close: () => void;
}) {
  const { t } = useI18n();
  const [tab, setTab] = useState<"emoji" | "stickers">("emoji");
  const box = useRef<HTMLDivElement>(null);
  const [up, setUp] = useState(false);
  useDismiss(box, true, close);
  // Near the window's bottom (the composer's row) it opens upwards.
  useLayoutEffect(() => {
    const rect = box.current?.getBoundingClientRect();
    if (rect && getComputedStyle(box.current!).position === "absolute" && rect.bottom > window.innerHeight - 12) setUp(true);
  }, []);
  const showStickers = stickers && tab === "stickers";
  return (
    <div ref={box} className={`picker${up ? " picker-up" : ""}`} role="dialog" aria-label={t("picker.title")}>
      {stickers && (
        <div className="picker-tabs" role="tablist">
          <button type="button" role="tab" aria-selected={tab === "emoji"} onClick={() => setTab("emoji")}>
            {t("picker.emoji")}
          </button>
          <button type="button" role="tab" aria-selected={tab === "stickers"} onClick={() => setTab("stickers")}>
            {t("picker.stickers")}
          </button>
        </div>
      )}
      {showStickers ? (
        <div className="sticker-grid">
          {STICKERS.map((s) => (
            <button type="button" key={s.id} className="sticker-choice" aria-label={s.fallback} data-sticker={s.id} onClick={() => onSticker?.(s.id, s.fallback)}>
              <StickerArt id={s.id} fallback={s.fallback} />
            </button>
          ))}
        </div>
      ) : (
        EMOJI_SECTIONS.map(([key, list]) => (
          <section key={key} className="emoji-section">
            <h3>{t(key)}</h3>
            <div className="emoji-grid">
              {list.split(" ").map((e) => (
                <button type="button" key={e} className="emoji-choice" onClick={() => onEmoji(e)}>
                  {e}
                </button>
              ))}
            </div>
          </section>
        ))
      )}
    </div>
  );
}

// A picker without stickers opened by a promise: `choose()` resolves with the emoji, or null
// when the picker closes without one.
export function useEmojiChooser(): { choose: () => Promise<string | null>; element: ReactNode } {
  const [pending, setPending] = useState<((emoji: string | null) => void) | null>(null);
  const choose = useCallback(
    () =>
      new Promise<string | null>((resolve) => {
        setPending(() => resolve);
      }),
    [],
  );
  const finish = (emoji: string | null) => {
    pending?.(emoji);
    setPending(null);
  };
  const element = pending ? (
    <div className="picker-overlay">
      <Picker stickers={false} onEmoji={(e) => finish(e)} close={() => finish(null)} />
    </div>
  ) : null;
  return { choose, element };
}
