// The notification sounds: short note lists played with WebAudio on one context for the page.

export type Wave = "sine" | "triangle" | "square";
// [frequency Hz, start offset s, duration s, peak gain, wave shape]
export type Note = readonly [number, number, number, number, Wave?];

export const SOUNDS: Readonly<Record<string, readonly Note[]>> = {
  drop: [[880, 0, 0.09, 0.5], [1320, 0.07, 0.16, 0.45]],
  soft: [[523, 0, 0.28, 0.5]],
  tick: [[1800, 0, 0.03, 0.35, "triangle"]],
  glass: [[1568, 0, 0.5, 0.3], [2349, 0.02, 0.6, 0.18], [3136, 0.04, 0.4, 0.08]],
  wood: [[392, 0, 0.06, 0.7, "triangle"], [294, 0.09, 0.08, 0.6, "triangle"]],
  rise: [[440, 0, 0.09, 0.4], [554, 0.08, 0.09, 0.4], [659, 0.16, 0.2, 0.45]],
  sonar: [[740, 0, 0.7, 0.45]],
  retro: [[660, 0, 0.06, 0.18, "square"], [990, 0.07, 0.1, 0.18, "square"]],
  chord: [[392, 0, 0.5, 0.25], [494, 0, 0.5, 0.25], [587, 0, 0.5, 0.25]],
  harp: [[523, 0, 0.5, 0.25], [659, 0.06, 0.5, 0.25], [784, 0.12, 0.5, 0.25], [1047, 0.18, 0.7, 0.25]],
  pulse: [[220, 0, 0.1, 0.5, "triangle"], [220, 0.14, 0.1, 0.5, "triangle"], [330, 0.28, 0.18, 0.5, "triangle"]],
  lock: [[2100, 0, 0.02, 0.4, "square"], [900, 0.05, 0.03, 0.4, "square"], [1500, 0.1, 0.12, 0.25]],
};

// In the order of the notifications page.
export const SOUND_IDS = Object.keys(SOUNDS);

const ATTACK_S = 0.008;
const FLOOR_GAIN = 0.0001;
const TAIL_S = 0.02;

// "none" is silence, a known id its sound, anything else (a sound since removed) "drop".
export function chooseSound(id: string | null | undefined): string | null {
  if (id === "none") return null;
  return typeof id === "string" && Object.prototype.hasOwnProperty.call(SOUNDS, id) ? id : "drop";
}

// What the player needs of an audio context; the browser's AudioContext has all of it.
export interface AudioLike {
  readonly currentTime: number;
  readonly destination: unknown;
  resume(): Promise<void>;
  createOscillator(): {
    type: string;
    frequency: { value: number };
    connect(node: unknown): unknown;
    start(when: number): void;
    stop(when: number): void;
  };
  createGain(): {
    gain: {
      setValueAtTime(value: number, when: number): unknown;
      linearRampToValueAtTime(value: number, when: number): unknown;
      exponentialRampToValueAtTime(value: number, when: number): unknown;
    };
    connect(node: unknown): unknown;
  };
}

let shared: AudioLike | null = null;
let makeContext: () => AudioLike = () => new AudioContext() as unknown as AudioLike;

// Tests put a fake context maker in place; the next sound makes its context with it.
export function setAudioContextFactory(factory: () => AudioLike) {
  makeContext = factory;
  shared = null;
}

// Plays a sound id (as chosen) at a volume from 0 to 1; any failure is silent.
export function playSound(id: string | null | undefined, volume: number) {
  const chosen = chooseSound(id);
  if (!chosen) return;
  try {
    shared ??= makeContext();
    const ctx = shared;
    ctx.resume().catch(() => {});
    const level = Math.max(0, Math.min(1, volume));
    for (const [frequency, offset, duration, peak, wave] of SOUNDS[chosen]) {
      const start = ctx.currentTime + offset;
      const osc = ctx.createOscillator();
      osc.type = wave ?? "sine";
      osc.frequency.value = frequency;
      const gain = ctx.createGain();
      gain.gain.setValueAtTime(0, start);
      gain.gain.linearRampToValueAtTime(peak * level, start + ATTACK_S);
      gain.gain.exponentialRampToValueAtTime(FLOOR_GAIN, start + duration);
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start(start);
      osc.stop(start + duration + TAIL_S);
    }
  } catch {
    // no sound then
  }
}
