#include "quorvelle/core/api/streamed_bytes.hpp"

namespace quorvelle::core {

StreamedBytes::StreamedBytes() : waits_(std::make_shared<detail::WaitState>()) {}

StreamedBytes::StreamedBytes(std::size_t size) : StreamedBytes() { start(size); }

bool StreamedBytes::start(std::size_t size) {
  {
    std::lock_guard lock(writer_mutex_);
    if (started() || ended()) return false;
    auto buffer = std::make_shared<BufferBytes>();
    // Grown without zero-filling (the buffer's allocator leaves new bytes as they are).
    buffer->resize(size);
    buffer_ = std::move(buffer);
    started_.store(true, std::memory_order_release);
  }
  changed();
  return true;
}

std::span<std::uint8_t> StreamedBytes::writable() {
  if (!started()) return {};
  return {buffer_->data(), buffer_->size()};
}

void StreamedBytes::publish(std::size_t ready) {
  if (!started() || ready > buffer_->size()) return;
  std::size_t was = ready_.load(std::memory_order_relaxed);
  while (ready > was && !ready_.compare_exchange_weak(was, ready, std::memory_order_release, std::memory_order_relaxed)) {
  }
  if (ready > was) changed();
}

void StreamedBytes::end() {
  {
    std::lock_guard lock(writer_mutex_);
    if (ended()) return;
    ended_.store(true, std::memory_order_release);
  }
  changed();
}

std::size_t StreamedBytes::size() const { return started() ? buffer_->size() : 0; }

bool StreamedBytes::complete() const { return ended() && started() && ready() == buffer_->size(); }

ByteView StreamedBytes::bytes() const {
  if (!started()) return {};
  return {buffer_->data(), buffer_->size()};
}

std::shared_ptr<const BufferBytes> StreamedBytes::buffer() const {
  if (!started()) return nullptr;
  return buffer_;
}

void StreamedBytes::changed() {
  {
    std::lock_guard lock(watcher_mutex_);
    if (watcher_) watcher_();
  }
  // Taken under the waits' own mutex, after the change was stored: a reader that tested before
  // the change is queued by then and woken here; one that tests after sees it.
  std::list<std::shared_ptr<detail::Waiter>> woken;
  {
    std::lock_guard lock(waits_->mutex);
    woken = waits_->take_all();
  }
  for (auto& w : woken) detail::resume(std::move(w));
}

// Every change wakes every reader; each tests again what it waits for.
Task<void> StreamedBytes::wait_for(std::size_t bytes) const {
  const auto there = [this, bytes] { return ended() || (started() && ready() >= bytes); };
  while (!there()) co_await detail::suspend_unless(waits_, there);
}

// Every length is ready once the bytes have started.
Task<void> StreamedBytes::wait_started() const { return wait_for(0); }

void StreamedBytes::watch(std::function<void()> watcher) {
  std::lock_guard lock(watcher_mutex_);
  watcher_ = std::move(watcher);
}

}  // namespace quorvelle::core
