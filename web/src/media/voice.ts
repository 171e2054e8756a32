// Recording a voice message from the microphone, with its level meter and waveform.

export const RECORDER_TYPES = ["audio/webm;codecs=opus", "audio/ogg;codecs=opus", "audio/mp4", "audio/webm"];
export const WAVEFORM_BARS = 64;
const LEVEL_EVERY_MS = 50;
const DATA_EVERY_MS = 250;

export interface VoiceResult {
  bytes: Blob;
  mime: string;
  durationMs: number;
  waveform: number[];
}

export interface VoiceRecording {
  level: () => number;
  stop: () => Promise<VoiceResult>;
  cancel: () => void;
}

// 64 bars of 0 to 255 from the level measures, each bar the mean of its share of them, scaled by
// the loudest measure (at least 0.01).
export function waveformOf(levels: readonly number[]): number[] {
  const n = levels.length;
  if (n === 0) return [];
  const peak = Math.max(...levels, 0.01);
  const bars: number[] = [];
  for (let i = 0; i < WAVEFORM_BARS; i++) {
    const from = Math.floor((i * n) / WAVEFORM_BARS);
    const to = Math.max(from + 1, Math.floor(((i + 1) * n) / WAVEFORM_BARS));
    let sum = 0;
    let count = 0;
    for (let j = from; j < to && j < n; j++) {
      sum += levels[j];
      count++;
    }
    const mean = count ? sum / count : 0;
    bars.push(Math.round(Math.min(1, mean / peak) * 255));
  }
  return bars;
}

export function mimeOf(recorderType: string): string {
  const base = recorderType.split(";")[0];
  return base || "audio/webm";
}

export async function startVoiceRecording(now: () => number = () => performance.now()): Promise<VoiceRecording> {
  const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  const type = RECORDER_TYPES.find((t) => MediaRecorder.isTypeSupported(t));
  let recorder: MediaRecorder;
  let audio: AudioContext;
  try {
    recorder = type ? new MediaRecorder(stream, { mimeType: type }) : new MediaRecorder(stream);
    audio = new AudioContext();
  } catch (e) {
    for (const track of stream.getTracks()) track.stop();
    throw e;
  }
  const analyser = audio.createAnalyser();
  analyser.fftSize = 512;
  audio.createMediaStreamSource(stream).connect(analyser);
  const samples = new Float32Array(analyser.fftSize);
  const levels: number[] = [];
  const meter = setInterval(() => {
    analyser.getFloatTimeDomainData(samples);
    let sum = 0;
    for (const s of samples) sum += s * s;
    levels.push(Math.sqrt(sum / samples.length));
  }, LEVEL_EVERY_MS);
  const chunks: Blob[] = [];
  recorder.ondataavailable = (e) => {
    if (e.data.size) chunks.push(e.data);
  };
  const started = now();
  recorder.start(DATA_EVERY_MS);

  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    clearInterval(meter);
    for (const track of stream.getTracks()) track.stop();
    void audio.close().catch(() => {});
  };

  return {
    level: () => Math.min(1, 4 * (levels.length ? levels[levels.length - 1] : 0)),
    cancel: () => {
      recorder.ondataavailable = null;
      if (recorder.state !== "inactive") recorder.stop();
      release();
    },
    stop: () =>
      new Promise<VoiceResult>((resolve) => {
        const finish = () => {
          const durationMs = Math.round(now() - started);
          release();
          const mime = mimeOf(recorder.mimeType);
          resolve({ bytes: new Blob(chunks, { type: mime }), mime, durationMs, waveform: waveformOf(levels) });
        };
        if (recorder.state === "inactive") finish();
        else {
          recorder.onstop = finish;
          recorder.stop();
        }
      }),
  };
}
