// The browser tests' stand-in for the room client, built only into the test build of the
// interface (QV_FAKE_ROOM=1); there is no media service on the test machines. It records what
// the calls give it and lets the test drive the room through `window.__fakeRoom`.
import type { CallRoom, MediaTrackView, ParticipantView, RoomEventKind, RoomModule } from "../src/calls/room";

interface FakeConfig {
  supported?: boolean;
  failConnect?: boolean;
  refuseScreen?: boolean;
}

interface Remote {
  identity: string;
  speaking: boolean;
  microphoneOn: boolean;
  tracks: MediaTrackView[];
}

function fakeTrack(kind: "audio" | "video", muted = false): MediaTrackView {
  return { kind, muted, attach: () => {}, detach: () => {} };
}

const control = {
  config: {} as FakeConfig,
  log: [] as string[],
  keys: [] as number[][],
  options: [] as unknown[],
  url: null as string | null,
  token: null as string | null,
  switches: { microphone: false, camera: false, screen: false },
  room: null as FakeRoom | null,
  remotes: new Map<string, Remote>(),
  emit(event: RoomEventKind) {
    control.room?.handler(event);
  },
  join(identity: string) {
    control.remotes.set(identity, { identity, speaking: false, microphoneOn: true, tracks: [] });
    control.emit("participantConnected");
  },
  leave(identity: string) {
    control.remotes.delete(identity);
    control.emit("participantDisconnected");
  },
  publish(identity: string, kind: "audio" | "video") {
    control.remotes.get(identity)?.tracks.push(fakeTrack(kind));
    control.emit("trackSubscribed");
  },
  mute(identity: string, muted: boolean) {
    const r = control.remotes.get(identity);
    if (r) {
      r.tracks = r.tracks.map((t) => ({ ...t, muted }));
      r.microphoneOn = !muted;
    }
    control.emit(muted ? "trackMuted" : "trackUnmuted");
  },
  speak(identity: string | null) {
    for (const r of control.remotes.values()) r.speaking = r.identity === identity;
    control.emit("activeSpeakersChanged");
  },
  disconnect() {
    control.emit("disconnected");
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

class FakeRoom implements CallRoom {
  handler: (e: RoomEventKind) => void = () => {};
  on(h: (e: RoomEventKind) => void) {
    this.handler = h;
  }
  async enableEncryption() {
    control.log.push("encryption");
  }
  async connect(url: string, token: string) {
    control.log.push("connect");
    control.url = url;
    control.token = token;
    if (control.config.failConnect) throw new Error("could not establish signal connection");
  }
  async setMicrophone(on: boolean) {
    control.switches.microphone = on;
    control.emit("localTrackPublished");
  }
  async setCamera(on: boolean) {
    control.switches.camera = on;
    control.emit("localTrackPublished");
  }
  async setScreenShare(on: boolean) {
    if (on && control.config.refuseScreen) throw new DOMException("Permission denied", "NotAllowedError");
    control.switches.screen = on;
    control.emit("localTrackPublished");
  }
  local() {
    const s = control.switches;
    return { identity: "local", speaking: false, microphoneOn: s.microphone, cameraOn: s.camera, screenOn: s.screen, tracks: [] };
  }
  remotes(): ParticipantView[] {
    return [...control.remotes.values()].map((r) => ({ ...r }));
  }
  disconnect() {
    control.log.push("disconnect");
  }
}

export const roomModule: RoomModule = {
  supported: () => control.config.supported !== false,
  async createRoom(key) {
    control.log.push("room");
    control.keys.push([...new Uint8Array(key)]);
    control.options.push({ encryption: "keyProvider+worker", adaptiveStream: true, dynacast: true });
    control.remotes.clear();
    const room = new FakeRoom();
    control.room = room;
    return room;
  },
};
