// The recovery-phrase backup: the words shown while the phrase waits on this device, and the
// check of three of them that ends the wait.
#include <set>

#include "account/account.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/crypto/random.hpp"
#include "quorvelle/identity/identity.hpp"
#include "secure/secure_store.hpp"

namespace quorvelle::app::account {

namespace {

constexpr std::size_t kQuizAnswers = 3;

// The pending phrase's words; `missing` when there is none (or the store is sealed).
[[nodiscard]] Result<std::vector<SecretString>> pending_words(SecureStore& store, std::string_view missing) {
  auto stored = store.get(entry::pending_recovery_phrase);
  if (!stored) return std::unexpected(CommandError::invalid_input(missing));
  auto canonical = identity::normalize_recovery_phrase(stored->view());
  if (!canonical) return std::unexpected(CommandError::invalid_input(texts::stored_phrase_unreadable));
  return identity::phrase_words(canonical->view());
}

}  // namespace

[[nodiscard]] Result<std::vector<SecretString>> recovery_phrase(SecureStore& store) {
  return pending_words(store, texts::phrase_already_saved);
}

[[nodiscard]] Result<> confirm_backup(SecureStore& store, const std::vector<core::QuizAnswer>& answers) {
  auto words = pending_words(store, texts::no_phrase_pending);
  if (!words) return std::unexpected(std::move(words.error()));
  const auto mismatch = std::unexpected(CommandError::invalid_input(texts::backup_words_mismatch));
  if (answers.size() != kQuizAnswers) return mismatch;
  std::set<std::uint64_t> used;
  for (const core::QuizAnswer& answer : answers) {
    if (!used.insert(answer.index).second || answer.index >= words->size()) return mismatch;
    std::string lowered = text::to_lower(text::trim(answer.word.view()));
    SecretString typed(lowered);
    secure_wipe(lowered.data(), lowered.size());
    if (!crypto::constant_time_equal(typed.bytes(), (*words)[answer.index].bytes())) return mismatch;
  }
  store.remove(entry::pending_recovery_phrase);
  return {};
}

}  // namespace quorvelle::app::account
