#pragma once
// Credential stores for the lock tests.
#include <functional>
#include <string>

#include "secure/secret_backend.hpp"

namespace quorvelle::app::testing_backends {

// An in-memory store that a test can share with several SecureStores (a "restart") and whose
// writes can be refused by a rule.
class SharedBackend final : public SecretBackend {
 public:
  explicit SharedBackend(std::shared_ptr<MemoryBackend> inner) : inner_(std::move(inner)) {}
  std::function<bool(std::string_view entry, std::string_view value)> refuse_set;

  [[nodiscard]] BackendResult<std::optional<SecretString>> get(std::string_view entry) override { return inner_->get(entry); }
  BackendResult<void> set(std::string_view entry, std::string_view value) override {
    if (refuse_set && refuse_set(entry, value)) return std::unexpected(std::string("refused (test)"));
    return inner_->set(entry, value);
  }
  [[nodiscard]] BackendResult<void> remove(std::string_view entry) override { return inner_->remove(entry); }

 private:
  std::shared_ptr<MemoryBackend> inner_;
};

}  // namespace quorvelle::app::testing_backends
