// Interoperability of our MLS engine (through driver.cpp beside this file) with ts-mls, in both
// directions, with every handshake and application message as a PrivateMessage and the ratchet
// tree carried in the welcome.
import { test } from "node:test"
import assert from "node:assert/strict"
import {
  acceptAll,
  createApplicationMessage,
  createCommit,
  createGroup,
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
} from "ts-mls"
import { Driver, decode, hex, text, unhex, untext } from "./common.mjs"

const driverPath = process.env.QV_MLS_DRIVER

// One of our clients.
class Ours extends Driver {
  constructor(identity) {
    super(driverPath, { identity }, { nameErrors: true })
  }
}

// One ts-mls client.
async function theirs(name, impl) {
  const credential = { credentialType: "basic", identity: text(name) }
  const kp = await generateKeyPackage(credential, defaultCapabilities(), defaultLifetime, [], impl)
  return { name, kp, state: undefined }
}

const kpMessage = (kp) => hex(encodeMlsMessage({ keyPackage: kp.publicPackage, wireformat: "mls_key_package", version: "mls10" }))

async function tsReceive(member, messageHex, impl) {
  const m = decode(unhex(messageHex))
  assert.equal(m.wireformat, "mls_private_message")
  const r = await processPrivateMessage(member.state, m.privateMessage, emptyPskIndex, impl, acceptAll)
  member.state = r.newState
  return r
}

async function tsSend(member, plaintext, impl) {
  const r = await createApplicationMessage(member.state, text(plaintext), impl)
  member.state = r.newState
  return hex(encodeMlsMessage({ privateMessage: r.privateMessage, wireformat: "mls_private_message", version: "mls10" }))
}

async function tsCommit(member, proposals, impl) {
  const r = await createCommit({ state: member.state, cipherSuite: impl }, { extraProposals: proposals, ratchetTreeExtension: true })
  member.state = r.newState
  assert.equal(r.commit.wireformat, "mls_private_message")
  return { commit: hex(encodeMlsMessage(r.commit)), welcome: r.welcome }
}

const leafOf = (state, name) => {
  const i = state.ratchetTree.findIndex((n) => n && n.nodeType === "leaf" && untext(n.leaf.credential.identity) === name)
  assert.ok(i >= 0 && i % 2 === 0, `no leaf for ${name}`)
  return i / 2
}

const exported = async (state, impl) =>
  hex(await mlsExporter(state.keySchedule.exporterSecret, "quorvelle/test", state.groupContext.groupId, 32, impl))

test("our group adds ts-mls members, who follow our commits and messages", async () => {
  const impl = await getCiphersuiteImpl(getCiphersuiteFromName("MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519"))
  const alice = new Ours("alice")
  try {
    await alice.ready
    const { group_id } = await alice.call("create_group")
    const bob = await theirs("bob", impl)
    const added = await alice.call("add", { group_id, key_packages: [kpMessage(bob.kp)] })
    const welcome = decode(unhex(added.welcome))
    assert.equal(welcome.wireformat, "mls_welcome")
    bob.state = await joinGroup(welcome.welcome, bob.kp.publicPackage, bob.kp.privatePackage, emptyPskIndex, impl)
    assert.equal(hex(bob.state.groupContext.groupId), group_id)

    const toBob = await alice.call("encrypt", { group_id, plaintext: "bonjour Bob" })
    const r1 = await tsReceive(bob, toBob.message, impl)
    assert.equal(r1.kind, "applicationMessage")
    assert.equal(untext(r1.message), "bonjour Bob")
    const fromBob = await alice.call("process", { message: await tsSend(bob, "salut Alice", impl) })
    assert.deepEqual([fromBob.kind, fromBob.plaintext, fromBob.sender], ["application", "salut Alice", "bob"])

    // A second ts-mls member: Bob processes our add commit, Carol joins from its welcome.
    const carol = await theirs("carol", impl)
    const added2 = await alice.call("add", { group_id, key_packages: [kpMessage(carol.kp)] })
    assert.equal((await tsReceive(bob, added2.commit, impl)).kind, "newState")
    carol.state = await joinGroup(decode(unhex(added2.welcome)).welcome, carol.kp.publicPackage, carol.kp.privatePackage, emptyPskIndex, impl)
    const ours = await alice.call("export", { group_id, label: "quorvelle/test", context: group_id, length: 32 })
    assert.equal(await exported(bob.state, impl), ours.secret)
    assert.equal(await exported(carol.state, impl), ours.secret)
    const fromCarol = await alice.call("process", { message: await tsSend(carol, "coucou", impl) })
    assert.equal(fromCarol.plaintext, "coucou")

    // We remove Carol; Bob follows and the group still talks.
    const removed = await alice.call("remove", { group_id, identities: ["carol"] })
    assert.equal((await tsReceive(bob, removed.commit, impl)).kind, "newState")
    const after = await alice.call("encrypt", { group_id, plaintext: "à deux" })
    assert.equal(untext((await tsReceive(bob, after.message, impl)).message), "à deux")
    const members = await alice.call("members", { group_id })
    assert.deepEqual(members.members.map((m) => m.identity).sort(), ["alice", "bob"])
  } finally {
    alice.close()
  }
})

test("a ts-mls group adds us; we follow its commits and messages and it reads ours", async () => {
  const impl = await getCiphersuiteImpl(getCiphersuiteFromName("MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519"))
  const dave = new Ours("dave")
  try {
    await dave.ready
    const erin = await theirs("erin", impl)
    erin.state = await createGroup(text("ts-mls group"), erin.kp.publicPackage, erin.kp.privatePackage, [], impl)
    const ourKp = decode(unhex((await dave.call("key_package")).key_package))
    assert.equal(ourKp.wireformat, "mls_key_package")
    const add = await tsCommit(erin, [{ proposalType: "add", add: { keyPackage: ourKp.keyPackage } }], impl)
    const welcomeHex = hex(encodeMlsMessage({ welcome: add.welcome, wireformat: "mls_welcome", version: "mls10" }))
    const { group_id } = await dave.call("join", { welcome: welcomeHex })
    assert.equal(group_id, hex(text("ts-mls group")))

    const fromErin = await dave.call("process", { message: await tsSend(erin, "bienvenue", impl) })
    assert.deepEqual([fromErin.kind, fromErin.plaintext, fromErin.sender], ["application", "bienvenue", "erin"])
    const ours = await dave.call("encrypt", { group_id, plaintext: "merci" })
    assert.equal(untext((await tsReceive(erin, ours.message, impl)).message), "merci")

    // Erin adds a third member and then removes it; we process both commits.
    const frank = await theirs("frank", impl)
    const addFrank = await tsCommit(erin, [{ proposalType: "add", add: { keyPackage: frank.kp.publicPackage } }], impl)
    const c1 = await dave.call("process", { message: addFrank.commit })
    assert.deepEqual([c1.kind, c1.added, c1.removed], ["commit", ["frank"], []])
    frank.state = await joinGroup(addFrank.welcome, frank.kp.publicPackage, frank.kp.privatePackage, emptyPskIndex, impl)
    const toAll = await dave.call("encrypt", { group_id, plaintext: "bonjour Frank" })
    assert.equal(untext((await tsReceive(frank, toAll.message, impl)).message), "bonjour Frank")
    assert.equal(untext((await tsReceive(erin, toAll.message, impl)).message), "bonjour Frank")

    const removeFrank = await tsCommit(erin, [{ proposalType: "remove", remove: { removed: leafOf(erin.state, "frank") } }], impl)
    const c2 = await dave.call("process", { message: removeFrank.commit })
    assert.deepEqual([c2.kind, c2.added, c2.removed, c2.active], ["commit", [], ["frank"], true])

    const secret = await dave.call("export", { group_id, label: "quorvelle/test", context: group_id, length: 32 })
    assert.equal(await exported(erin.state, impl), secret.secret)
    const last = await dave.call("process", { message: await tsSend(erin, "encore là", impl) })
    assert.equal(last.plaintext, "encore là")
    const reply = await dave.call("encrypt", { group_id, plaintext: "oui" })
    assert.equal(untext((await tsReceive(erin, reply.message, impl)).message), "oui")
  } finally {
    dave.close()
  }
})
