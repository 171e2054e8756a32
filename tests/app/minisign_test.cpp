// Signatures made by the real minisign program, checked by our verifier.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/minisign.hpp"
#include "quorvelle/testsupport/vectors.hpp"

namespace quorvelle::app::minisign {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary directory for keys, files and signatures.
class Minisign : public ::testing::Test {
 protected:
  fs::path dir;

  void SetUp() override {
    // The skip returns before dir is set, and TearDown still runs afterwards, hence its check for
    // an empty path.
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/qv-minisign-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }

  // A failed ASSERT leaves only run(), so make_key and sign still go on to read their output file,
  // with the failure already recorded.
  void run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }

  // A key pair without a password; returns the public key file's text.
  std::string make_key(const std::string& name) {
    run("minisign -G -W -p " + (dir / (name + ".pub")).string() + " -s " + (dir / (name + ".key")).string());
    return testsupport::read_file(dir / (name + ".pub"));
  }

  // The comment is put between single quotes for the shell, so it must not contain one. Signing
  // the same file again overwrites its .minisig, which is why the text is returned at once.
  std::string sign(const std::string& key, const fs::path& file, bool legacy, const std::string& comment = "v1") {
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir / (key + ".key")).string() + " -m " +
        file.string() + " -x " + (file.string() + ".minisig") + " -t '" + comment + "'");
    return testsupport::read_file(file.string() + ".minisig");
  }

  fs::path write(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // minisign reads it.
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  }
};

TEST_F(Minisign, BothAlgorithmsVerify) {
  auto pub = parse_public_key(make_key("release"));
  ASSERT_TRUE(pub);
  auto file = write("paquet.bin", std::string(100000, 'q'));
  for (bool legacy : {false, true}) {
    auto sig = sign("release", file, legacy, "timestamp:1 file:paquet.bin");
    auto ok = verify(*pub, as_bytes(testsupport::read_file(file)), sig);
    ASSERT_TRUE(ok) << (legacy ? "legacy" : "prehashed");
    // On success verify returns the trusted comment.
    EXPECT_EQ(*ok, "timestamp:1 file:paquet.bin");
    // The base64 forms that configurations and manifests carry.
    auto b64_key = parse_public_key(base64_encode(as_bytes(testsupport::read_file(dir / "release.pub"))));
    ASSERT_TRUE(b64_key);
    EXPECT_TRUE(verify(*b64_key, as_bytes(testsupport::read_file(file)), base64_encode(as_bytes(sig))));
  }
}

TEST_F(Minisign, TamperingIsRefused) {
  auto pub = *parse_public_key(make_key("release"));
  auto other = *parse_public_key(make_key("other"));
  auto file = write("paquet.bin", "contenu de la version 0.4.0");
  std::string content = testsupport::read_file(file);
  auto sig = sign("release", file, false, "trusted");

  std::string changed = content;
  // Flips one bit: the "t" of "contenu" becomes "u".
  changed[3] ^= 1;
  EXPECT_EQ(verify(pub, as_bytes(changed), sig).error(), Error::bad_signature);
  EXPECT_EQ(verify(other, as_bytes(content), sig).error(), Error::unknown_key);

  // The trusted comment altered after signing.
  std::string altered = sig;
  // "trusted comment:" alone would also match inside the "untrusted comment:" line, so the search
  // includes the comment's text.
  auto at = altered.find("trusted comment: trusted");
  ASSERT_NE(at, std::string::npos);
  altered.replace(at, 24, "trusted comment: trustee");
  EXPECT_EQ(verify(pub, as_bytes(content), altered).error(), Error::bad_trusted_comment);

  // A signature by another key that claims our key identifier still fails on the signature.
  auto file2 = write("autre.bin", content);
  auto foreign = sign("other", file2, false, "trusted");
  // The signature is the second line, between the first two newlines.
  auto lines_at = foreign.find('\n') + 1;
  auto sig_line_end = foreign.find('\n', lines_at);
  auto raw = *base64_decode(foreign.substr(lines_at, sig_line_end - lines_at));
  // The key identifier follows two algorithm bytes, hence the offset.
  std::copy(pub.key_id.begin(), pub.key_id.end(), raw.begin() + 2);
  foreign.replace(lines_at, sig_line_end - lines_at, base64_encode(raw));
  // Both files hold the same content, so only the signing key differs.
  EXPECT_EQ(verify(pub, as_bytes(content), foreign).error(), Error::bad_signature);

  EXPECT_EQ(verify(pub, as_bytes(content), "not a signature").error(), Error::malformed_signature);
  // "AAAA" decodes to three bytes, too few for a key.
  EXPECT_EQ(parse_public_key("untrusted comment: x\nAAAA").error(), Error::malformed_key);
}

}  // namespace
}  // namespace quorvelle::app::minisign
