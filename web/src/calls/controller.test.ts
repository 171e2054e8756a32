import { describe, expect, it } from "vitest";
import { CallController, elapsed, IDLE, RING_MS, type CallEvent } from "./controller";
import type { CallRoom, ParticipantView, RoomEventKind, RoomModule } from "./room";
import { layoutCount } from "./CallScreens";

const KEY = Buffer.from(Array.from({ length: 32 }, (_, i) => i)).toString("base64");

class Timers {
  t = 1_000;
  queue: { at: number; run: () => void; id: number }[] = [];
  private next = 1;
  now = () => this.t;
  setTimeout = (run: () => void, ms: number) => {
    const id = this.next++;
    this.queue.push({ at: this.t + ms, run, id });
    return id;
  };
  clearTimeout = (h: unknown) => {
    this.queue = this.queue.filter((q) => q.id !== h);
  };
  advance(ms: number) {
    this.t += ms;
    for (const q of this.queue.filter((q) => q.at <= this.t)) {
      this.queue = this.queue.filter((x) => x !== q);
      q.run();
    }
  }
}

class FakeRoom implements CallRoom {
  log: string[];
  handler: (e: RoomEventKind) => void = () => {};
  remoteList: ParticipantView[] = [];
  failConnect = false;
  constructor(log: string[]) {
    this.log = log;
  }
  on(h: (e: RoomEventKind) => void) {
    this.handler = h;
  }
  async enableEncryption() {
    this.log.push("e2ee");
  }
  async connect(url: string, token: string) {
    this.log.push(`connect ${url} ${token}`);
    if (this.failConnect) throw new Error("no server");
  }
  async setMicrophone(on: boolean) {
    this.log.push(`mic ${on}`);
  }
  async setCamera(on: boolean) {
    this.log.push(`camera ${on}`);
  }
  async setScreenShare(on: boolean) {
    this.log.push(`screen ${on}`);
  }
  local() {
    return { identity: "me", speaking: false, microphoneOn: true, cameraOn: false, screenOn: false, tracks: [] };
  }
  remotes() {
    return this.remoteList;
  }
  disconnect() {
    this.log.push("disconnect");
  }
}

function setup({
  supported = true,
  failConnect = false,
  failToken = false,
  tokenGate = Promise.resolve(),
  signalGate = Promise.resolve(),
}: { supported?: boolean; failConnect?: boolean; failToken?: boolean; tokenGate?: Promise<void>; signalGate?: Promise<void> } = {}) {
  const log: string[] = [];
  const timers = new Timers();
  const rooms: FakeRoom[] = [];
  const keys: number[][] = [];
  const module: RoomModule = {
    supported: () => supported,
    async createRoom(key) {
      keys.push([...new Uint8Array(key)]);
      const room = new FakeRoom(log);
      room.failConnect = failConnect;
      rooms.push(room);
      return room;
    },
  };
  const c = new CallController({
    commands: {
      async callStart(conversation, video) {
        log.push(`start ${conversation} ${video}`);
        return { call_id: "call-1", key: KEY };
      },
      async callToken(conversation, callId) {
        log.push(`token ${conversation} ${callId}`);
        await tokenGate;
        if (failToken) throw new Error("Jeton refusé.");
        return { url: "ws://media", token: "tok", identity: "id-me" };
      },
      async callSignal(conversation, callId, signal, participant) {
        log.push(`signal ${conversation} ${callId} ${signal} ${participant ?? ""}`.trim());
        await signalGate;
        return null;
      },
    },
    loadRoom: async () => module,
    timers,
    texts: () => ({ unsupported: "U", failed: "F", noAnswer: "NA", declined: "D", ended: "E", answeredElsewhere: "AE" }),
  });
  return { c, log, timers, rooms, keys };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const ev = (action: string, extra: Partial<CallEvent> = {}): CallEvent => ({
  conversation_id: "conv",
  sender: "bob",
  mine: false,
  call_id: "call-1",
  action,
  ...extra,
});
const ring = (extra: Partial<CallEvent> = {}) => ev("ring", { key: KEY, video: true, ...extra });

describe("starting and answering", () => {
  it("an outgoing call connects under the decoded key, encryption before connect, then joins", async () => {
    const { c, log, keys } = setup();
    await c.start("conv", true);
    expect(c.state).toMatchObject({ phase: "outgoing", conversation: "conv", callId: "call-1", video: true, from: null });
    expect(keys).toEqual([Array.from({ length: 32 }, (_, i) => i)]);
    expect(log).toEqual(["start conv true", "token conv call-1", "e2ee", "connect ws://media tok", "mic true", "camera true", "signal conv call-1 join id-me"]);
    c.onEvent(ev("join", { participant: "id-bob" }));
    expect(c.state).toMatchObject({ phase: "active", startedAt: 1_000 });
    expect(c.participants).toEqual({ "id-bob": "bob" });
  });

  it("without frame-encryption support nothing is created and the unsupported text shows", async () => {
    const { c, log } = setup({ supported: false });
    await c.start("conv", false);
    expect(log).toEqual([]);
    expect(c.state).toEqual(IDLE);
    expect(c.notice).toBe("U");
  });

  it("accepting a ring connects at once; a failed connect sends no join and shows the failure", async () => {
    const { c, log } = setup({ failConnect: true });
    c.onEvent(ring());
    expect(c.state).toMatchObject({ phase: "incoming", from: "bob", video: true });
    await c.accept(false);
    expect(log.some((l) => l.includes("join"))).toBe(false);
    expect(log).toContain("disconnect");
    expect(c.state).toEqual(IDLE);
    expect(c.notice).toBe("F");
  });

  it("a second start while the first one loads makes no second call", async () => {
    const { c, log } = setup();
    await Promise.all([c.start("conv", false), c.start("conv", true)]);
    expect(log.filter((l) => l.startsWith("start"))).toEqual(["start conv false"]);
  });

  it("hanging up waits for its signal; a token failing after the hang-up shows nothing", async () => {
    let token = () => {};
    let signal = () => {};
    const s = setup({
      failToken: true,
      tokenGate: new Promise<void>((r) => (token = r)),
      signalGate: new Promise<void>((r) => (signal = r)),
    });
    const starting = s.c.start("conv", false);
    await flush();
    expect(s.c.state.phase).toBe("outgoing");
    let settled = false;
    void s.c.hangup().then(() => (settled = true));
    expect(s.c.state).toEqual(IDLE);
    await flush();
    expect(settled).toBe(false);
    signal();
    await flush();
    expect(settled).toBe(true);
    token();
    await starting;
    expect(s.c.notice).toBeNull();
    expect(s.log.filter((l) => l.startsWith("signal"))).toEqual(["signal conv call-1 end"]);
  });

  it("a failure while starting shows the error's message", async () => {
    const { c } = setup({ failToken: true });
    await c.start("conv", false);
    expect(c.state).toEqual(IDLE);
    expect(c.notice).toBe("Jeton refusé.");
  });
});

describe("the phase table", () => {
  // [name, how to get there, what then happens, phase after, notice, signal sent last]
  type Step = (s: ReturnType<typeof setup>) => Promise<void> | void;
  const outgoing: Step = async ({ c }) => c.start("conv", false);
  const incoming: Step = ({ c }) => c.onEvent(ring());
  const active: Step = async (s) => {
    await outgoing(s);
    s.c.onEvent(ev("join", { participant: "id-bob" }));
    s.rooms[0].remoteList = [{ identity: "id-bob", speaking: false, microphoneOn: true, tracks: [] }];
  };
  const cases: [string, Step, Step, string, string | null, string | null][] = [
    ["outgoing: another's decline", outgoing, ({ c }) => c.onEvent(ev("decline")), "idle", "D", null],
    ["outgoing: 45 s without answer", outgoing, ({ timers }) => timers.advance(RING_MS), "idle", "NA", "signal conv call-1 end"],
    ["outgoing: 44 s is still ringing", outgoing, ({ timers }) => timers.advance(RING_MS - 1_000), "outgoing", null, null],
    ["outgoing: hang up sends end", outgoing, ({ c }) => c.hangup(), "idle", null, "signal conv call-1 end"],
    ["outgoing: my own join elsewhere changes nothing", outgoing, ({ c }) => c.onEvent(ev("join", { mine: true, participant: "id-2" })), "outgoing", null, null],
    ["outgoing: another call's join is ignored", outgoing, ({ c }) => c.onEvent(ev("join", { call_id: "other" })), "outgoing", null, null],
    ["outgoing: room disconnection", outgoing, ({ rooms }) => rooms[0].handler("disconnected"), "idle", null, null],
    ["incoming: accept", incoming, async ({ c }) => c.accept(true), "active", null, "signal conv call-1 join id-me"],
    ["incoming: decline", incoming, ({ c }) => c.decline(), "idle", null, "signal conv call-1 decline"],
    ["incoming: 45 s returns silently", incoming, ({ timers }) => timers.advance(RING_MS), "idle", null, null],
    ["incoming: answered on my other device", incoming, ({ c }) => c.onEvent(ev("join", { mine: true, participant: "id-2" })), "idle", "AE", null],
    ["incoming: declined on my other device", incoming, ({ c }) => c.onEvent(ev("decline", { mine: true })), "idle", null, null],
    ["incoming: the caller's end", incoming, ({ c }) => c.onEvent(ev("end")), "idle", null, null],
    ["incoming: another call's end is ignored", incoming, ({ c }) => c.onEvent(ev("end", { call_id: "other" })), "incoming", null, null],
    ["incoming: missed and leave change nothing", incoming, ({ c }) => (c.onEvent(ev("missed")), c.onEvent(ev("leave"))), "incoming", null, null],
    ["active: hang up sends leave", active, ({ c }) => c.hangup(), "idle", null, "signal conv call-1 leave"],
    ["active: a ring is declined at once and the call goes on", active, ({ c }) => c.onEvent(ring({ call_id: "call-2", conversation_id: "other" })), "active", null, "signal other call-2 decline"],
    [
      "active: the last remote participant leaving",
      active,
      ({ rooms }) => {
        rooms[0].remoteList = [];
        rooms[0].handler("participantDisconnected");
      },
      "idle",
      "E",
      null,
    ],
    ["active: a participant leaving while others remain", active, ({ rooms }) => rooms[0].handler("participantDisconnected"), "active", null, null],
    ["active: room disconnection resets silently", active, ({ rooms }) => rooms[0].handler("disconnected"), "idle", null, null],
    ["idle: a ring marked mine does not ring", () => {}, ({ c }) => c.onEvent(ring({ mine: true })), "idle", null, null],
    ["idle: a ring without key does not ring", () => {}, ({ c }) => c.onEvent(ring({ key: null })), "idle", null, null],
  ];
  it.each(cases)("%s", async (_name, before, then, phase, notice, signal) => {
    const s = setup();
    await before(s);
    const sent = s.log.length;
    await then(s);
    await flush();
    expect(s.c.state.phase).toBe(phase);
    expect(s.c.notice).toBe(notice);
    const signals = s.log.slice(sent).filter((l) => l.startsWith("signal"));
    expect(signals.at(-1) ?? null).toBe(signal);
    if (phase === "idle") expect(s.c.room).toBeNull();
  });

  it("a ring arriving while idle keeps its key for accept and video false when absent", async () => {
    const s = setup();
    s.c.onEvent(ring({ video: undefined }));
    expect(s.c.state.video).toBe(false);
    await s.c.accept(false);
    expect(s.keys[0]).toHaveLength(32);
  });

  it("the ring timer is cancelled by answering", async () => {
    const s = setup();
    await s.c.start("conv", false);
    s.c.onEvent(ev("join", { participant: "id-bob" }));
    s.timers.advance(RING_MS * 2);
    expect(s.c.state.phase).toBe("active");
    expect(s.log.filter((l) => l.endsWith(" end"))).toEqual([]);
  });
});

describe("display rules", () => {
  it.each([
    [0, 0, "0:00"],
    [0, 59_999, "0:59"],
    [0, 61_000, "1:01"],
    [0, 3_600_000, "60:00"],
  ])("elapsed from %i to %i is %s", (from, to, text) => expect(elapsed(from, to)).toBe(text));
  it.each([
    [0, 1],
    [1, 2],
    [3, 4],
    [5, 4],
  ])("%i remote participants count %i tiles", (remotes, tiles) => expect(layoutCount(remotes)).toBe(tiles));
});
