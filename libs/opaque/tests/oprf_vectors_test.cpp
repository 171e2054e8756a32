// RFC 9497 test vectors of the ristretto255-SHA512 suite in base mode: key derivation, blinding
// with the vector's blind, evaluation and finalisation.
#include <gtest/gtest.h>

#include "quorvelle/opaque/oprf.hpp"
#include "quorvelle/testsupport/vectors.hpp"
#include "scripted_random.hpp"

namespace quorvelle::opaque {
namespace {

// Checks the OPRF functions on their own, below the login protocol. The vector test chains
// derive_key_pair, blind, blind_evaluate and finalize, feeding each result into the next and
// comparing it with the published hex. The other two tests give the same functions malformed
// elements and wrong lengths and expect specific errors.
Bytes hex(const nlohmann::json& v) { return *hex_decode(v.get<std::string>()); }
std::string hex_of(ByteView b) { return hex_encode(b); }

TEST(OprfVectors, Ristretto255Sha512BaseMode) {
  QV_VECTORS_OR_SKIP(path, "voprf/allVectors.json");
  const auto suites = testsupport::load_json(path);
  int cases = 0;
  for (const auto& suite : suites) {
    // Mode 0 is the base mode; the verifiable modes in the same file are skipped.
    if (suite["identifier"] != "ristretto255-SHA512" || suite["mode"] != 0) continue;
    auto key = oprf::derive_key_pair(hex(suite["seed"]), hex(suite["keyInfo"]));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(hex_of(key->private_key), suite["skSm"].get<std::string>());

    for (const auto& v : suite["vectors"]) {
      // Each field is decoded below as one hex string, so a vector batching several inputs would
      // not fit this loop.
      ASSERT_EQ(v["Batch"], 1);
      SCOPED_TRACE(v["Input"].get<std::string>());
      const Bytes input = hex(v["Input"]);
      testing::ScriptedRandom rng;
      // With the blind scripted, the blinded element becomes predictable and can be compared.
      rng.then_scalar(hex(v["Blind"]));
      auto blinded = oprf::blind(input, rng);
      ASSERT_TRUE(blinded.has_value());
      EXPECT_EQ(rng.remaining(), 0u);
      EXPECT_EQ(hex_of(blinded->blind), v["Blind"].get<std::string>());
      EXPECT_EQ(hex_of(blinded->blinded_element), v["BlindedElement"].get<std::string>());

      auto evaluated = oprf::blind_evaluate(key->private_key, blinded->blinded_element);
      ASSERT_TRUE(evaluated.has_value());
      EXPECT_EQ(hex_of(*evaluated), v["EvaluationElement"].get<std::string>());

      // finalize needs the same input and blind as the blinding step: it removes the blind from
      // the evaluated element and hashes the result together with the input.
      auto output = oprf::finalize(input, blinded->blind, *evaluated);
      ASSERT_TRUE(output.has_value());
      EXPECT_EQ(hex_of(*output), v["Output"].get<std::string>());
      ++cases;
    }
  }
  EXPECT_GT(cases, 0) << "no ristretto255-SHA512 base-mode vector in " << path;
}

TEST(Oprf, RefusesElementsThatAreNotGroupElements) {
  auto key = oprf::derive_key_pair(Bytes(32, 0xa3), as_bytes("k"));
  ASSERT_TRUE(key.has_value());
  Bytes non_canonical(32, 0xff);  // above the field prime
  // Starts from a genuine key, whose lowest bit is clear, so setting that bit is sure to change
  // the encoding.
  Bytes negative = key->public_key;
  negative[0] |= 1;  // an odd encoding is never canonical
  // The all-zero string encodes the identity; the last two entries fail on length alone.
  for (const Bytes& element : {Bytes(32, 0), non_canonical, negative, Bytes(31, 1), Bytes()}) {
    SCOPED_TRACE(hex_encode(element));
    EXPECT_FALSE(oprf::blind_evaluate(key->private_key, element).has_value());
    // The private key merely serves as a valid scalar for the blind, so the element is what gets
    // refused.
    EXPECT_FALSE(oprf::finalize(as_bytes("input"), key->private_key, element).has_value());
  }
  // Length and content are told apart: 32 bytes that are no acceptable element give invalid_point,
  // 31 bytes give invalid_length.
  EXPECT_EQ(oprf::blind_evaluate(key->private_key, Bytes(32, 0)).error(), Error::invalid_point);
  EXPECT_EQ(oprf::blind_evaluate(key->private_key, Bytes(31, 1)).error(), Error::invalid_length);
}

TEST(Oprf, RefusesInputsTooLongForTheirLengthPrefix) {
  // Tests both sides of the limit: one byte over is refused, the exact maximum is accepted.
  EXPECT_EQ(oprf::blind(Bytes(oprf::kMaxInputBytes + 1, 'a')).error(), Error::invalid_input);
  EXPECT_TRUE(oprf::blind(Bytes(oprf::kMaxInputBytes, 'a')).has_value());
  EXPECT_EQ(oprf::derive_key_pair(Bytes(32, 1), Bytes(oprf::kMaxInputBytes + 1, 'i')).error(), Error::invalid_input);
  EXPECT_EQ(oprf::derive_key_pair(Bytes(31, 1), {}).error(), Error::invalid_length);
}

}  // namespace
}  // namespace quorvelle::opaque
