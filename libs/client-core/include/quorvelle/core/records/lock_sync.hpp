#pragma once
// The app lock's stored configuration, the sealed copy of the personal settings kept by the
// service, and one answer of the recovery-phrase backup check.
#include <cstdint>
#include <string>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

// The text of the credential-store entry "app-lock". `salt` and `wrapped` stay base64url texts
// here: the lock decodes them itself.
struct LockConfig {
  std::string salt;
  std::string wrapped;
  std::uint32_t auto_minutes = 0;
  std::uint32_t failed = 0;
  std::int64_t wait_until = 0;

  friend bool operator==(const LockConfig&, const LockConfig&) = default;
};
QV_RECORD(LockConfig,
          req("salt", &Self::salt),
          req("wrapped", &Self::wrapped),
          req("auto_minutes", &Self::auto_minutes),
          def("failed", &Self::failed),
          def("wait_until", &Self::wait_until))

// Settings grow with folders, contacts and styles well past the usual byte-field limit, so the
// sealed blob has a bound of its own.
inline constexpr std::size_t kSyncBlobMaxBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kSyncBlobMaxChars = (kSyncBlobMaxBytes * 4 + 2) / 3;

struct SyncBlob {
  std::int64_t version = 0;
  Bytes ciphertext;
};
QV_RECORD(SyncBlob,
          req("version", &Self::version),
          req<json::Base64Url<kSyncBlobMaxChars>>("ciphertext", &Self::ciphertext))

// `index` counts from 0 in the recovery phrase; the word is part of the phrase, hence kept in a
// wiping buffer.
struct QuizAnswer {
  std::uint64_t index = 0;
  SecretString word;
};
QV_RECORD(QuizAnswer, req("index", &Self::index), req("word", &Self::word))

}  // namespace quorvelle::core
