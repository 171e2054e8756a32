// Interoperability of the client's own MLS state (through client_driver.cpp beside this file)
// with ts-mls: the credential identity "account:device", padding to 256 bytes, the ratchet tree
// in the welcome, the delivery token from the exporter, proposals kept for a later commit,
// external joins refused, and a reload of the sealed state in the middle of a conversation.
import { test } from "node:test"
import assert from "node:assert/strict"
import {
  acceptAll,
  createApplicationMessage,
  createCommit,
  createGroup,
  createGroupInfoWithExternalPubAndRatchetTree,
  createProposal,
  defaultCapabilities,
  defaultLifetime,
  emptyPskIndex,
  encodeMlsMessage,
  generateKeyPackage,
  getCiphersuiteFromName,
  getCiphersuiteImpl,
  joinGroup,
  mlsExporter,
  processPrivateMessage,
  proposeAddExternal,
} from "ts-mls"
import { Driver, decode, hex, text, unhex, untext } from "./common.mjs"

const driverPath = process.env.QV_MLS_CLIENT_DRIVER

const REFUSED = "opération MLS refusée : "
const TOKEN_LABEL = "quorvelle/delivery-token/v1"
const account = (letter) => letter.repeat(32)
const device = (n) => `${String(n).padStart(8, "0")}-0000-4000-8000-${String(n).padStart(12, "0")}`

// One device of ours.
class Device extends Driver {
  constructor(acct, dev) {
    super(driverPath, { account: acct, device: dev })
  }
  // The French text of a refusal.
  async refusal(op, args) {
    try {
      await this.call(op, args)
    } catch (e) {
      return e.message
    }
    assert.fail(`${op} was not refused`)
  }
}

// The client publishes bare key packages; ts-mls reads them inside an MLSMessage (mls10, key_package).
const ourKeyPackage = (bareHex) => decode(unhex("00010005" + bareHex)).keyPackage
const bareKeyPackage = (kp) =>
  hex(encodeMlsMessage({ keyPackage: kp, wireformat: "mls_key_package", version: "mls10" }).subarray(4))

async function theirs(identity, impl) {
  const credential = { credentialType: "basic", identity: text(identity) }
  const kp = await generateKeyPackage(credential, defaultCapabilities(), defaultLifetime, [], impl)
  return { identity, kp, state: undefined }
}

const privateHex = (privateMessage) =>
  hex(encodeMlsMessage({ privateMessage, wireformat: "mls_private_message", version: "mls10" }))

async function tsReceive(member, messageHex, impl) {
  const m = decode(unhex(messageHex))
  assert.equal(m.wireformat, "mls_private_message", "the client sends handshake and application messages encrypted")
  const r = await processPrivateMessage(member.state, m.privateMessage, emptyPskIndex, impl, acceptAll)
  member.state = r.newState
  return { ...r, ciphertext: m.privateMessage.ciphertext }
}

async function tsSend(member, plaintext, impl) {
  const r = await createApplicationMessage(member.state, text(plaintext), impl)
  member.state = r.newState
  return privateHex(r.privateMessage)
}

async function tsCommit(member, proposals, impl) {
  const r = await createCommit({ state: member.state, cipherSuite: impl }, { extraProposals: proposals, ratchetTreeExtension: true })
  member.state = r.newState
  return { commit: hex(encodeMlsMessage(r.commit)), welcome: r.welcome }
}

const tokenOf = async (state, impl) =>
  hex(await mlsExporter(state.keySchedule.exporterSecret, TOKEN_LABEL, state.groupContext.groupId, 32, impl))

const leafIdentities = (state) =>
  state.ratchetTree.filter((n) => n && n.nodeType === "leaf").map((n) => untext(n.leaf.credential.identity))

const leafOf = (state, identity) => {
  const i = state.ratchetTree.findIndex((n) => n && n.nodeType === "leaf" && untext(n.leaf.credential.identity) === identity)
  assert.ok(i >= 0 && i % 2 === 0, `no leaf for ${identity}`)
  return i / 2
}

const suite = () => getCiphersuiteImpl(getCiphersuiteFromName("MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519"))

test("ts-mls members in the client's group see its identities, padding, tree and token", async () => {
  const impl = await suite()
  const alice = new Device(account("a"), device(1))
  try {
    const me = await alice.ready
    assert.equal(me.identity, `${account("a")}:${device(1)}`)

    // Key packages in both directions carry the identity form, and the client reads ts-mls's.
    const bob = await theirs(`${account("b")}:${device(2)}`, impl)
    const bobId = await alice.call("identity", { key_package: bareKeyPackage(bob.kp.publicPackage) })
    assert.deepEqual([bobId.account, bobId.device], [account("b"), device(2)])
    const stranger = await theirs("sans-forme", impl)
    assert.equal(await alice.refusal("identity", { key_package: bareKeyPackage(stranger.kp.publicPackage) }),
      "identité inattendue dans un paquet de clés")
    const ownKp = ourKeyPackage((await alice.call("key_package")).key_package)
    assert.equal(untext(ownKp.leafNode.credential.identity), `${account("a")}:${device(1)}`)

    const { group_id } = await alice.call("create_group")
    const added = await alice.call("add", { group_id, key_packages: [bareKeyPackage(bob.kp.publicPackage)] })
    // No tree is handed over: ts-mls refuses a welcome without the ratchet_tree extension.
    bob.state = await joinGroup(decode(unhex(added.welcome)).welcome, bob.kp.publicPackage, bob.kp.privatePackage, emptyPskIndex, impl)
    assert.deepEqual(leafIdentities(bob.state).sort(), [`${account("a")}:${device(1)}`, bob.identity])

    const short = await alice.call("encrypt", { group_id, plaintext: "x" })
    const r1 = await tsReceive(bob, short.message, impl)
    assert.equal(untext(r1.message), "x")
    assert.equal(r1.ciphertext.length, 256 + 16, "content padded to one 256-byte block, then the tag")
    const long = await alice.call("encrypt", { group_id, plaintext: "é".repeat(200) })
    const r2 = await tsReceive(bob, long.message, impl)
    assert.equal(untext(r2.message), "é".repeat(200))
    assert.equal((r2.ciphertext.length - 16) % 256, 0)

    assert.equal((await alice.call("delivery_token", { group_id })).token, await tokenOf(bob.state, impl))

    const fromBob = await alice.call("process", { message: await tsSend(bob, "salut Alice", impl) })
    assert.equal(fromBob.plaintext, "salut Alice")
    assert.deepEqual([fromBob.sender.account, fromBob.sender.device], [account("b"), device(2)])

    // Bob proposes to add Carol; the client keeps the proposal and follows Bob's commit of it.
    const carol = await theirs(`${account("c")}:${device(3)}`, impl)
    const proposal = await createProposal(bob.state, false, { proposalType: "add", add: { keyPackage: carol.kp.publicPackage } }, impl)
    bob.state = proposal.newState
    assert.equal((await alice.call("process", { message: hex(encodeMlsMessage(proposal.message)) })).kind, "proposal")
    const commit = await tsCommit(bob, [], impl)
    const seen = await alice.call("process", { message: commit.commit })
    assert.equal(seen.kind, "commit")
    assert.deepEqual(seen.added.map((m) => [m.account, m.device]), [[account("c"), device(3)]])
    carol.state = await joinGroup(commit.welcome, carol.kp.publicPackage, carol.kp.privatePackage, emptyPskIndex, impl)
    assert.equal((await alice.call("delivery_token", { group_id })).token, await tokenOf(carol.state, impl))

    // The client's state, sealed and opened again, goes on where it was.
    assert.ok((await alice.call("reload")).bytes > 32)
    assert.equal((await alice.call("process", { message: await tsSend(carol, "après", impl) })).plaintext, "après")
    const reply = await alice.call("encrypt", { group_id, plaintext: "toujours là" })
    assert.equal(untext((await tsReceive(bob, reply.message, impl)).message), "toujours là")
    assert.equal(untext((await tsReceive(carol, reply.message, impl)).message), "toujours là")

    // Removal by account and device; the token moves on with the epoch.
    const before = (await alice.call("delivery_token", { group_id })).token
    const removed = await alice.call("remove", { group_id, members: [{ account: account("c"), device: device(3) }] })
    assert.equal((await tsReceive(bob, removed.commit, impl)).kind, "newState")
    const after = (await alice.call("delivery_token", { group_id })).token
    assert.notEqual(after, before)
    assert.equal(after, await tokenOf(bob.state, impl))
    assert.equal(await alice.refusal("remove", { group_id, members: [{ account: account("c"), device: device(3) }] }),
      REFUSED + "aucun membre correspondant")
  } finally {
    alice.close()
  }
})

test("the client in a ts-mls group: external joins refused, removal ends the group", async () => {
  const impl = await suite()
  const dave = new Device(account("d"), device(4))
  try {
    await dave.ready
    const erin = await theirs(`${account("e")}:${device(5)}`, impl)
    erin.state = await createGroup(text("groupe ts-mls"), erin.kp.publicPackage, erin.kp.privatePackage, [], impl)
    const add = await tsCommit(erin, [{ proposalType: "add", add: { keyPackage: ourKeyPackage((await dave.call("key_package")).key_package) } }], impl)
    const welcome = hex(encodeMlsMessage({ welcome: add.welcome, wireformat: "mls_welcome", version: "mls10" }))
    const { group_id } = await dave.call("join", { welcome })
    assert.equal(group_id, hex(text("groupe ts-mls")))
    assert.equal((await dave.call("delivery_token", { group_id })).token, await tokenOf(erin.state, impl))
    const members = (await dave.call("members", { group_id })).members.map((m) => `${m.account}:${m.device}`).sort()
    assert.deepEqual(members, [`${account("d")}:${device(4)}`, erin.identity])

    // Someone asks to be let in by themselves: refused, and nothing changes.
    const groupInfo = await createGroupInfoWithExternalPubAndRatchetTree(erin.state, [], impl)
    const outsider = await theirs(`${account("f")}:${device(6)}`, impl)
    const ask = await proposeAddExternal(groupInfo, outsider.kp.publicPackage, outsider.kp.privatePackage, impl)
    assert.equal(await dave.refusal("process", { message: hex(encodeMlsMessage(ask)) }), REFUSED + "adhésion externe non autorisée")
    assert.equal((await dave.call("epoch", { group_id })).epoch, 1)
    const next = await dave.call("process", { message: await tsSend(erin, "rien n'a changé", impl) })
    assert.equal(next.plaintext, "rien n'a changé")

    // A member whose credential is not an identity is in the group but not among its identities.
    const odd = await theirs("sans-forme", impl)
    const addOdd = await tsCommit(erin, [{ proposalType: "add", add: { keyPackage: odd.kp.publicPackage } }], impl)
    const oddSeen = await dave.call("process", { message: addOdd.commit })
    assert.deepEqual(oddSeen.added, [])
    assert.equal((await dave.call("members", { group_id })).members.length, 2)

    const out = await tsCommit(erin, [{ proposalType: "remove", remove: { removed: leafOf(erin.state, `${account("d")}:${device(4)}`) } }], impl)
    const gone = await dave.call("process", { message: out.commit })
    assert.deepEqual([gone.kind, gone.active], ["commit", false])
    assert.deepEqual(gone.removed.map((m) => [m.account, m.device]), [[account("d"), device(4)]])
    assert.equal(await dave.refusal("process", { message: await tsSend(erin, "tu es parti", impl) }), "groupe inconnu")
  } finally {
    dave.close()
  }
})
