// Nothing secret reaches the program's output: the lock tests run again in a child process and
// everything it writes on its standard output and error is searched for the lock codes, the
// device signing seed, the lock key material and the stored secret values they use.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lock_fixture.hpp"
#include "quorvelle/crypto/ed25519.hpp"
#include "quorvelle/testsupport/child_process.hpp"

namespace quorvelle::app {
namespace {

TEST(NoSecretOutput, LockTestsPrintNoCodeSeedOrValue) {
  if (std::getenv("QV_SECRET_SCAN_CHILD")) GTEST_SKIP() << "already the child";
  // The killed writers prove nothing here and take long; everything else runs.
  auto child = testsupport::run_self_in_child("-NoSecretOutput.*:WriteFileAtomic.KilledWriterNeverLeavesAPartialFile",
                                              {"QV_SECRET_SCAN_CHILD=1"}, true);
  ASSERT_EQ(child.exit_code, 0) << "the lock tests failed in the child";
  ASSERT_NE(child.standard_error.find("[  PASSED  ]"), std::string::npos);

  SeededRandom random(kTestSeedRandom);
  auto seed_key = crypto::Ed25519KeyPair::generate(random);
  const std::vector<std::string> secrets = {
      std::string(kTestCode),
      std::string(kOtherCode),
      "code-du-test-1",
      base64url_encode(seed_key.seed()),
      hex_encode(seed_key.seed()),
      "abandon ability able about above absent",
      "kept in memory",
  };
  for (const auto& secret : secrets) {
    EXPECT_EQ(child.standard_error.find(secret), std::string::npos) << "printed: a secret of length " << secret.size();
  }
  // The one line that the store may print names the failure, never a value.
  EXPECT_EQ(child.standard_error.find("enc1:"), std::string::npos);
}

}  // namespace
}  // namespace quorvelle::app
