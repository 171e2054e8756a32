import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { api } from "./api";

type Call = { command: string; args: unknown; headers: Record<string, string> | undefined };

function recordingBridge(reply: (command: string) => unknown = () => ({})) {
  const calls: Call[] = [];
  (globalThis as { window?: unknown }).window = {
    __QUORVELLE__: {
      invoke(command: string, args: unknown, options?: { headers?: Record<string, string> }) {
        calls.push({ command, args, headers: options?.headers });
        return Promise.resolve(reply(command));
      },
      listen: () => Promise.resolve(() => {}),
    },
  };
  return calls;
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

// The program's table: name, mode, state, argument keys (key:type;…), header, reply kind, part.
function commandTable() {
  const file = fileURLToPath(new URL("../../tests/app/data/command_table.tsv", import.meta.url));
  const rows = readFileSync(file, "utf8").split("\n").filter(Boolean).map((line) => line.split("\t"));
  return new Map(
    rows.map(([name, , , args, header]) => [
      name,
      { args: args ? args.split(";").map((a) => a.split(":")[0]).sort() : [], headers: header ? [header] : [] },
    ]),
  );
}

// Raw uploads get the placeholder (a text here) in place of the bytes.
const isBytes = (v: unknown) => typeof v !== "object" || v instanceof ArrayBuffer || ArrayBuffer.isView(v);

describe("the command wrapper", () => {
  it("calls exactly the program's 132 commands with their argument keys and headers", async () => {
    const table = commandTable();
    expect(table.size).toBe(132);
    const calls = recordingBridge();
    const seen = new Map<string, { args: string[]; headers: string[] }[]>();
    for (const [name, operation] of Object.entries(api)) {
      const before = calls.length;
      await (operation as (...a: unknown[]) => Promise<unknown>)("x", "y", "z", "w", "v");
      expect(calls.length - before, name).toBe(1);
      const call = calls[calls.length - 1];
      const args = isBytes(call.args) ? [] : Object.keys(call.args as object).sort();
      seen.set(call.command, [...(seen.get(call.command) ?? []), { args, headers: Object.keys(call.headers ?? {}) }]);
    }
    expect([...seen.keys()].sort()).toEqual([...table.keys()].sort());
    for (const [command, uses] of seen) for (const use of uses) expect(use, command).toEqual(table.get(command));
  });

  it.each([
    ["a finished sign-in", { kind: "done", state: { status: "signed_in" } }, { kind: "done", state: { status: "signed_in" } }],
    ["a second factor asked", { kind: "totp_required", challenge_id: "c-1" }, { kind: "totp", challengeId: "c-1" }],
  ])("login: %s", async (_name, reply, expected) => {
    recordingBridge(() => reply);
    expect(await api.login("alice", "pw")).toEqual(expected);
  });

  it("sends uploads as bytes with their header, an empty body when none is given", async () => {
    const calls = recordingBridge();
    const bytes = new Uint8Array([7, 8]);
    await api.sendAttachment({ kind: "file", name: "é.txt" }, bytes);
    await api.setProfileImage("banner");
    await api.setGroupImage("g-1", bytes);
    await api.setCommunityIcon("c-1", bytes);
    expect(calls[0].args).toBe(bytes);
    expect(calls[0].headers).toEqual({ "x-meta": "eyJraW5kIjoiZmlsZSIsIm5hbWUiOiLDqS50eHQifQ" });
    expect(calls[1].args).toEqual(new Uint8Array(0));
    expect(calls[1].headers).toEqual({ "x-which": "banner" });
    expect(calls[2].headers).toEqual({ "x-conv": "g-1" });
    expect(calls[3].headers).toEqual({ "x-community": "c-1" });
  });

  it("fills the arguments the operations set themselves", async () => {
    const calls = recordingBridge();
    await api.usage();
    await api.updateCommunity("c", { description: "d" });
    await api.forward("k", "texte");
    await api.search("q");
    await api.lockChange("1234", "5678");
    expect(calls.map((c) => c.args)).toEqual([
      { offsetMinutes: -new Date().getTimezoneOffset() },
      { id: "c", name: null, description: "d", isPublic: null },
      { id: "k", body: "texte", replyTo: null, forwarded: true },
      { query: "q", filter: null },
      { old: "1234", new: "5678" },
    ]);
  });
});
