/*
 * Implements HPKE in two stages. The KEM part turns key material into a shared secret, with
 * encap_derived on the sending side and decap on the receiving side, and the key schedule expands
 * that secret into the AEAD key, base nonce and exporter secret of a Context. Sender and receiver
 * agree only if they feed identical bytes in identical order into each labelled step, so the
 * concatenations here are part of the wire protocol. The multi-use set-up functions validate the
 * PSK inputs through key_schedule, while BaseSealer keeps the two hashes and calls schedule
 * directly.
 */
#include "quorvelle/hpke/hpke.hpp"

#include <algorithm>
#include <limits>

#include "quorvelle/crypto/aead.hpp"
#include "quorvelle/crypto/kdf.hpp"
#include "quorvelle/crypto/random.hpp"
#include "quorvelle/crypto/x25519.hpp"

namespace quorvelle::hpke {

// The only way to build a filled Context from outside the class, whose constructor is private. It
// must stay out of the unnamed namespace, since the friend declaration names
// quorvelle::hpke::ContextAccess and would not match a type declared in there. The sequence number
// keeps its initial 0.
struct ContextAccess {
  static Context make(Suite suite, Context::Role role, SecretBytes key, Bytes base_nonce, SecretBytes exporter) {
    Context c;
    c.suite_ = suite;
    c.role_ = role;
    c.key_ = std::move(key);
    c.base_nonce_ = std::move(base_nonce);
    c.exporter_secret_ = std::move(exporter);
    return c;
  }
};

namespace {

// Output size of the hash, 32 bytes. It is the length of the shared secret and of the exporter
// secret, and it also sets the export limit.
constexpr std::size_t kNh = crypto::kSha256Bytes;  // HKDF-SHA256
constexpr std::string_view kVersion = "HPKE-v1";

// Big-endian, as HPKE encodes its integers: 0x0020 becomes the bytes 00 20.
void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put(Bytes& out, ByteView b) { out.insert(out.end(), b.begin(), b.end()); }
void put(SecretBytes& out, ByteView b) { out.append(b); }

// Used for the steps inside the KEM, whereas the key schedule uses hpke_suite_id. The distinct
// prefixes keep the outputs of the two stages apart even under equal labels. The result is "KEM"
// followed by 00 20, 5 bytes.
Bytes kem_suite_id(Kem kem) {
  Bytes id = to_bytes("KEM");
  put_u16(id, static_cast<std::uint16_t>(kem));
  return id;
}

// Ten bytes: for ChaCha20-Poly1305 it is "HPKE" followed by 00 20 00 01 00 03. Binding the
// identifiers means that two sides with different suites derive unrelated keys.
Bytes hpke_suite_id(Suite s) {
  Bytes id = to_bytes("HPKE");
  put_u16(id, static_cast<std::uint16_t>(s.kem));
  put_u16(id, static_cast<std::uint16_t>(s.kdf));
  put_u16(id, static_cast<std::uint16_t>(s.aead));
  return id;
}

// LabeledExtract / LabeledExpand (§4). The labelled input key material holds secrets, so it is
// built in a wiping buffer.
SecretBytes labeled_extract(ByteView suite_id, ByteView salt, std::string_view label, ByteView ikm) {
  // The version, suite and label go in front of the key material; the salt is passed on without a
  // label.
  SecretBytes labeled;
  put(labeled, as_bytes(kVersion));
  put(labeled, suite_id);
  put(labeled, as_bytes(label));
  put(labeled, ikm);
  return crypto::hkdf_extract(crypto::HashAlg::sha256, salt, labeled);
}

[[nodiscard]] std::expected<SecretBytes, Error> labeled_expand(ByteView suite_id, ByteView prk, std::string_view label,
                                                 ByteView info, std::size_t length) {
  // The length is written into the input as two bytes, so it must be checked before the cast:
  // 65536 would otherwise be encoded as 0.
  if (length > std::numeric_limits<std::uint16_t>::max()) return std::unexpected(Error::invalid_input);
  Bytes labeled;
  put_u16(labeled, static_cast<std::uint16_t>(length));
  put(labeled, as_bytes(kVersion));
  put(labeled, suite_id);
  put(labeled, as_bytes(label));
  put(labeled, info);
  auto out = crypto::hkdf_expand(crypto::HashAlg::sha256, prk, labeled, length);
  // HKDF-SHA256 stops at 255 * 32 = 8160 bytes, so lengths from 8161 to 65535 pass the check above
  // and fail here with the same error.
  if (!out) return std::unexpected(Error::invalid_input);
  return std::move(*out);
}

std::size_t aead_key_bytes(Aead a) { return a == Aead::export_only ? 0 : (a == Aead::aes128_gcm ? 16 : 32); }
std::size_t aead_nonce_bytes(Aead a) { return a == Aead::export_only ? 0 : 12; }
// Anything but AES-128-GCM maps to ChaCha20-Poly1305, export_only included, so callers must rule
// that value out first, as Context::seal and Context::open do.
crypto::Aead crypto_aead(Aead a) {
  return a == Aead::aes128_gcm ? crypto::Aead::aes128_gcm : crypto::Aead::chacha20_poly1305;
}

// Whatever reason X25519 gives for failing, the caller sees invalid_key.
[[nodiscard]] std::expected<SecretBytes, Error> dh(ByteView sk, ByteView pk) {
  auto shared = crypto::x25519(sk, pk);
  if (!shared) return std::unexpected(Error::invalid_key);
  return std::move(*shared);
}

// ExtractAndExpand of DHKEM (§4.1).
[[nodiscard]] std::expected<SecretBytes, Error> extract_and_expand(Kem kem, ByteView dh_value, ByteView kem_context) {
  const Bytes suite_id = kem_suite_id(kem);
  // The raw X25519 output is not uniformly distributed, so it is first condensed into a key and
  // only then expanded, together with the public keys in kem_context.
  SecretBytes eae_prk = labeled_extract(suite_id, {}, "eae_prk", dh_value);
  return labeled_expand(suite_id, eae_prk, "shared_secret", kem_context, kNh);
}

// The shared secret goes into the key schedule and stays local; enc is the ephemeral public key
// that the receiver needs.
struct Encapsulated {
  SecretBytes shared_secret;
  Bytes enc;
};

// Encap / AuthEncap with the ephemeral key pair derived from `ikm_e`.
[[nodiscard]] std::expected<Encapsulated, Error> encap_derived(Kem kem, ByteView pk_r, ByteView sk_s, ByteView ikm_e) {
  if (pk_r.size() != kX25519PublicKeyBytes) return std::unexpected(Error::invalid_key);
  auto derived = derive_key_pair(kem, ikm_e);
  if (!derived) return std::unexpected(derived.error());
  KeyPair eph = std::move(*derived);
  auto dh1 = dh(eph.private_key, pk_r);
  if (!dh1) return std::unexpected(dh1.error());
  SecretBytes dh_value = std::move(*dh1);
  // The context is enc, then the recipient's key, then in the auth modes the sender's key. decap
  // has to assemble the same bytes, or the shared secrets differ.
  Bytes kem_context = eph.public_key;
  put(kem_context, pk_r);
  // A non-empty sender key alone selects the authenticated form; the mode is not known here. The
  // second agreement extends dh_value from 32 to 64 bytes, in the order ephemeral first, static
  // second.
  if (!sk_s.empty()) {
    auto dh2 = dh(sk_s, pk_r);
    if (!dh2) return std::unexpected(dh2.error());
    dh_value.append(*dh2);
    // The sender's public key is computed from the private key, so the context cannot name a key
    // that the sender does not hold.
    auto pk_s = public_key_of(kem, sk_s);
    if (!pk_s) return std::unexpected(pk_s.error());
    put(kem_context, *pk_s);
  }
  auto ss = extract_and_expand(kem, dh_value, kem_context);
  if (!ss) return std::unexpected(ss.error());
  return Encapsulated{std::move(*ss), std::move(eph.public_key)};
}

// GenerateKeyPair draws Nsk bytes and derives the pair from them.
[[nodiscard]] std::expected<Encapsulated, Error> encap(Kem kem, ByteView pk_r, ByteView sk_s, Random& rng) {
  // Tested before the draw, so a key of the wrong length uses up no random bytes.
  if (pk_r.size() != kX25519PublicKeyBytes) return std::unexpected(Error::invalid_key);
  return encap_derived(kem, pk_r, sk_s, crypto::random_secret(kX25519PrivateKeyBytes, rng));
}

// Mirror of encap_derived: the recipient's private key meets enc, then the sender's static public
// key if one is given. No step here can tell that enc was altered; that merely gives another
// secret, and the AEAD notices later.
[[nodiscard]] std::expected<SecretBytes, Error> decap(Kem kem, ByteView enc, ByteView sk_r, ByteView pk_s) {
  if (enc.size() != kX25519PublicKeyBytes) return std::unexpected(Error::invalid_key);
  // Recomputed from the private key rather than taken from the caller; a private key of the wrong
  // length is also caught here.
  auto pk_r = public_key_of(kem, sk_r);
  if (!pk_r) return std::unexpected(pk_r.error());
  auto dh1 = dh(sk_r, enc);
  if (!dh1) return std::unexpected(dh1.error());
  SecretBytes dh_value = std::move(*dh1);
  Bytes kem_context(enc.begin(), enc.end());
  put(kem_context, *pk_r);
  if (!pk_s.empty()) {
    if (pk_s.size() != kX25519PublicKeyBytes) return std::unexpected(Error::invalid_key);
    auto dh2 = dh(sk_r, pk_s);
    if (!dh2) return std::unexpected(dh2.error());
    dh_value.append(*dh2);
    put(kem_context, pk_s);
  }
  return extract_and_expand(kem, dh_value, kem_context);
}

bool uses_psk(Mode m) { return m == Mode::psk || m == Mode::auth_psk; }
bool uses_auth(Mode m) { return m == Mode::auth || m == Mode::auth_psk; }

// KeySchedule (§5.1) from the hashes of the PSK id and of the info. The exporter secret is left
// out for the single-shot forms, which never export.
[[nodiscard]] std::expected<Context, Error> schedule(Suite suite, Context::Role role, Mode mode, ByteView shared_secret,
                                       ByteView psk_id_hash, ByteView info_hash, ByteView psk, bool exporter) {
  const Bytes suite_id = hpke_suite_id(suite);
  // One mode byte followed by two 32-byte hashes, 65 bytes in total. Mode, PSK id and info thus
  // influence each value derived below.
  Bytes context{static_cast<std::uint8_t>(mode)};
  put(context, psk_id_hash);
  put(context, info_hash);
  // The shared secret serves as the salt and the PSK as the input key material, which is empty in
  // the modes without a PSK.
  SecretBytes secret = labeled_extract(suite_id, shared_secret, "secret", psk);
  SecretBytes key;
  Bytes base_nonce;
  // An export-only context keeps an empty key and nonce.
  if (suite.aead != Aead::export_only) {
    auto k = labeled_expand(suite_id, secret, "key", context, aead_key_bytes(suite.aead));
    auto n = labeled_expand(suite_id, secret, "base_nonce", context, aead_nonce_bytes(suite.aead));
    // The lengths requested are small constants, so a failure is not the caller's doing and is not
    // reported as invalid input.
    if (!k || !n) return std::unexpected(Error::library_failure);
    key = std::move(*k);
    base_nonce.assign(n->begin(), n->end());
  }
  SecretBytes exporter_secret;
  // Without this step the exporter secret is empty, so a context made that way must not be used to
  // export. Those made by seal_derived and open_base handle one message and are then dropped.
  if (exporter) {
    auto e = labeled_expand(suite_id, secret, "exp", context, kNh);
    if (!e) return std::unexpected(Error::library_failure);
    exporter_secret = std::move(*e);
  }
  return ContextAccess::make(suite, role, std::move(key), std::move(base_nonce), std::move(exporter_secret));
}

SecretBytes psk_id_hash_of(Suite suite, ByteView psk_id) {
  return labeled_extract(hpke_suite_id(suite), {}, "psk_id_hash", psk_id);
}
SecretBytes info_hash_of(Suite suite, ByteView info) { return labeled_extract(hpke_suite_id(suite), {}, "info_hash", info); }

// VerifyPSKInputs and KeySchedule (§5.1).
[[nodiscard]] std::expected<Context, Error> key_schedule(Suite suite, Context::Role role, Mode mode, ByteView shared_secret,
                                           ByteView info, Psk psk, bool exporter = true) {
  const bool got_psk = !psk.psk.empty(), got_psk_id = !psk.psk_id.empty();
  // PSK and id must come together, and exactly when the mode asks for them. In psk mode a key
  // without an id fails the first comparison; in base mode a full pair passes it and fails the
  // second.
  if (got_psk != got_psk_id || got_psk != uses_psk(mode)) return std::unexpected(Error::invalid_input);
  return schedule(suite, role, mode, shared_secret, psk_id_hash_of(suite, psk.psk_id), info_hash_of(suite, info),
                  psk.psk, exporter);
}

// The enums have fixed underlying types and can carry values without a name, for instance from a
// cast wire field, so public entry points call this before any key work.
[[nodiscard]] bool known(Suite s) {
  return s.kem == Kem::x25519_sha256 && s.kdf == Kdf::hkdf_sha256 &&
         (s.aead == Aead::aes128_gcm || s.aead == Aead::chacha20_poly1305 || s.aead == Aead::export_only);
}

}  // namespace

std::string_view describe(Error error) noexcept {
  switch (error) {
    case Error::invalid_key: return "invalid HPKE key";
    case Error::invalid_input: return "invalid HPKE input";
    case Error::open_failed: return "HPKE ciphertext does not authenticate";
    case Error::message_limit: return "HPKE message limit reached";
    case Error::wrong_role: return "HPKE operation not allowed on this context";
    case Error::library_failure: return "HPKE library failure";
  }
  // Reached for a value outside the enumerators. With no default label in the switch, compilers
  // can warn when a new Error is left out.
  return "HPKE error";
}

// Deterministic in ikm, which has to carry enough entropy itself. The length is not tested here;
// the callers in the namespace pass at least 32 bytes.
std::expected<KeyPair, Error> derive_key_pair(Kem kem, ByteView ikm) {
  const Bytes suite_id = kem_suite_id(kem);
  SecretBytes dkp_prk = labeled_extract(suite_id, {}, "dkp_prk", ikm);
  auto sk = labeled_expand(suite_id, dkp_prk, "sk", {}, kX25519PrivateKeyBytes);
  if (!sk) return std::unexpected(sk.error());
  auto pk = public_key_of(kem, *sk);
  if (!pk) return std::unexpected(pk.error());
  return KeyPair{std::move(*sk), std::move(*pk)};
}

KeyPair generate_key_pair(Kem kem, Random& rng) {
  SecretBytes ikm = crypto::random_secret(kX25519PrivateKeyBytes, rng);
  // DeriveKeyPair over 32 bytes cannot fail for X25519: every 32-byte string is a private key.
  auto pair = derive_key_pair(kem, ikm);
  return std::move(*pair);
}

// The KEM is unnamed because X25519 is the only one; x25519_public_key itself refuses a key of the
// wrong length.
std::expected<Bytes, Error> public_key_of(Kem, ByteView private_key) {
  auto pk = crypto::x25519_public_key(private_key);
  if (!pk) return std::unexpected(Error::invalid_key);
  return Bytes(pk->begin(), pk->end());
}

std::expected<SenderContext, Error> setup_sender(Suite suite, Mode mode, ByteView recipient_public_key, ByteView info,
                                                 Psk psk, ByteView sender_private_key, Random& rng) {
  if (!known(suite)) return std::unexpected(Error::invalid_input);
  // The key must be present exactly in the auth modes. Mode::auth with an empty key compares true
  // with false and is refused; Mode::base with an empty key compares false with false and passes.
  // This matters because encap looks only at the key.
  if (uses_auth(mode) != !sender_private_key.empty()) return std::unexpected(Error::invalid_input);
  auto e = encap(suite.kem, recipient_public_key, sender_private_key, rng);
  if (!e) return std::unexpected(e.error());
  // PSK inputs are checked in this call, so a mismatch is reported after encap has already drawn
  // from rng.
  auto ctx = key_schedule(suite, Context::Role::sender, mode, e->shared_secret, info, psk);
  if (!ctx) return std::unexpected(ctx.error());
  return SenderContext{std::move(e->enc), std::move(*ctx)};
}

std::expected<Context, Error> setup_receiver(Suite suite, Mode mode, ByteView enc, ByteView recipient_private_key,
                                             ByteView info, Psk psk, ByteView sender_public_key) {
  if (!known(suite)) return std::unexpected(Error::invalid_input);
  // Same rule as in setup_sender: decap picks the authenticated form by the key alone, so mode and
  // key must agree beforehand.
  if (uses_auth(mode) != !sender_public_key.empty()) return std::unexpected(Error::invalid_input);
  auto ss = decap(suite.kem, enc, recipient_private_key, sender_public_key);
  if (!ss) return std::unexpected(ss.error());
  return key_schedule(suite, Context::Role::receiver, mode, *ss, info, psk);
}

namespace {
// XORs the big-endian sequence number into the last 8 of the 12 nonce bytes; the first 4 never
// change. For seq 258, or 0x0102, the last byte is XORed with 02 and the one before it with 01.
// The base nonce must hold at least 8 bytes, which the empty one of an export-only context does
// not.
Bytes nonce_for(ByteView base_nonce, std::uint64_t seq) {
  Bytes nonce(base_nonce.begin(), base_nonce.end());
  for (std::size_t i = 0; i < 8; ++i) nonce[nonce.size() - 1 - i] ^= static_cast<std::uint8_t>(seq >> (8 * i));
  return nonce;
}
}  // namespace

// The sequence number is 64 bits here, far below the 96-bit nonce's limit; its last value is
// never used, so that incrementing cannot wrap (§5.2).
std::expected<Bytes, Error> Context::seal(ByteView aad, ByteView plaintext) {
  // Both ends hold the same key and start at 0, so sealing in both directions would use the same
  // nonces twice. One context therefore serves one direction.
  if (role_ != Role::sender || suite_.aead == Aead::export_only) return std::unexpected(Error::wrong_role);
  if (seq_ == std::numeric_limits<std::uint64_t>::max()) return std::unexpected(Error::message_limit);
  auto ct = crypto::aead_seal(crypto_aead(suite_.aead), key_, nonce_for(base_nonce_, seq_), aad, plaintext);
  if (!ct) return std::unexpected(Error::library_failure);
  // Advanced only after success, so each ciphertext returned has its own nonce and a failed call
  // leaves no gap for the receiver.
  ++seq_;
  return std::move(*ct);
}

// No sequence number travels with the message, so ciphertexts must be opened in the order in which
// they were sealed.
std::expected<SecretBytes, Error> Context::open(ByteView aad, ByteView ciphertext) {
  if (role_ != Role::receiver || suite_.aead == Aead::export_only) return std::unexpected(Error::wrong_role);
  if (seq_ == std::numeric_limits<std::uint64_t>::max()) return std::unexpected(Error::message_limit);
  auto pt = crypto::aead_open(crypto_aead(suite_.aead), key_, nonce_for(base_nonce_, seq_), aad, ciphertext);
  if (!pt) return std::unexpected(Error::open_failed);
  // A ciphertext that fails leaves the number as it was, so a forged message does not stop the
  // next genuine one from opening.
  ++seq_;
  return std::move(*pt);
}

// Works for both roles and for export-only suites, and does not touch the sequence number: the
// same context string and length give the same secret each time.
std::expected<SecretBytes, Error> Context::export_secret(ByteView exporter_context, std::size_t length) const {
  // The limit is 255 * 32 = 8160 bytes.
  if (length > 255 * kNh) return std::unexpected(Error::invalid_input);
  return labeled_expand(hpke_suite_id(suite_), exporter_secret_, "sec", exporter_context, length);
}

// A constructor cannot return an error, so the suite is not checked here but in the seal methods.
// The PSK id is empty because this class is for base mode only.
BaseSealer::BaseSealer(Suite suite, ByteView info)
    : suite_(suite), psk_id_hash_(psk_id_hash_of(suite, {})), info_hash_(info_hash_of(suite, info)) {}

std::expected<Sealed, Error> BaseSealer::seal(ByteView recipient_public_key, ByteView aad, ByteView plaintext,
                                              Random& rng) const {
  if (!known(suite_)) return std::unexpected(Error::invalid_input);
  // encap_derived repeats this test, but by then the random bytes would have been drawn.
  if (recipient_public_key.size() != kX25519PublicKeyBytes) return std::unexpected(Error::invalid_key);
  return seal_derived(recipient_public_key, aad, plaintext, crypto::random_secret(kX25519PrivateKeyBytes, rng));
}

// The key and nonce follow entirely from the suite, the info, the recipient and ephemeral_ikm.
// Using the same ikm twice for one recipient would encrypt two messages under one key and nonce,
// so each message needs fresh bytes.
std::expected<Sealed, Error> BaseSealer::seal_derived(ByteView recipient_public_key, ByteView aad, ByteView plaintext,
                                                      ByteView ephemeral_ikm) const {
  if (!known(suite_) || ephemeral_ikm.size() < kX25519PrivateKeyBytes) return std::unexpected(Error::invalid_input);
  auto e = encap_derived(suite_.kem, recipient_public_key, {}, ephemeral_ikm);
  if (!e) return std::unexpected(e.error());
  // Goes straight to schedule because both hashes are ready and base mode has no PSK inputs to
  // verify.
  auto ctx = schedule(suite_, Context::Role::sender, Mode::base, e->shared_secret, psk_id_hash_, info_hash_, {}, false);
  if (!ctx) return std::unexpected(ctx.error());
  // A new context starts at sequence number 0, so the nonce is the base nonce itself. An
  // export-only suite ends here with wrong_role.
  auto ct = ctx->seal(aad, plaintext);
  if (!ct) return std::unexpected(ct.error());
  return Sealed{std::move(e->enc), std::move(*ct)};
}

std::expected<Sealed, Error> seal_base(Suite suite, ByteView recipient_public_key, ByteView info, ByteView aad,
                                       ByteView plaintext, Random& rng) {
  // Checked before the sealer is built, so an unknown suite costs no hashing of the info.
  if (!known(suite)) return std::unexpected(Error::invalid_input);
  return BaseSealer(suite, info).seal(recipient_public_key, aad, plaintext, rng);
}

std::expected<SecretBytes, Error> open_base(Suite suite, ByteView enc, ByteView recipient_private_key, ByteView info,
                                            ByteView aad, ByteView ciphertext) {
  if (!known(suite)) return std::unexpected(Error::invalid_input);
  auto ss = decap(suite.kem, enc, recipient_private_key, {});
  if (!ss) return std::unexpected(ss.error());
  // The context lives for one message only, hence no exporter secret.
  auto r = key_schedule(suite, Context::Role::receiver, Mode::base, *ss, info, {}, false);
  if (!r) return std::unexpected(r.error());
  return r->open(aad, ciphertext);
}

std::expected<Exported, Error> send_export_base(Suite suite, ByteView recipient_public_key, ByteView info,
                                                ByteView exporter_context, std::size_t length, Random& rng) {
  // Takes the full set-up, since the short form used by seal_base leaves out the exporter secret
  // needed here.
  auto s = setup_base_sender(suite, recipient_public_key, info, rng);
  if (!s) return std::unexpected(s.error());
  auto secret = s->context.export_secret(exporter_context, length);
  if (!secret) return std::unexpected(secret.error());
  return Exported{std::move(s->enc), std::move(*secret)};
}

std::expected<SecretBytes, Error> receive_export_base(Suite suite, ByteView enc, ByteView recipient_private_key,
                                                      ByteView info, ByteView exporter_context, std::size_t length) {
  auto r = setup_base_receiver(suite, enc, recipient_private_key, info);
  if (!r) return std::unexpected(r.error());
  // Matches send_export_base only if info, exporter_context and length are all the same; a
  // difference gives another secret, not an error.
  return r->export_secret(exporter_context, length);
}

}  // namespace quorvelle::hpke
