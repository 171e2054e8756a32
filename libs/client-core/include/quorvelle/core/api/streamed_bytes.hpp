#pragma once
// Bytes of a known length written in order by one side while the other reads what is ready: a
// request body sealed while it is being sent, a reply body opened while it arrives. The writer
// gives the length once (`start`), writes from the front and publishes how far the bytes are
// final; a reader only ever reads the published prefix. Publishing is an atomic store with
// release order, reading `ready` an acquire load, so what the writer wrote below the published
// length is visible to a reader that has seen it.
//
// One writer; readers on any thread. A reader in a coroutine waits for more (`wait_for`), a
// reader driven by callbacks (the HTTP client sending a body) is told of each change by its
// watcher. `end` says that nothing more will come, whether the bytes are complete or not.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "quorvelle/base/buffer.hpp"
#include "quorvelle/base/bytes.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/core/runtime/wait_list.hpp"

namespace quorvelle::core {

class StreamedBytes {
 public:
  StreamedBytes();
  // Started with this length at once.
  explicit StreamedBytes(std::size_t size);
  StreamedBytes(const StreamedBytes&) = delete;
  StreamedBytes& operator=(const StreamedBytes&) = delete;

  // ---- the writer ----
  // Gives the bytes their length (a buffer in pages of its own when large, not zero-filled).
  // Once only, before anything is published; false (nothing changes) when started already or
  // ended.
  bool start(std::size_t size);
  // The whole buffer, to write from the published length on; empty before the start.
  std::span<std::uint8_t> writable();
  // The first `ready` bytes are final (a length below the published one, or past the size, is
  // ignored). Wakes the readers.
  void publish(std::size_t ready);
  // Nothing more will be published. Wakes the readers. Idempotent.
  void end();

  // ---- the readers ----
  bool started() const { return started_.load(std::memory_order_acquire); }
  // 0 before the start.
  std::size_t size() const;
  std::size_t ready() const { return ready_.load(std::memory_order_acquire); }
  bool ended() const { return ended_.load(std::memory_order_acquire); }
  // Ended with every byte published.
  bool complete() const;
  // The whole buffer (of `size()` bytes): only its first `ready()` bytes may be read.
  ByteView bytes() const;
  // The buffer, for a reader that keeps the bytes once they are complete (a local copy).
  std::shared_ptr<const BufferBytes> buffer() const;

  // Resumes once the bytes are started and `ready() >= bytes`, or they have ended.
  Task<void> wait_for(std::size_t bytes) const;
  // Resumes once the bytes are started or have ended.
  Task<void> wait_started() const;
  // Called after each start, publication and the end, on the writer's thread under a lock of its
  // own, so it must be short (a post) and must not call `watch`. One watcher at a time: a new one
  // replaces the former, an empty one stops the calls; once `watch` has returned, the former is
  // not called again.
  void watch(std::function<void()> watcher);

 private:
  void changed();

  std::shared_ptr<BufferBytes> buffer_;  // set once, before started_
  std::atomic<std::size_t> ready_{0};
  std::atomic<bool> started_{false};
  std::atomic<bool> ended_{false};
  std::shared_ptr<detail::WaitState> waits_;
  mutable std::mutex watcher_mutex_;
  std::function<void()> watcher_;
  std::mutex writer_mutex_;  // start against end
};

}  // namespace quorvelle::core
