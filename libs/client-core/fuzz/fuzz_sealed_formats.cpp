// Outside input of the sealed formats: a downloaded blob container, a relayed device-link
// payload and a settings blob from the server. The blob's digest is made to match, so that the
// fuzzer reaches the container parsing behind it; the container is also opened as it arrives,
// which must give the same verdict and bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "quorvelle/core/api/streamed_bytes.hpp"
#include "quorvelle/core/blobs/blob.hpp"
#include "quorvelle/core/runtime/beside.hpp"
#include "quorvelle/core/runtime/block_on.hpp"
#include "quorvelle/core/keys/device_link.hpp"
#include "quorvelle/core/keys/settings_blob.hpp"
#include "quorvelle/crypto/hash.hpp"

using namespace quorvelle;

namespace {

// One thread: this compiler's coroutines do not survive resuming on another thread (a bare
// two-thread loop of awaited posts fails under it as well); the application's compiler is not
// affected.
core::Runtime& runtime() {
  static core::Runtime r(1);
  return r;
}

// Publishes `body` into `sink` piece by piece, letting the reader run between pieces.
core::Task<bool> feed(std::shared_ptr<core::StreamedBytes> sink, ByteView body, std::size_t piece) {
  const auto executor = co_await boost::asio::this_coro::executor;
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t n = std::min(piece, body.size() - at);
    std::copy_n(body.data() + at, n, sink->writable().data() + at);
    at += n;
    sink->publish(at);
    auto yielding = boost::asio::post(executor, boost::asio::use_awaitable);
    co_await std::move(yielding);
  }
  sink->end();
  co_return true;
}

// The plaintext as the arriving opener gives it, or none.
core::Task<std::optional<Bytes>> opened_arriving(const core::BlobRef& ref, ByteView body, std::size_t piece) {
  const auto executor = co_await boost::asio::this_coro::executor;
  auto sink = std::make_shared<core::StreamedBytes>(body.size());
  core::Beside<bool> writer(executor, feed(sink, body, piece));
  Bytes out(ref.size <= body.size() ? static_cast<std::size_t>(ref.size) : 0);
  auto opening = core::decrypt_blob_arriving(ref, *sink, out, executor);
  auto opened = co_await std::move(opening);
  auto writing = writer.result();
  co_await std::move(writing);
  if (!opened) co_return std::nullopt;
  co_return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  const ByteView in(data, size);
  const std::uint8_t which = in[0] % 3;
  std::uint64_t n = 0;
  for (int i = 1; i < 9; ++i) n = (n << 8) | in[i];
  const ByteView body = in.subspan(9);
  static const Bytes key(32, 7);
  if (which == 0) {
    const auto digest = crypto::sha256(body);
    const std::uint64_t length = n % (2 * body.size() + 1);
    auto whole = core::open_blob(body, key, digest, length);
    // Opened as it arrives, in pieces of a size the input chooses: the same verdict and bytes.
    core::BlobRef ref;
    ref.key = key;
    ref.digest = Bytes(digest.begin(), digest.end());
    ref.size = length;
    const std::size_t piece = 1 + static_cast<std::size_t>(n >> 40) % 200'000;
    auto arriving = core::block_on(runtime(), opened_arriving(ref, body, piece));
    if (whole.has_value() != arriving.has_value()) std::abort();
    if (whole && !std::equal(whole->view().begin(), whole->view().end(), arriving->begin(), arriving->end()))
      std::abort();
  } else if (which == 1) {
    static const core::LinkKeyPair pair = [] {
      SeededRandom rng(1);
      return *core::new_link_key_pair(rng);
    }();
    auto r = core::open_device_link(pair, body);
    (void)r;
  } else {
    static const auto signing = *crypto::Ed25519KeyPair::from_seed(key);
    auto r = core::open_settings_blob(signing, "mzuhvlpymk6xo3epygfy5h4oeaejofef", n, body);
    (void)r;
  }
  return 0;
}
