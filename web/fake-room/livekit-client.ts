// The browser tests' stand-in for the room client package, built only into the test build of the
// interface (QV_FAKE_ROOM=1; there is no media service on the test machines). It offers what the
// interface's room module uses of the package, records what that module gives it, and lets the
// test drive the room through `window.__fakeRoom`.

interface FakeConfig {
  supported?: boolean;
  failConnect?: boolean;
  refuseScreen?: boolean;
}

export const RoomEvent = {
  ParticipantConnected: "participantConnected",
  ParticipantDisconnected: "participantDisconnected",
  TrackSubscribed: "trackSubscribed",
  TrackUnsubscribed: "trackUnsubscribed",
  TrackMuted: "trackMuted",
  TrackUnmuted: "trackUnmuted",
  LocalTrackPublished: "localTrackPublished",
  LocalTrackUnpublished: "localTrackUnpublished",
  ActiveSpeakersChanged: "activeSpeakersChanged",
  Disconnected: "disconnected",
} as const;
type RoomEvent = (typeof RoomEvent)[keyof typeof RoomEvent];

export const Track = { Kind: { Audio: "audio", Video: "video", Unknown: "unknown" } } as const;

// A drawn picture as the video of a track, so that screenshots show where video plays.
function pictureStream(colour: string): MediaStream | null {
  const canvas = document.createElement("canvas");
  canvas.width = 320;
  canvas.height = 180;
  const g = canvas.getContext("2d");
  if (!g || typeof canvas.captureStream !== "function") return null;
  g.fillStyle = colour;
  g.fillRect(0, 0, 320, 180);
  return canvas.captureStream(1);
}

class FakeTrack {
  attached = 0;
  constructor(readonly kind: string, private readonly colour: string) {}
  attach(element: HTMLMediaElement) {
    this.attached += 1;
    if (this.kind === "video") element.srcObject = pictureStream(this.colour);
    return element;
  }
  detach(element: HTMLMediaElement) {
    this.attached -= 1;
    element.srcObject = null;
    return element;
  }
}

class FakePublication {
  track: FakeTrack;
  constructor(readonly kind: string, public isMuted: boolean, colour: string) {
    this.track = new FakeTrack(kind, colour);
  }
}

class FakeParticipant {
  isSpeaking = false;
  trackPublications = new Map<string, FakePublication>();
  constructor(readonly identity: string) {}
  get isMicrophoneEnabled() {
    return [...this.trackPublications.values()].some((p) => p.kind === "audio" && !p.isMuted);
  }
}

class FakeLocalParticipant extends FakeParticipant {
  isCameraEnabled = false;
  isScreenShareEnabled = false;
  private publish(name: string, kind: string, on: boolean, colour: string) {
    if (on) this.trackPublications.set(name, new FakePublication(kind, false, colour));
    else this.trackPublications.delete(name);
    control.emit(on ? RoomEvent.LocalTrackPublished : RoomEvent.LocalTrackUnpublished);
  }
  async setMicrophoneEnabled(on: boolean) {
    control.switches.microphone = on;
    control.log.push(`microphone ${on}`);
    this.publish("microphone", "audio", on, "");
  }
  async setCameraEnabled(on: boolean) {
    control.switches.camera = on;
    control.log.push(`camera ${on}`);
    this.isCameraEnabled = on;
    this.publish("camera", "video", on, "#2f7bff");
  }
  async setScreenShareEnabled(on: boolean) {
    control.log.push(`screen ${on}`);
    if (on && control.config.refuseScreen) throw new DOMException("Permission denied", "NotAllowedError");
    control.switches.screen = on;
    this.isScreenShareEnabled = on;
    this.publish("screen", "video", on, "#2a9d5c");
  }
}

const providers: ExternalE2EEKeyProvider[] = [];
const workers: Worker[] = [];

// The options as far as they can be written down: the key provider by its place among those made,
// the worker by the script it was started from.
function describeOptions(options: Record<string, unknown>) {
  const encryption = (options.encryption ?? null) as { keyProvider?: unknown; worker?: unknown } | null;
  return {
    names: Object.keys(options).sort(),
    adaptiveStream: options.adaptiveStream,
    dynacast: options.dynacast,
    encryption: encryption && {
      names: Object.keys(encryption).sort(),
      keyProvider: providers.indexOf(encryption.keyProvider as ExternalE2EEKeyProvider),
      worker: workerScripts.get(encryption.worker as Worker) ?? null,
    },
  };
}

const workerScripts = new Map<Worker, { url: string; type: string | undefined }>();
{
  // Every worker the page starts is recorded with its script and kind.
  const Original = window.Worker;
  class RecordedWorker extends Original {
    constructor(url: string | URL, options?: WorkerOptions) {
      super(url, options);
      workerScripts.set(this, { url: new URL(String(url), location.href).pathname, type: options?.type });
      workers.push(this);
    }
  }
  window.Worker = RecordedWorker;
}

const control = {
  config: {} as FakeConfig,
  log: [] as string[],
  // What each key provider was made with and given.
  providers: [] as { options: unknown; keys: { type: string; bytes: number[] }[] }[],
  rooms: [] as ReturnType<typeof describeOptions>[],
  url: null as string | null,
  token: null as string | null,
  switches: { microphone: false, camera: false, screen: false },
  room: null as Room | null,
  emit(event: RoomEvent) {
    control.room?.fire(event);
  },
  remote(identity: string) {
    return control.room?.remoteParticipants.get(identity) ?? null;
  },
  join(identity: string) {
    control.room?.remoteParticipants.set(identity, new FakeParticipant(identity));
    control.emit(RoomEvent.ParticipantConnected);
  },
  leave(identity: string) {
    control.room?.remoteParticipants.delete(identity);
    control.emit(RoomEvent.ParticipantDisconnected);
  },
  publish(identity: string, kind: "audio" | "video") {
    const p = control.remote(identity);
    p?.trackPublications.set(`${kind}${p.trackPublications.size}`, new FakePublication(kind, false, "#e0803a"));
    control.emit(RoomEvent.TrackSubscribed);
  },
  mute(identity: string, kind: "audio" | "video", muted: boolean) {
    for (const pub of control.remote(identity)?.trackPublications.values() ?? []) if (pub.kind === kind) pub.isMuted = muted;
    control.emit(muted ? RoomEvent.TrackMuted : RoomEvent.TrackUnmuted);
  },
  speak(identities: string[]) {
    for (const p of control.room?.remoteParticipants.values() ?? []) p.isSpeaking = identities.includes(p.identity);
    control.emit(RoomEvent.ActiveSpeakersChanged);
  },
  disconnect() {
    control.emit(RoomEvent.Disconnected);
  },
  // For the test: the recorded state without the live objects.
  snapshot() {
    const { config, log, providers, rooms, url, token, switches } = control;
    return JSON.parse(JSON.stringify({ config, log, providers, rooms, url, token, switches, workers: workers.length }));
  },
};

declare global {
  interface Window {
    __fakeRoom: typeof control;
    __fakeRoomConfig?: FakeConfig;
  }
}
window.__fakeRoom = control;
control.config = window.__fakeRoomConfig ?? {};

export function isE2EESupported(): boolean {
  return control.config.supported !== false;
}

export class ExternalE2EEKeyProvider {
  private readonly entry: { options: unknown; keys: { type: string; bytes: number[] }[] };
  constructor(options?: unknown) {
    this.entry = { options: options ?? null, keys: [] };
    providers.push(this);
    control.providers.push(this.entry);
  }
  async setKey(key: string | ArrayBuffer) {
    const type = key instanceof ArrayBuffer ? "ArrayBuffer" : typeof key;
    const bytes = key instanceof ArrayBuffer ? [...new Uint8Array(key)] : [];
    this.entry.keys.push({ type, bytes });
  }
}

export class Room {
  localParticipant = new FakeLocalParticipant("local");
  remoteParticipants = new Map<string, FakeParticipant>();
  private handlers = new Map<string, (() => void)[]>();
  private connected = false;
  constructor(options: Record<string, unknown> = {}) {
    control.rooms.push(describeOptions(options));
    control.log.push("room");
    // A new room has nothing switched on yet.
    control.switches = { microphone: false, camera: false, screen: false };
    control.room = this;
  }
  on(event: string, handler: () => void) {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), handler]);
    return this;
  }
  fire(event: string) {
    for (const h of this.handlers.get(event) ?? []) h();
  }
  async setE2EEEnabled(on: boolean) {
    control.log.push(`encryption ${on}`);
  }
  async connect(url: string, token: string) {
    control.log.push("connect");
    control.url = url;
    control.token = token;
    if (control.config.failConnect) throw new Error("could not establish signal connection");
    this.connected = true;
  }
  async disconnect() {
    control.log.push("disconnect");
    if (!this.connected) return;
    this.connected = false;
    this.fire(RoomEvent.Disconnected);
  }
}

export type Participant = FakeParticipant;
export type TrackPublication = FakePublication;
