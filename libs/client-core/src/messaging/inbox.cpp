/*
 * Fetches the waiting inbox items and acknowledges them by id, as two separate coroutines;
 * fetching alone acknowledges nothing.
 */
#include "quorvelle/core/messaging/inbox.hpp"

#include "quorvelle/core/messaging/requests.hpp"

namespace quorvelle::core {

Task<ClientResult<InboxBatch>> fetch_inbox_batch(ApiClient& api) {
  // Asked for as raw text so that read_inbox_reply can drop one malformed item and keep the
  // others.
  auto reply = required_reply(co_await api.authorized_request<RawJson>(HttpMethod::get, "/v1/inbox"));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto batch = read_inbox_reply(reply->text);
  // The parser's details are replaced by a general protocol error.
  if (!batch) co_return std::unexpected(ClientError::protocol());
  co_return std::move(*batch);
}

Task<ClientResult<void>> acknowledge_inbox(ApiClient& api, const std::vector<Uuid>& ids) {
  const InboxAck body{ids};
  auto acked = co_await api.authorized_request<IgnoredBody>(HttpMethod::post, "/v1/inbox/ack", body);
  if (!acked) co_return std::unexpected(std::move(acked.error()));
  co_return ClientResult<void>();
}

}  // namespace quorvelle::core
