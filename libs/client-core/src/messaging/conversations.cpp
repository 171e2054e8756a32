#include "quorvelle/core/messaging/conversations.hpp"

namespace quorvelle::core {

std::optional<GroupRole> member_role(const std::vector<GroupMember>& members, std::string_view account_id) {
  for (const auto& m : members)
    if (m.profile.account_id == account_id) return m.role;
  return std::nullopt;
}

[[nodiscard]] std::expected<InboxBatch, json::Error> read_inbox_reply(std::string_view body) {
  // The usual reply, every item well formed, in one pass of the fast reader.
  if (auto items = json::from_text_fast<std::vector<InboxItem>>(body)) {
    InboxBatch batch;
    batch.ack_ids.reserve(items->size());
    for (const auto& item : *items) batch.ack_ids.push_back(item.id);
    batch.items = std::move(*items);
    return batch;
  }
  // Otherwise item by item: a field given twice inside one item fails that item alone.
  auto parsed = json::parse_noting_repeats(body);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const json::RepeatScope scope(*parsed);
  const json::Value& items = parsed->value;
  if (!items.is_array()) return std::unexpected(json::Error{"invalid type: " + json::errors::describe(items) + ", expected a sequence"});
  InboxBatch batch;
  batch.items.reserve(items.size());
  for (const auto& element : items) {
    auto item = json::from_value<InboxItem>(element);
    if (item) {
      batch.ack_ids.push_back(item->id);
      batch.items.push_back(std::move(*item));
      continue;
    }
    ++batch.dropped;
    // The id alone, read the way the whole item reads it (object or array form).
    const json::Value* id = nullptr;
    if (element.is_object()) {
      auto it = element.find("id");
      if (it != element.end()) id = &*it;
    } else if (element.is_array() && !element.empty()) {
      id = &element[0];
    }
    if (!id) continue;
    if (auto uuid = json::from_value<Uuid>(*id)) batch.ack_ids.push_back(*uuid);
  }
  return batch;
}

}  // namespace quorvelle::core
