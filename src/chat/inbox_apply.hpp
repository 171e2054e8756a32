#pragma once
// What one inbox synchronisation does to the signed-in account's local store: the opened items,
// in the order the service gave them, change the stored histories, profile images and group
// information, and are sorted into the lists from which the caller emits its events, removes
// departed members and builds its reply. Memory only: no request, no lock, no save.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quorvelle/base/clock.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/groups/e2ee_state.hpp"
#include "quorvelle/core/messaging/conversations.hpp"
#include "quorvelle/core/messaging/envelope.hpp"
#include "quorvelle/core/messaging/store.hpp"
#include "quorvelle/core/messaging/views.hpp"

namespace quorvelle::app {

// An account that left a conversation, as the service's "left" notice tells it.
struct LeftNotice {
  std::string account_id;
  Uuid conversation_id;

  friend bool operator==(const LeftNotice&, const LeftNotice&) = default;
};

// Everything filled in outcome order.
struct InboxResults {
  std::vector<Uuid> touched;  // conversations that changed; repeats allowed
  std::vector<core::TypingEvent> typing;
  std::vector<core::CallEvent> calls;
  std::vector<LeftNotice> left;
  std::vector<core::ArrivedMessage> arrived;
};

// Applies the outcomes to `store`. `account_id` is the signed-in account (a sender equal to it is
// one of our own devices); `conversations` is the caller's copy of the conversation cache, which
// decides who may change a group's information. `clock` gives the insertion time of new messages
// and the age of rings. Cannot fail.
InboxResults apply_inbox_results(const std::vector<core::InboxOutcome>& outcomes, const std::string& account_id,
                                 const std::map<Uuid, core::ConversationInfo>& conversations, core::Store& store,
                                 const Clock& clock);

// The "call" event of a received call signal. A ring whose `sent_at` (the sender's clock) is 61
// seconds or more before `clock`'s time is reported as missed; one from the future counts as
// fresh.
core::CallEvent build_call_event(const Uuid& conversation, const std::string& sender, bool mine, const Uuid& call_id,
                                 const core::CallAction& action, std::int64_t sent_at, const Clock& clock);

}  // namespace quorvelle::app
