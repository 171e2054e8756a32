/*
 * Holds credentials in a map and makes chosen calls fail on demand. The three backend calls
 * consult the failure switches before touching the map, so a failed call changes nothing; raw,
 * put_raw and size bypass the switches. One mutex guards both the entries and the switches.
 */
#include "secure/secret_backend.hpp"

namespace quorvelle::app {

BackendResult<std::optional<SecretString>> MemoryBackend::get(std::string_view entry) {
  std::lock_guard lock(mutex_);
  if (failures_.get) return std::unexpected(std::string(kFailureText));
  auto it = entries_.find(entry);
  if (it == entries_.end()) return std::optional<SecretString>{};
  return std::optional<SecretString>{it->second};
}

// The general switch and the single failing entry are independent: either is enough to refuse the
// write, and the previous value then stays.
BackendResult<void> MemoryBackend::set(std::string_view entry, std::string_view value) {
  std::lock_guard lock(mutex_);
  if (failures_.set || (failing_set_entry_ && *failing_set_entry_ == entry)) {
    return std::unexpected(std::string(kFailureText));
  }
  entries_.insert_or_assign(std::string(entry), SecretString(value));
  return {};
}

BackendResult<void> MemoryBackend::remove(std::string_view entry) {
  std::lock_guard lock(mutex_);
  if (failures_.remove) return std::unexpected(std::string(kFailureText));
  if (auto it = entries_.find(entry); it != entries_.end()) entries_.erase(it);
  return {};
}

// Replaces all three switches at once: failing get and then only set leaves get working again. The
// entry named by fail_set_of is unaffected.
void MemoryBackend::fail(Failures failures) {
  std::lock_guard lock(mutex_);
  failures_ = failures;
}

void MemoryBackend::heal() {
  std::lock_guard lock(mutex_);
  failures_ = {};
  failing_set_entry_.reset();
}

// Only one name is remembered, so a second call replaces the first.
void MemoryBackend::fail_set_of(std::string_view entry) {
  std::lock_guard lock(mutex_);
  failing_set_entry_ = std::string(entry);
}

std::optional<std::string> MemoryBackend::raw(std::string_view entry) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(entry);
  if (it == entries_.end()) return std::nullopt;
  return std::string(it->second.view());
}

void MemoryBackend::put_raw(std::string_view entry, std::string_view value) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::string(entry), SecretString(value));
}

std::size_t MemoryBackend::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace quorvelle::app
