// Settings section "appearance": every choice is applied at once and saved through the theme's
// update.
import { Check } from "lucide-react";
import type { ReactNode } from "react";
import { useI18n } from "../i18n";
import { usePersonal } from "../personal";
import { AVATAR_SHAPES, BUBBLES, CLOCKS, DENSITIES, TEXT_SCALES, WALLPAPERS, type AppearancePreferences } from "../preferences";
import { isValidColour, normalise } from "./colour";
import { quickReactions, replaceReaction } from "./reactions";
import { customTheme } from "./resolve";
import { ACCENT_PRESETS, FONT_STACKS, NAMED_THEMES, namedTheme, type Palette } from "./themes";
import { useTheme } from "./ThemeProvider";

// Opens the emoji picker (without stickers) for a slot and resolves with the chosen emoji, or
// null when the picker is closed without a choice.
export type EmojiChooser = () => Promise<string | null>;

function Block({ title, hint, children }: { title: string; hint?: string; children: ReactNode }) {
  return (
    <section className="appearance-block">
      <h3>{title}</h3>
      {hint && <p className="field-hint">{hint}</p>}
      {children}
    </section>
  );
}

function PreviewHalf({ palette }: { palette: Palette }) {
  return (
    <span className="theme-preview-half" style={{ background: palette.app }}>
      <span className="theme-preview-side" style={{ background: palette.sidebar }} />
      <span className="theme-preview-main">
        <span className="theme-preview-line" style={{ background: palette.elevated }} />
        <span className="theme-preview-line" data-own="true" style={{ background: palette.accent }} />
      </span>
    </span>
  );
}

function ThemeCard({ id, checked, label, hint, onPick, children }: { id: string; checked: boolean; label: string; hint?: string; onPick: () => void; children: ReactNode }) {
  return (
    <button type="button" role="radio" aria-checked={checked} className="theme-card" data-theme-card={id} onClick={onPick}>
      <span className="theme-preview" aria-hidden="true">
        {children}
      </span>
      <span>{label}</span>
      {hint && <span className="theme-card-hint">{hint}</span>}
    </button>
  );
}

function Segmented<T extends string | number>({ label, value, options, onPick }: { label: string; value: T; options: ReadonlyArray<readonly [T, string]>; onPick: (v: T) => void }) {
  return (
    <div className="segmented" role="radiogroup" aria-label={label}>
      {options.map(([v, text]) => (
        <button type="button" role="radio" key={String(v)} aria-checked={v === value} data-value={String(v)} onClick={() => onPick(v)}>
          {text}
        </button>
      ))}
    </div>
  );
}

function Toggle({ id, label, hint, checked, onChange }: { id: string; label: string; hint?: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <div className="option-row">
      <span>
        <label htmlFor={id}>{label}</label>
        {hint && <p className="field-hint">{hint}</p>}
      </span>
      <input id={id} type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
    </div>
  );
}

function ReactionSlots({ chooseEmoji }: { chooseEmoji?: EmojiChooser }) {
  const { t } = useI18n();
  const { personal, change } = usePersonal();
  const list = quickReactions(personal.quick_reactions);
  const pick = async (slot: number) => {
    if (!chooseEmoji) return;
    const emoji = await chooseEmoji();
    if (!emoji) return;
    change({ op: "quick_reactions", emojis: replaceReaction(list, slot, emoji) }).catch(() => {});
  };
  return (
    <Block title={t("appearance.reactions")} hint={t("appearance.reactionsHint")}>
      <div className="reaction-slots">
        {list.map((emoji, slot) => (
          <button type="button" className="reaction-slot" key={slot} data-slot={slot} onClick={() => void pick(slot)}>
            {emoji}
          </button>
        ))}
      </div>
    </Block>
  );
}

export function AppearancePage({ chooseEmoji }: { chooseEmoji?: EmojiChooser }) {
  const { t } = useI18n();
  const { preferences: p, resolved, update } = useTheme();
  const set = <K extends keyof AppearancePreferences>(key: K) => (value: AppearancePreferences[K]) => update({ [key]: value } as Partial<AppearancePreferences>);
  const customAccent = isValidColour(p.accent) ? p.accent : namedTheme("nuit").palette.accent;
  const chosenAccent = isValidColour(p.accent) ? normalise(p.accent) : null;
  const isPreset = chosenAccent !== null && (ACCENT_PRESETS as readonly string[]).includes(chosenAccent);
  const tick = <Check size={16} strokeWidth={3} aria-hidden="true" />;
  return (
    <div className="appearance" data-page="appearance">
      <header className="appearance-head">
        <h1>{t("appearance.title")}</h1>
        <p>{t("appearance.subtitle")}</p>
      </header>

      <Block title={t("appearance.theme")}>
        <div className="theme-grid" role="radiogroup" aria-label={t("appearance.theme")}>
          <ThemeCard id="system" checked={p.theme === "system"} label={t("appearance.system")} hint={t("appearance.systemHint")} onPick={() => update({ theme: "system" })}>
            <PreviewHalf palette={namedTheme("nuit").palette} />
            <PreviewHalf palette={namedTheme("clair").palette} />
          </ThemeCard>
          {NAMED_THEMES.map((theme) => (
            <ThemeCard key={theme.id} id={theme.id} checked={p.theme === theme.id} label={t(`appearance.themes.${theme.id}`)} onPick={() => update({ theme: theme.id as AppearancePreferences["theme"] })}>
              <PreviewHalf palette={theme.palette} />
            </ThemeCard>
          ))}
          <ThemeCard id="custom" checked={p.theme === "custom"} label={t("appearance.custom")} onPick={() => update({ theme: "custom" })}>
            <PreviewHalf palette={customTheme(p.customBackground, customAccent).palette} />
          </ThemeCard>
        </div>
        {p.theme === "custom" && (
          <div className="option-row">
            <span>
              <label htmlFor="appearance-custom-bg">{t("appearance.customBackground")}</label>
              <p className="field-hint">{t("appearance.customHint")}</p>
            </span>
            <input id="appearance-custom-bg" type="color" value={normalise(p.customBackground)} onChange={(e) => update({ customBackground: e.target.value })} />
          </div>
        )}
      </Block>

      <Block title={t("appearance.accent")} hint={t("appearance.accentHint")}>
        <div className="swatch-row" role="radiogroup" aria-label={t("appearance.accent")}>
          <button type="button" role="radio" className="swatch swatch-own" aria-checked={chosenAccent === null} data-accent="theme" onClick={() => update({ accent: null })}>
            <span className="swatch" style={{ background: resolved.theme.palette.accent, width: 16, height: 16, border: "none" }} aria-hidden="true" />
            {t("appearance.accentDefault")}
            {chosenAccent === null && tick}
          </button>
          {ACCENT_PRESETS.map((hex) => (
            <button type="button" role="radio" key={hex} className="swatch" aria-checked={chosenAccent === hex} aria-label={hex} title={hex} data-accent={hex} style={{ background: hex }} onClick={() => update({ accent: hex })}>
              {chosenAccent === hex && tick}
            </button>
          ))}
          <label className="colour-input" data-accent="custom" aria-checked={chosenAccent !== null && !isPreset} role="radio">
            <input type="color" value={chosenAccent ?? resolved.accent} aria-label={t("appearance.accentCustom")} onChange={(e) => update({ accent: e.target.value })} />
            <span>{t("appearance.accentCustom")}</span>
            {chosenAccent !== null && !isPreset && tick}
          </label>
        </div>
      </Block>

      <Block title={t("appearance.font")}>
        <select className="select" aria-label={t("appearance.font")} value={p.font} style={{ fontFamily: resolved.font.stack }} onChange={(e) => update({ font: e.target.value as AppearancePreferences["font"] })}>
          {FONT_STACKS.map((f) => (
            <option key={f.id} value={f.id} style={{ fontFamily: f.stack }}>
              {f.name ?? t("appearance.fontSystem")}
            </option>
          ))}
        </select>
      </Block>

      <Block title={t("appearance.bubble")}>
        <select className="select" aria-label={t("appearance.bubble")} value={p.bubble} onChange={(e) => update({ bubble: e.target.value as AppearancePreferences["bubble"] })}>
          {BUBBLES.map((b) => (
            <option key={b} value={b}>
              {t(`appearance.bubbles.${b}`)}
            </option>
          ))}
        </select>
      </Block>

      <Block title={t("plus.wallpaper")} hint={t("plus.wallpaperHint")}>
        <div className="swatch-row" role="radiogroup" aria-label={t("plus.wallpaper")}>
          {WALLPAPERS.map((w) => (
            <button type="button" role="radio" key={w} className="wallpaper wallpaper-swatch" data-wallpaper={w} aria-checked={p.wallpaper === w} title={t(`plus.w_${w}`)} aria-label={t(`plus.w_${w}`)} onClick={() => update({ wallpaper: w })} />
          ))}
        </div>
      </Block>

      <section className="appearance-block">
        <div className="option-row">
          <span className="field-label">{t("plus.avatarShape")}</span>
          <Segmented label={t("plus.avatarShape")} value={p.avatarShape} options={AVATAR_SHAPES.map((s) => [s, t(`plus.${s}`)] as const)} onPick={set("avatarShape")} />
        </div>
        <div className="option-row">
          <span className="field-label">{t("plus.clock")}</span>
          <Segmented
            label={t("plus.clock")}
            value={p.clock}
            options={CLOCKS.map((c) => [c, c === "auto" ? t("plus.clock_auto") : c === "h24" ? "24 h" : "12 h"] as const)}
            onPick={set("clock")}
          />
        </div>
        <div className="option-row">
          <span className="field-label">{t("plus.previewLines")}</span>
          <Segmented label={t("plus.previewLines")} value={p.previewLines} options={[[1, "1"], [2, "2"]] as const} onPick={set("previewLines")} />
        </div>
        <Toggle id="appearance-enter" label={t("plus.enterSends")} hint={t("plus.enterSendsHint")} checked={p.enterSends} onChange={set("enterSends")} />
        <Toggle id="appearance-emoji" label={t("plus.bigEmoji")} hint={t("plus.bigEmojiHint")} checked={p.bigEmoji} onChange={set("bigEmoji")} />
        <div className="option-row">
          <span>
            <span className="field-label">{t("appearance.density")}</span>
            <p className="field-hint">{t("appearance.densityHint")}</p>
          </span>
          <Segmented label={t("appearance.density")} value={p.density} options={DENSITIES.map((d) => [d, t(`appearance.densities.${d}`)] as const)} onPick={set("density")} />
        </div>
      </section>

      <ReactionSlots chooseEmoji={chooseEmoji} />

      <section className="appearance-block">
        <div className="option-row">
          <span className="field-label">{t("appearance.textSize")}</span>
          <Segmented label={t("appearance.textSize")} value={p.textScale} options={TEXT_SCALES.map((s) => [s, `${Math.round(s * 100)} %`] as const)} onPick={set("textScale")} />
        </div>
        <Toggle id="appearance-motion" label={t("appearance.reduceMotion")} hint={t("appearance.reduceMotionHint")} checked={p.reduceMotion} onChange={set("reduceMotion")} />
      </section>

      <Block title={t("appearance.preview")}>
        <div className="appearance-preview wallpaper" data-wallpaper={resolved.wallpaper}>
          <div className="messages">
            <div className="bubble">{t("appearance.previewMessage")}</div>
            <div className="bubble" data-own="true">
              {t("appearance.previewReply")}
            </div>
          </div>
        </div>
      </Block>
    </div>
  );
}

// The main menu's night switch: "nuit" while the scheme is light, "clair" while it is dark.
export function NightSwitch({ onDone }: { onDone?: () => void }) {
  const { t } = useI18n();
  const { resolved, update } = useTheme();
  const dark = resolved.theme.scheme === "dark";
  return (
    <button
      type="button"
      role="menuitemcheckbox"
      aria-checked={dark}
      className="menu-switch"
      data-item="night"
      onClick={() => {
        update({ theme: dark ? "clair" : "nuit" });
        onDone?.();
      }}
    >
      <span>{t("plus.night")}</span>
      <input type="checkbox" checked={dark} readOnly tabIndex={-1} aria-hidden="true" />
    </button>
  );
}
