// What both ts-mls interop tests share: byte and text conversions, decoding our bytes with
// ts-mls, and one of our driver processes spoken to in JSON lines.
import assert from "node:assert/strict"
import { spawn } from "node:child_process"
import { createInterface } from "node:readline"
import { decodeMlsMessage } from "ts-mls"

export const hex = (b) => Buffer.from(b).toString("hex")
export const unhex = (s) => new Uint8Array(Buffer.from(s, "hex"))
export const text = (s) => new TextEncoder().encode(s)
export const untext = (b) => new TextDecoder().decode(b)

// An MLSMessage of ours as ts-mls reads it, every byte used.
export const decode = (bytes) => {
  const decoded = decodeMlsMessage(bytes, 0)
  assert.ok(decoded, "ts-mls could not decode our message")
  assert.equal(decoded[1], bytes.length)
  return decoded[0]
}

// A driver process: `call(op, args)` resolves with its answer or rejects with its error text
// (after "op: " when `nameErrors`).
export class Driver {
  constructor(path, init, { nameErrors = false } = {}) {
    this.proc = spawn(path, [], { stdio: ["pipe", "pipe", "inherit"] })
    this.lines = createInterface({ input: this.proc.stdout })
    this.waiting = []
    this.lines.on("line", (line) => this.waiting.shift()(JSON.parse(line)))
    this.next = 1
    this.nameErrors = nameErrors
    this.ready = this.call("init", init)
  }
  call(op, args = {}) {
    return new Promise((resolve, reject) => {
      this.waiting.push((reply) =>
        reply.ok ? resolve(reply) : reject(new Error(this.nameErrors ? `${op}: ${reply.error}` : reply.error)),
      )
      this.proc.stdin.write(JSON.stringify({ id: this.next++, op, ...args }) + "\n")
    })
  }
  close() {
    this.proc.stdin.end()
  }
}
