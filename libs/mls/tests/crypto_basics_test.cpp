/*
 * Checks the suite functions against published JSON vectors: labelled hashing and secret
 * derivation, signatures and public-key encryption. Deterministic functions are compared with the
 * expected hex output. Signing and encryption are tested in two directions: the vector's own
 * signature or ciphertext must be accepted, then a newly made one must survive a round trip
 * through the matching verify or decrypt function. A changed label or context must make that
 * second step fail.
 */
#include <gtest/gtest.h>

#include "quorvelle/mls/cipher_suite.hpp"
#include "quorvelle/testsupport/vectors.hpp"

using namespace quorvelle;
using namespace quorvelle::mls;

namespace {
using testsupport::hex;
using testsupport::hexs;
}  // namespace

TEST(MlsCryptoBasics, MatchesVectors) {
  QV_VECTORS_OR_SKIP(path, "mls/crypto-basics.json");
  int checked = 0;
  for (const auto& c : testsupport::load_json(path)) {
    if (c["cipher_suite"] != 1) continue;
    ++checked;
    const auto& rh = c["ref_hash"];
    EXPECT_EQ(hexs(suite::ref_hash(rh["label"].get<std::string>(), hex(rh["value"]))), rh["out"]);

    const auto& ewl = c["expand_with_label"];
    EXPECT_EQ(hexs(suite::expand_with_label(hex(ewl["secret"]), ewl["label"].get<std::string>(), hex(ewl["context"]),
                                            ewl["length"].get<std::size_t>())),
              ewl["out"]);

    const auto& ds = c["derive_secret"];
    EXPECT_EQ(hexs(suite::derive_secret(hex(ds["secret"]), ds["label"].get<std::string>())), ds["out"]);

    const auto& dts = c["derive_tree_secret"];
    EXPECT_EQ(hexs(suite::derive_tree_secret(hex(dts["secret"]), dts["label"].get<std::string>(),
                                             dts["generation"].get<std::uint32_t>(), dts["length"].get<std::size_t>())),
              dts["out"]);

    const auto& swl = c["sign_with_label"];
    std::string label = swl["label"];
    Bytes content = hex(swl["content"]);
    EXPECT_TRUE(suite::verify_with_label(hex(swl["pub"]), label, content, hex(swl["signature"])));
    Bytes fresh = suite::sign_with_label(hex(swl["priv"]), label, content);
    EXPECT_TRUE(suite::verify_with_label(hex(swl["pub"]), label, content, fresh));
    // The same key, content and signature are used as in the check above, so only the changed
    // label can cause the refusal.
    EXPECT_FALSE(suite::verify_with_label(hex(swl["pub"]), label + "x", content, fresh));
    EXPECT_EQ(suite::signature_public_key(hex(swl["priv"])), hex(swl["pub"]));

    const auto& enc = c["encrypt_with_label"];
    label = enc["label"];
    Bytes context = hex(enc["context"]), plaintext = hex(enc["plaintext"]), priv = hex(enc["priv"]);
    EXPECT_EQ(hexs(suite::decrypt_with_label(priv, label, context, hex(enc["kem_output"]), hex(enc["ciphertext"]))),
              hexs(plaintext));
    auto ct = suite::encrypt_with_label(hex(enc["pub"]), label, context, plaintext, system_random());
    EXPECT_EQ(hexs(suite::decrypt_with_label(priv, label, context, ct.kem_output, ct.ciphertext)), hexs(plaintext));
    // The context is bound into the encryption: opening the new ciphertext under the one-byte
    // context 01 has to throw rather than return other bytes.
    EXPECT_ANY_THROW(suite::decrypt_with_label(priv, label, Bytes{1}, ct.kem_output, ct.ciphertext));
  }
  // Entries for other suites are passed over, so without this count a file with no suite 1 entry
  // would pass with nothing checked.
  EXPECT_EQ(checked, 1);
}
