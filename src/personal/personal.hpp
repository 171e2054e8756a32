#pragma once
// The user's personal data (pins, archive, mutes, folders, contact cards, quick reactions,
// conversation styles): the rules of each change, the two commands, and the sealed copy on the
// service that every device of the account shares.
//
// The device's copy lives in the local message store under `Core`'s local-state lock, which is
// only ever taken for short reads and writes: never across a request, never across the sealing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command_error.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/core/records/personal.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::app {

class Bridge;
class Core;

inline constexpr std::size_t kMaxArchived = 2000;
inline constexpr std::size_t kMaxMuted = 2000;
inline constexpr std::size_t kMaxContacts = 2000;
inline constexpr std::size_t kMaxFolderConversations = 2000;
inline constexpr std::size_t kMaxQuickReactions = 6;
inline constexpr std::size_t kMaxQuickReactionChars = 16;
inline constexpr std::size_t kMaxFolderNameChars = 32;
inline constexpr std::size_t kMaxContactUsernameChars = 32;
inline constexpr std::size_t kMaxNicknameChars = 48;
inline constexpr std::size_t kMaxNoteChars = 300;
// Pushes one change makes before it leaves its copy dirty for a later round.
inline constexpr int kMaxChangePushes = 4;

// None stays none; otherwise trimmed, cut to its first `n` characters, and none when empty.
std::optional<std::string> clean_optional_text(const std::optional<std::string>& text, std::size_t n);

struct Personal {
  // The record with the change applied, or why it was refused; `record` itself is never changed.
  // `now` (Unix seconds) decides which mutes have ended; `random` names a new folder.
  [[nodiscard]] static CommandResult<core::Personal> apply(const core::Personal& record, const core::Change& change,
                                                           std::int64_t now, Random& random);
};

// What a fetch did to the local copy.
enum class Fetched : std::uint8_t {
  unchanged,   // the service's copy is not newer, or there is no key to open it
  replaced,    // the newer copy replaced the local data
  unreadable,  // a newer copy that does not open or read: local data kept, dirty set
  overruled,   // a newer copy whose version the local data (kept, dirty) now goes over
};

// Reads the service's copy and takes it when it is newer than the local one. With `keep_local`
// only the version is taken: the local data, still dirty, is to replace the service's copy.
core::Task<CommandResult<Fetched>> fetch_personal(Core& core, std::string account, bool keep_local = false);
// Seals the local data under the next version and stores it on the service; the service's
// refusal ("conflict" included) comes back as it is.
core::Task<CommandResult<void>> push_personal(Core& core, std::string account);
// After `change` was applied locally (`was_dirty`: the copy held unpushed data before it): push,
// and on "conflict" fetch and apply the change again, at most four pushes. Only a refusal of the
// change on the fetched data fails; every other failure leaves the copy dirty.
core::Task<CommandResult<void>> sync_after_change(Core& core, std::string account, core::Change change,
                                                  bool was_dirty);
// Before a read: pushes pending data over the service's copy, or takes a newer one (pushing the
// local data when the service's copy does not read); the local state is saved on success.
core::Task<CommandResult<void>> sync_on_read(Core& core, std::string account);

core::Task<CommandResult<core::PersonalReply>> personal_get(Core& core);
core::Task<CommandResult<core::PersonalReply>> personal_change(Core& core, core::Change change);

// Routes `personal_get` and `personal_change`.
void route_personal_commands(Bridge& bridge);

}  // namespace quorvelle::app
