#pragma once
// A secure store over an in-memory credential store that outlives it, so that a test can read
// the raw stored values, refuse writes, and build a second store on the same entries (a
// restart). The clock is manual.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quorvelle/base/clock.hpp"
#include "quorvelle/base/random.hpp"
#include "secure/secure_store.hpp"
#include "test_backends.hpp"

namespace quorvelle::app {

// A lock code and values that must never appear in any output.
inline constexpr std::string_view kTestCode = "c0de-Secr3t-7781";
inline constexpr std::string_view kOtherCode = "autre-C0de-9932";
// The device signing seed of the device-key tests, as stored.
inline constexpr std::uint64_t kTestSeedRandom = 3;

struct StoreFixture {
  std::shared_ptr<MemoryBackend> entries = std::make_shared<MemoryBackend>();
  testing_backends::SharedBackend* backend = nullptr;  // owned by `store`
  ManualClock clock{1'700'000'000};
  SeededRandom random{7};
  std::unique_ptr<SecureStore> store;

  StoreFixture() { restart(); }

  // A new process on the same credential store.
  SecureStore& restart() {
    store.reset();
    auto b = std::make_unique<testing_backends::SharedBackend>(entries);
    backend = b.get();
    store = std::make_unique<SecureStore>(std::move(b), SecureStore::Options{&clock, &random});
    return *store;
  }

  std::optional<std::string> raw(std::string_view name) const { return entries->raw(name); }
};

inline std::string plain_of(const std::optional<SecretString>& v) { return v ? std::string(v->view()) : "<none>"; }

}  // namespace quorvelle::app
