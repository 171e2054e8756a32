// The production room client: LiveKit's browser client with its frame-encryption worker.
import {
  ExternalE2EEKeyProvider,
  isE2EESupported,
  Room,
  RoomEvent,
  Track,
  type Participant,
  type TrackPublication,
} from "livekit-client";
import type { CallRoom, MediaTrackView, ParticipantView, RoomEventKind, RoomModule } from "./room";

const EVENTS: ReadonlyArray<[RoomEvent, RoomEventKind]> = [
  [RoomEvent.ParticipantConnected, "participantConnected"],
  [RoomEvent.ParticipantDisconnected, "participantDisconnected"],
  [RoomEvent.TrackSubscribed, "trackSubscribed"],
  [RoomEvent.TrackUnsubscribed, "trackUnsubscribed"],
  [RoomEvent.TrackMuted, "trackMuted"],
  [RoomEvent.TrackUnmuted, "trackUnmuted"],
  [RoomEvent.LocalTrackPublished, "localTrackPublished"],
  [RoomEvent.LocalTrackUnpublished, "localTrackUnpublished"],
  [RoomEvent.ActiveSpeakersChanged, "activeSpeakersChanged"],
  [RoomEvent.Disconnected, "disconnected"],
];

function trackView(publication: TrackPublication): MediaTrackView | null {
  const track = publication.track;
  if (!track) return null;
  const kind = publication.kind === Track.Kind.Video ? "video" : publication.kind === Track.Kind.Audio ? "audio" : null;
  if (!kind) return null;
  return {
    kind,
    muted: publication.isMuted,
    attach: (element) => void track.attach(element),
    detach: (element) => void track.detach(element),
  };
}

function participantView(p: Participant): ParticipantView {
  const tracks: MediaTrackView[] = [];
  for (const publication of p.trackPublications.values()) {
    const view = trackView(publication);
    if (view) tracks.push(view);
  }
  return { identity: p.identity, speaking: p.isSpeaking, microphoneOn: p.isMicrophoneEnabled, tracks };
}

export const roomModule: RoomModule = {
  supported: () => isE2EESupported(),
  async createRoom(key) {
    const keyProvider = new ExternalE2EEKeyProvider();
    await keyProvider.setKey(key);
    const worker = new Worker(new URL("livekit-client/e2ee-worker", import.meta.url), { type: "module" });
    const room = new Room({ encryption: { keyProvider, worker }, adaptiveStream: true, dynacast: true });
    const callRoom: CallRoom = {
      on(handler) {
        for (const [event, kind] of EVENTS) room.on(event, () => handler(kind));
      },
      enableEncryption: () => room.setE2EEEnabled(true),
      connect: (url, token) => room.connect(url, token),
      setMicrophone: async (on) => void (await room.localParticipant.setMicrophoneEnabled(on)),
      setCamera: async (on) => void (await room.localParticipant.setCameraEnabled(on)),
      setScreenShare: async (on) => void (await room.localParticipant.setScreenShareEnabled(on)),
      local: () => {
        const lp = room.localParticipant;
        return { ...participantView(lp), cameraOn: lp.isCameraEnabled, screenOn: lp.isScreenShareEnabled };
      },
      remotes: () => [...room.remoteParticipants.values()].map(participantView),
      disconnect: () => {
        void room.disconnect().finally(() => worker.terminate());
      },
    };
    return callRoom;
  },
};
