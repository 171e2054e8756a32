#pragma once
// The filter of a message search, and the account's message policy default.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/messaging/store.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

// Argument `filter` of search_messages. Every field may be absent or null: no restriction.
struct SearchFilter {
  std::optional<Uuid> conversation;
  std::optional<std::string> author;
  // "link", "poll", or an attachment kind; any other text matches nothing.
  std::optional<std::string> kind;
  std::optional<std::int64_t> from;   // sent at or after
  std::optional<std::int64_t> until;  // sent before

  // Whether the message passes the filter; a deleted message never does. The conversation is
  // the caller's to restrict.
  bool matches(const StoredMessage& message) const;
};
QV_RECORD(SearchFilter,
          def("conversation", &Self::conversation),
          def("author", &Self::author),
          def("kind", &Self::kind),
          def("from", &Self::from),
          def("until", &Self::until))

// Who may write to the account when the service does not say: everyone.
std::string_view default_message_policy();

}  // namespace quorvelle::core
