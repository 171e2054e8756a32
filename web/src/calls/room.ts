// The room client as the calls use it: one narrow set of operations. The module behind it is
// loaded only when a call is started or accepted, as its own chunk.

// What a room reports; each one may change the tiles.
export type RoomEventKind =
  | "participantConnected"
  | "participantDisconnected"
  | "trackSubscribed"
  | "trackUnsubscribed"
  | "trackMuted"
  | "trackUnmuted"
  | "localTrackPublished"
  | "localTrackUnpublished"
  | "activeSpeakersChanged"
  | "disconnected";

// A media track that can be shown in (or played through) a media element.
export interface MediaTrackView {
  kind: "audio" | "video";
  muted: boolean;
  attach(element: HTMLMediaElement): void;
  detach(element: HTMLMediaElement): void;
}

export interface ParticipantView {
  identity: string;
  speaking: boolean;
  microphoneOn: boolean;
  tracks: MediaTrackView[];
}

export interface CallRoom {
  on(handler: (event: RoomEventKind) => void): void;
  // Frame encryption on; done before connecting.
  enableEncryption(): Promise<void>;
  connect(url: string, token: string): Promise<void>;
  setMicrophone(on: boolean): Promise<void>;
  setCamera(on: boolean): Promise<void>;
  setScreenShare(on: boolean): Promise<void>;
  local(): ParticipantView & { cameraOn: boolean; screenOn: boolean };
  remotes(): ParticipantView[];
  disconnect(): void;
}

export interface RoomModule {
  // Whether this system can encrypt media frames end to end.
  supported(): boolean;
  // A room under the call key (its raw bytes) with its frame-encryption worker started.
  createRoom(key: ArrayBuffer): Promise<CallRoom>;
}

export function loadRoomModule(): Promise<RoomModule> {
  return import("./livekit").then((m) => m.roomModule);
}

// The call key travels as standard base64 text; the room takes its bytes.
export function keyBytes(text: string): ArrayBuffer {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes.buffer;
}
