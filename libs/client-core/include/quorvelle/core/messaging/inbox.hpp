#pragma once
// The device's inbox at the service: one batch fetched, one batch acknowledged. What the items
// hold is opened with the MLS state; the service drops an item only once it is acknowledged.
#include <vector>

#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/api/api_client.hpp"
#include "quorvelle/core/messaging/conversations.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::core {

// GET /v1/inbox, authorised (one refresh and repeat on 401); an empty batch when the inbox is
// empty. An item that does not read is dropped and acknowledged with the others.
[[nodiscard]] Task<ClientResult<InboxBatch>> fetch_inbox_batch(ApiClient& api);

// POST /v1/inbox/ack with the ids, in the batch's order.
[[nodiscard]] Task<ClientResult<void>> acknowledge_inbox(ApiClient& api, const std::vector<Uuid>& ids);

}  // namespace quorvelle::core
