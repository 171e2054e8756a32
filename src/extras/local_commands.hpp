#pragma once
// What stays on this device, in the account's sealed message store and under the local-state
// lock: drafts, the scheduled messages with their background sender, stars, the files list,
// usage figures and a conversation's export into the Downloads folder.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/command_error.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/messaging/store.hpp"
#include "quorvelle/core/messaging/views.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::app {

class AppHandle;
class Bridge;
class Core;

namespace extras {

// A draft keeps at most this many characters; the starred and files lists at most this many hits.
inline constexpr std::size_t kMaxDraftChars = 4000;
inline constexpr std::size_t kMaxListedHits = 500;
// A scheduled body holds 1 to this many characters once trimmed.
inline constexpr std::size_t kMaxScheduledChars = 4000;
// A scheduled time lies this far ahead at least, and at most a leap year.
inline constexpr std::int64_t kMinScheduleAhead = 30;
inline constexpr std::int64_t kMaxScheduleAhead = 31'622'400;
// The sender's pause between two rounds.
inline constexpr std::chrono::seconds kSchedulerPeriod{5};

// A blank text (white space and line breaks only) removes the draft; any other is kept as given,
// cut to its first kMaxDraftChars characters.
core::Task<CommandResult<void>> draft_set(Core& core, Uuid id, std::string text);

// The scheduled messages of the store, soonest first.
core::Task<CommandResult<std::vector<core::Scheduled>>> scheduled_entries(Core& core);
// Keeps the trimmed body for `send_at`, clears the conversation's draft, and answers the list.
core::Task<CommandResult<std::vector<core::Scheduled>>> schedule_message(Core& core, Uuid id, std::string body,
                                                                         std::int64_t send_at);
// Removes the entry with that id (an unknown one changes nothing) and answers the list.
core::Task<CommandResult<std::vector<core::Scheduled>>> scheduled_cancel(Core& core, Uuid id);

// The background sender: every kSchedulerPeriod, once the app is open and somebody is signed in,
// sends the due entries in list order through the send path with the conversation's
// disappearing delay. A sent entry, and one the service refused as "not_found" or "forbidden",
// is removed, the store written and "scheduled" emitted with the conversation's id; any other
// failure keeps the entry for a later round. Endless; ends only when cancelled.
core::Task<void> scheduled_messages_task(AppHandle& app, Core& core);

// Sets or clears the star of every message with that id in the conversation; unknown ones change
// nothing.
core::Task<CommandResult<void>> star_message(Core& core, Uuid id, Uuid message, bool on);
// The starred messages of every conversation, newest first (equal times in visiting order), at
// most kMaxListedHits.
core::Task<CommandResult<std::vector<core::MessageHit>>> starred_list(Core& core);
// The messages with a file of one conversation or of all, newest first, at most kMaxListedHits.
core::Task<CommandResult<std::vector<core::MessageHit>>> files_list(Core& core, std::optional<Uuid> conversation);
// The figures of the local store at the interface's UTC offset in minutes.
core::Task<CommandResult<core::UsageStats>> usage_stats(Core& core, std::int64_t offset_minutes);

// The file name of an export titled `name`: one safe component ("conversation" when nothing is
// left of it) followed by ".json".
std::string export_file_name(std::string_view name);
// Writes the conversation's exportable messages as an indented JSON array into a new file of the
// Downloads folder (never over an existing one); the file's full path.
core::Task<CommandResult<std::string>> export_conversation(Core& core, Uuid id, std::string name,
                                                           std::map<std::string, std::string> authors);

}  // namespace extras

// Routes the commands above.
void route_local_commands(Bridge& bridge);

}  // namespace quorvelle::app
