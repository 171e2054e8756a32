// The call context's logic: the call state, the key kept apart from it, the current room, the
// participants, the ring timer and the notice after a call. Time and the room client come in.
import { keyBytes, type CallRoom, type RoomModule } from "./room";

export const RING_MS = 45_000;

export type Phase = "idle" | "outgoing" | "incoming" | "active";

export interface CallState {
  phase: Phase;
  conversation: string | null;
  callId: string | null;
  video: boolean;
  from: string | null;
  startedAt: number | null;
}

export const IDLE: CallState = { phase: "idle", conversation: null, callId: null, video: false, from: null, startedAt: null };

export interface CallEvent {
  conversation_id: string;
  sender: string;
  mine: boolean;
  call_id: string;
  action: string;
  key?: string | null;
  video?: boolean | null;
  participant?: string | null;
}

export interface CallCommands {
  callStart(conversation: string, video: boolean): Promise<unknown>;
  callToken(conversation: string, callId: string): Promise<unknown>;
  callSignal(conversation: string, callId: string, signal: string, participant?: string | null): Promise<unknown>;
}

export interface CallTimers {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface CallTexts {
  unsupported: string;
  failed: string;
  noAnswer: string;
  declined: string;
  ended: string;
  answeredElsewhere: string;
}

export interface CallOptions {
  commands: CallCommands;
  loadRoom: () => Promise<RoomModule>;
  timers: CallTimers;
  texts: () => CallTexts;
}

class Unsupported extends Error {}

function record(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
}

function text(value: unknown): string | null {
  return typeof value === "string" && value ? value : null;
}

export class CallController {
  state: CallState = IDLE;
  room: CallRoom | null = null;
  participants: Record<string, string> = {};
  version = 0;
  notice: string | null = null;
  private key: string | null = null;
  private ring: unknown = null;
  // Between a start's first step and its call's creation (the phase is still idle then).
  private starting = false;
  private listeners = new Set<() => void>();

  constructor(private readonly o: CallOptions) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Raised on every change of what the context shows.
  serial = 0;

  private changed() {
    this.serial += 1;
    for (const l of this.listeners) l();
  }

  private set(state: CallState) {
    this.state = state;
    this.changed();
  }

  private bump() {
    this.version += 1;
    this.changed();
  }

  private cancelRing() {
    if (this.ring !== null) this.o.timers.clearTimeout(this.ring);
    this.ring = null;
  }

  private armRing(phase: Phase, fire: () => void) {
    this.cancelRing();
    this.ring = this.o.timers.setTimeout(() => {
      this.ring = null;
      if (this.state.phase === phase) fire();
    }, RING_MS);
  }

  reset(notice: string | null = null) {
    this.cancelRing();
    const room = this.room;
    this.room = null;
    if (room) room.disconnect();
    this.participants = {};
    this.key = null;
    this.state = IDLE;
    if (notice) this.notice = notice;
    this.version += 1;
    this.changed();
  }

  dismissNotice() {
    this.notice = null;
    this.changed();
  }

  private failureText(e: unknown, withMessage: boolean): string {
    const texts = this.o.texts();
    if (e instanceof Unsupported) return texts.unsupported;
    if (withMessage && e instanceof Error && e.message) return e.message;
    return texts.failed;
  }

  private async connect(conversation: string, callId: string, key: string, video: boolean) {
    const module = await this.o.loadRoom();
    if (!module.supported()) throw new Unsupported();
    const token = record(await this.o.commands.callToken(conversation, callId));
    const url = text(token.url);
    const access = text(token.token);
    const identity = text(token.identity);
    if (!url || !access || !identity) throw new Error(this.o.texts().failed);
    const room = await module.createRoom(keyBytes(key));
    if (this.state.callId !== callId) {
      room.disconnect();
      return;
    }
    room.on((event) => {
      if (this.room !== room && event !== "disconnected") return;
      if (event === "disconnected") {
        if (this.room === room) this.reset();
        return;
      }
      if (event === "participantDisconnected" && this.state.phase === "active" && room.remotes().length === 0) {
        this.reset(this.o.texts().ended);
        return;
      }
      this.bump();
    });
    try {
      await room.enableEncryption();
      await room.connect(url, access);
    } catch (e) {
      // A room that never became current still has its worker; let it go.
      room.disconnect();
      throw e;
    }
    if (this.state.callId !== callId) {
      room.disconnect();
      return;
    }
    this.room = room;
    await room.setMicrophone(true);
    if (video) await room.setCamera(true);
    await this.o.commands.callSignal(conversation, callId, "join", identity);
    this.bump();
  }

  async start(conversation: string, video: boolean) {
    if (this.state.phase !== "idle" || this.starting) return;
    this.starting = true;
    let callId: string | null = null;
    try {
      const module = await this.o.loadRoom();
      if (!module.supported()) {
        this.notice = this.o.texts().unsupported;
        this.changed();
        return;
      }
      if (this.state.phase !== "idle") return;
      const started = record(await this.o.commands.callStart(conversation, video));
      callId = text(started.call_id);
      const key = text(started.key);
      if (!callId || !key) throw new Error(this.o.texts().failed);
      this.starting = false;
      this.key = key;
      this.set({ phase: "outgoing", conversation, callId, video, from: null, startedAt: null });
      const ringing = callId;
      this.armRing("outgoing", () => {
        this.o.commands.callSignal(conversation, ringing, "end", null).catch(() => {});
        this.reset(this.o.texts().noAnswer);
      });
      await this.connect(conversation, callId, key, video);
    } catch (e) {
      // A failure of a call no longer current (hung up meanwhile) shows nothing.
      const current = this.starting ? this.state.phase === "idle" : this.state.callId === callId;
      if (current) this.reset(this.failureText(e, true));
    } finally {
      this.starting = false;
    }
  }

  async accept(video: boolean) {
    const { phase, conversation, callId } = this.state;
    const key = this.key;
    if (phase !== "incoming" || !conversation || !callId || !key) return;
    this.cancelRing();
    this.set({ ...this.state, phase: "active", video, startedAt: this.o.timers.now() });
    try {
      await this.connect(conversation, callId, key, video);
    } catch (e) {
      if (this.state.callId === callId) this.reset(this.failureText(e, false));
    }
  }

  decline() {
    const { conversation, callId } = this.state;
    if (conversation && callId) this.o.commands.callSignal(conversation, callId, "decline", null).catch(() => {});
    this.reset();
  }

  // Resolves once the signal has been sent (or has failed): the lock waits for it.
  hangup(): Promise<void> {
    const { phase, conversation, callId } = this.state;
    let sent: Promise<void> = Promise.resolve();
    if (conversation && callId) {
      sent = this.o.commands.callSignal(conversation, callId, phase === "outgoing" ? "end" : "leave", null).then(
        () => {},
        () => {},
      );
    }
    this.reset();
    return sent;
  }

  // Whether a call holds the user (the lock neither waits for idleness nor locks without hanging up).
  inCall(): boolean {
    return this.state.phase === "active" || this.state.phase === "outgoing";
  }

  onEvent(payload: unknown) {
    const e = record(payload) as Partial<CallEvent>;
    const conversation = text(e.conversation_id);
    const callId = text(e.call_id);
    if (!conversation || !callId) return;
    const same = callId === this.state.callId;
    // `mine`: sent by my own account (another of my devices).
    const mine = e.mine === true;
    switch (e.action) {
      case "ring": {
        const key = text(e.key);
        if (e.mine === true || !key) return;
        if (this.state.phase !== "idle") {
          this.o.commands.callSignal(conversation, callId, "decline", null).catch(() => {});
          return;
        }
        this.key = key;
        this.set({ phase: "incoming", conversation, callId, video: e.video === true, from: text(e.sender), startedAt: null });
        this.armRing("incoming", () => this.reset());
        return;
      }
      case "join": {
        if (!same) return;
        const participant = text(e.participant);
        const sender = text(e.sender);
        if (participant && sender) {
          this.participants = { ...this.participants, [participant]: sender };
          this.bump();
        }
        if (mine && this.state.phase === "incoming") this.reset(this.o.texts().answeredElsewhere);
        else if (!mine && this.state.phase === "outgoing") {
          this.cancelRing();
          this.set({ ...this.state, phase: "active", startedAt: this.o.timers.now() });
        }
        return;
      }
      case "decline":
        if (!same) return;
        if (mine && this.state.phase === "incoming") this.reset();
        else if (!mine && this.state.phase === "outgoing") this.reset(this.o.texts().declined);
        return;
      case "end":
        if (same && this.state.phase === "incoming") this.reset();
        return;
      default:
        return;
    }
  }
}

// Minutes ":" two-digit seconds since `startedAt`.
export function elapsed(startedAt: number, now: number): string {
  const seconds = Math.max(0, Math.floor((now - startedAt) / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}
