// The eighteen drawn stickers: a padlock body in the sticker's colour with a face on it. They
// are drawn from this table only; any other id shows as its fallback text.
import type { ReactElement } from "react";

type Eyes = "happy" | "heart" | "closed" | "flat" | "sad" | "wide" | "star" | "wink" | "dot";
type Mouth = "open" | "smile" | "smirk" | "sad" | "o" | "flat" | "tongue";
type Extra = "hearts" | "tear" | "glasses" | "zzz" | "bang" | "party" | "sweat" | "question" | null;
type Shackle = "closed" | "open" | "tilt";

export interface Sticker {
  id: string;
  fallback: string;
  eyes: Eyes;
  mouth: Mouth;
  extra: Extra;
  shackle: Shackle;
  color: string;
}

const row = (id: string, fallback: string, eyes: Eyes, mouth: Mouth, extra: Extra, shackle: Shackle, color: string): Sticker => ({ id, fallback, eyes, mouth, extra, shackle, color });

export const STICKERS: readonly Sticker[] = [
  row("lock-hello", "👋", "happy", "open", null, "closed", "#2f7bff"),
  row("lock-love", "😍", "heart", "smile", "hearts", "closed", "#ff4d8d"),
  row("lock-laugh", "😂", "closed", "open", "tear", "closed", "#ffc53d"),
  row("lock-cool", "😎", "flat", "smirk", "glasses", "closed", "#2c313b"),
  row("lock-sad", "😢", "sad", "sad", "tear", "closed", "#5b8def"),
  row("lock-sleep", "😴", "closed", "o", "zzz", "closed", "#6b72c9"),
  row("lock-wow", "😮", "wide", "o", "bang", "open", "#00a3c4"),
  row("lock-party", "🥳", "star", "open", "party", "tilt", "#9b6bff"),
  row("lock-oops", "😅", "happy", "flat", "sweat", "closed", "#22a978"),
  row("lock-think", "🤔", "flat", "smirk", "question", "closed", "#8a919e"),
  row("lock-wink", "😜", "wink", "tongue", null, "closed", "#ff6a3d"),
  row("lock-secret", "🤫", "dot", "flat", "bang", "closed", "#171a20"),
  row("lock-shy", "🥹", "wide", "smile", "hearts", "closed", "#f08fb4"),
  row("lock-angry", "😤", "sad", "flat", "bang", "closed", "#d8453f"),
  row("lock-star", "🤩", "star", "smile", null, "closed", "#e09a1a"),
  row("lock-chill", "😌", "closed", "smile", null, "closed", "#3aa99f"),
  row("lock-broken", "💔", "sad", "o", "tear", "open", "#7a5cc7"),
  row("lock-legend", "👑", "flat", "smile", "glasses", "tilt", "#b8892b"),
];

export const stickerOf = (id: string) => STICKERS.find((s) => s.id === id);

export const SHACKLES: Record<Shackle, string> = {
  closed: "M42 58V42a22 22 0 0 1 44 0v16",
  open: "M42 58V40a22 22 0 0 1 43-7",
  tilt: "M40 58l-3-18a22 22 0 0 1 44-6l3 24",
};

const WHITE = "#ffffff";
const stroke = { stroke: WHITE, strokeWidth: 5, strokeLinecap: "round" as const, fill: "none" };

function starPath(cx: number, cy: number, r: number): string {
  const points: string[] = [];
  for (let i = 0; i < 10; i++) {
    const radius = i % 2 === 0 ? r : r * 0.45;
    const a = -Math.PI / 2 + (i * Math.PI) / 5;
    points.push(`${(cx + radius * Math.cos(a)).toFixed(1)} ${(cy + radius * Math.sin(a)).toFixed(1)}`);
  }
  return `M${points.join("L")}z`;
}

const heartPath = (x: number, y: number, s: number) => `M${x} ${y + s}c-${s * 1.6} -${s} -${s * 1.6} -${s * 2.2} -${s * 0.6} -${s * 2.2}c${s * 0.4} 0 ${s * 0.6} ${s * 0.3} ${s * 0.6} ${s * 0.6}c0 -${s * 0.3} ${s * 0.2} -${s * 0.6} ${s * 0.6} -${s * 0.6}c${s} 0 ${s} ${s * 1.2} -${s * 0.6} ${s * 2.2}z`;

function eye(kind: Eyes, x: number, left: boolean, key: string): ReactElement {
  switch (kind) {
    case "happy":
      return <path key={key} data-eye={kind} d={`M${x - 8} 84q8-10 16 0`} {...stroke} />;
    case "wink":
      return left ? <path key={key} data-eye="closed" d={`M${x - 8} 80q8 9 16 0`} {...stroke} /> : <path key={key} data-eye="happy" d={`M${x - 8} 84q8-10 16 0`} {...stroke} />;
    case "closed":
      return <path key={key} data-eye={kind} d={`M${x - 8} 80q8 9 16 0`} {...stroke} />;
    case "flat":
      return <path key={key} data-eye={kind} d={`M${x - 8} 82h16`} {...stroke} />;
    case "star":
      return <path key={key} data-eye={kind} d={starPath(x, 79, 9)} fill={WHITE} />;
    case "heart":
      return <path key={key} data-eye={kind} d={heartPath(x, 83, 6)} fill={WHITE} />;
    case "dot":
      return <circle key={key} data-eye={kind} cx={x} cy={82} r={6} fill={WHITE} />;
    case "wide":
      return (
        <g key={key} data-eye={kind}>
          <circle cx={x} cy={82} r={9} fill={WHITE} />
          <circle cx={x} cy={82} r={4} fill="#101216" />
        </g>
      );
    case "sad":
      return (
        <g key={key} data-eye={kind}>
          <circle cx={x} cy={82} r={6} fill={WHITE} />
          <path d={left ? `M${x - 9} 74l18 -5` : `M${x + 9} 74l-18 -5`} stroke={WHITE} strokeWidth={4} strokeLinecap="round" />
        </g>
      );
  }
}

function mouth(kind: Mouth): ReactElement {
  switch (kind) {
    case "smile":
      return <path data-mouth={kind} d="M50 100q14 13 28 0" {...stroke} />;
    case "open":
      return <path data-mouth={kind} d="M50 98h28q-2 17-14 17t-14-17z" fill={WHITE} />;
    case "flat":
      return <path data-mouth={kind} d="M54 104h20" {...stroke} />;
    case "sad":
      return <path data-mouth={kind} d="M52 109q12-12 24 0" {...stroke} />;
    case "smirk":
      return <path data-mouth={kind} d="M54 105q12 3 22-6" {...stroke} />;
    case "o":
      return <ellipse data-mouth={kind} cx={64} cy={105} rx={6} ry={8} fill={WHITE} />;
    case "tongue":
      return (
        <g data-mouth={kind}>
          <path d="M50 99q14 11 28 0" {...stroke} />
          <path d="M62 105h12v7a6 6 0 0 1-12 0z" fill="#ff8fa8" />
        </g>
      );
  }
}

function extra(kind: Extra): ReactElement | null {
  switch (kind) {
    case null:
      return null;
    case "tear":
      return <path data-extra={kind} d="M93 90c6 8 6 14 0 14s-6-6 0-14z" fill="#8fd3ff" />;
    case "sweat":
      return <path data-extra={kind} d="M100 58c6 8 6 14 0 14s-6-6 0-14z" fill="#8fd3ff" />;
    case "zzz":
      return <path data-extra={kind} d="M96 22h12l-12 14h12M84 40h8l-8 9h8" stroke="#a9b0ff" strokeWidth={4} strokeLinecap="round" strokeLinejoin="round" fill="none" />;
    case "hearts":
      return (
        <g data-extra={kind} fill="#ff4d8d">
          <path d={heartPath(108, 30, 6)} />
          <path d={heartPath(20, 36, 5)} />
        </g>
      );
    case "glasses":
      return (
        <g data-extra={kind} fill="#101216" stroke={WHITE} strokeWidth={3}>
          <path d="M34 74h26v8a13 10 0 0 1-26 0z" />
          <path d="M68 74h26v8a13 10 0 0 1-26 0z" />
          <path d="M58 77h12" />
        </g>
      );
    case "party":
      return (
        <g data-extra={kind} strokeWidth={4} strokeLinecap="round">
          <path d="M14 30l8 6" stroke="#ffc53d" />
          <path d="M20 14l4 9" stroke="#22c98a" />
          <path d="M108 16l-4 9" stroke="#ff4d8d" />
          <path d="M116 32l-8 5" stroke="#2f7bff" />
        </g>
      );
    case "question":
      return <path data-extra={kind} d="M100 22a8 8 0 1 1 8 8v6M108 44v1" stroke="#8a919e" strokeWidth={4} strokeLinecap="round" fill="none" />;
    case "bang":
      return (
        <g data-extra={kind} stroke="#ffc53d" strokeWidth={4} strokeLinecap="round">
          <path d="M108 18v14M108 40v1" />
          <path d="M20 22v12M20 42v1" />
        </g>
      );
  }
}

// A sticker at its size; an unknown id is its fallback as text.
export function StickerArt({ id, fallback, size = 68 }: { id: string; fallback: string; size?: number }) {
  const s = stickerOf(id);
  if (!s) return <span className="sticker-fallback">{fallback}</span>;
  const glasses = s.extra === "glasses";
  return (
    <svg className="sticker" role="img" aria-label={s.fallback} width={size} height={size} viewBox="0 0 128 128" data-sticker={s.id}>
      <path data-shackle={s.shackle} d={SHACKLES[s.shackle]} stroke="var(--text-faint, #8a919e)" strokeWidth={11} strokeLinecap="round" fill="none" />
      <rect x={24} y={54} width={80} height={68} rx={16} fill={s.color} stroke="var(--text-strong, #101216)" strokeOpacity={0.25} strokeWidth={1.5} />
      {!glasses && [eye(s.eyes, 48, true, "l"), eye(s.eyes, 80, false, "r")]}
      {mouth(s.mouth)}
      {extra(s.extra)}
    </svg>
  );
}
