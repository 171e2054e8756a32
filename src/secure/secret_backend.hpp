#pragma once
// Where the secure store keeps its entries: the operating system's credential store in the
// product, a map in memory in tests. One credential per entry name; values are texts.
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quorvelle/base/secret.hpp"

namespace quorvelle::app {

// A failure carries the credential store's own display text (it never contains a value).
template <class T>
using BackendResult = std::expected<T, std::string>;

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  // The stored text, or none when the entry does not exist.
  [[nodiscard]] virtual BackendResult<std::optional<SecretString>> get(std::string_view entry) = 0;
  virtual BackendResult<void> set(std::string_view entry, std::string_view value) = 0;
  // A missing entry counts as removed.
  [[nodiscard]] virtual BackendResult<void> remove(std::string_view entry) = 0;
};

// Entries in a map, with switches that make calls fail, so that tests can put the store through
// a failing credential store. Thread-safe.
class MemoryBackend final : public SecretBackend {
 public:
  struct Failures {
    bool get = false;
    bool set = false;
    bool remove = false;
  };

  [[nodiscard]] BackendResult<std::optional<SecretString>> get(std::string_view entry) override;
  BackendResult<void> set(std::string_view entry, std::string_view value) override;
  [[nodiscard]] BackendResult<void> remove(std::string_view entry) override;

  void fail(Failures failures);
  void fail_all() { fail({true, true, true}); }
  // Every further set of this entry fails (the others still succeed).
  void fail_set_of(std::string_view entry);
  // Every call succeeds again.
  void heal();
  // The stored value as it is, without going through the failure switches.
  std::optional<std::string> raw(std::string_view entry) const;
  void put_raw(std::string_view entry, std::string_view value);
  std::size_t size() const;

  static constexpr std::string_view kFailureText = "credential store unavailable (test)";

 private:
  mutable std::mutex mutex_;
  std::map<std::string, SecretString, std::less<>> entries_;
  Failures failures_;
  std::optional<std::string> failing_set_entry_;
};

}  // namespace quorvelle::app
