// The sealed settings blob as another device of the account writes it, computed with independent
// primitives: reads one JSON object on standard input
//   {"seed": base64url, "account_id": text, "version": integer, "nonce": hex, "json": text}
// and prints the ciphertext, base64url without padding.
//
//   key   = SHA-256("quorvelle/settings/v1" ‖ seed)
//   aad   = "quorvelle/settings/v1" ‖ account id ‖ be64(version)
//   plain = be32(len(json)) ‖ json ‖ zeros up to a multiple of 1,024
//   blob  = nonce ‖ XChaCha20-Poly1305(key, nonce, aad, plain)
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { sha256 } from '@noble/hashes/sha2.js';

const LABEL = new TextEncoder().encode('quorvelle/settings/v1');

function concat(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

function be(value, bytes) {
  const out = new Uint8Array(bytes);
  let v = BigInt(value);
  for (let i = bytes - 1; i >= 0; i--) {
    out[i] = Number(v & 0xffn);
    v >>= 8n;
  }
  return out;
}

const input = JSON.parse(await new Response(process.stdin).text());
const seed = Buffer.from(input.seed, 'base64url');
const nonce = Buffer.from(input.nonce, 'hex');
if (seed.length !== 32 || nonce.length !== 24) throw new Error('seed of 32 bytes and nonce of 24 expected');
const text = new TextEncoder().encode(input.json);
const key = sha256(concat(LABEL, seed));
const aad = concat(LABEL, new TextEncoder().encode(input.account_id), be(input.version, 8));
const framed = 4 + text.length;
const plain = new Uint8Array(Math.ceil(framed / 1024) * 1024);
plain.set(be(text.length, 4), 0);
plain.set(text, 4);
const sealed = xchacha20poly1305(key, nonce, aad).encrypt(plain);
process.stdout.write(Buffer.from(concat(nonce, sealed)).toString('base64url'));
