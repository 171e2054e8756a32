#include "quorvelle/core/messaging/store.hpp"

#include <algorithm>

namespace quorvelle::core {

std::size_t unread_count(const Conversation& conversation) {
  const auto& messages = conversation.messages;
  auto begin = messages.begin();
  if (conversation.my_read_up_to) {
    auto mark = std::find_if(messages.begin(), messages.end(),
                             [&](const StoredMessage& m) { return m.id == *conversation.my_read_up_to; });
    if (mark != messages.end()) begin = std::next(mark);
  }
  return static_cast<std::size_t>(
      std::count_if(begin, messages.end(), [](const StoredMessage& m) { return !m.mine && !m.deleted; }));
}

std::string Store::serialize() const { return json::to_text(*this); }

std::expected<Store, json::Error> Store::deserialize(std::string_view text) { return json::from_text<Store>(text); }

}  // namespace quorvelle::core
