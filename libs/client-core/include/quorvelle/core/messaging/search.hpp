#pragma once
// Which stored messages a search filter lets through.
#include "quorvelle/core/messaging/store.hpp"
#include "quorvelle/core/records/arguments.hpp"

namespace quorvelle::core {

// Whether the message passes the filter: its kind ("link": the body holds "https://" or
// "http://"; "poll"; an attachment kind; any other text: nothing), its author, and its time
// (from inclusive, until exclusive). A deleted message never passes. Restricting the search to
// the filter's conversation is the caller's.
bool matches(const SearchFilter& filter, const StoredMessage& message);

}  // namespace quorvelle::core
