#include "quorvelle/core/messaging/store.hpp"

#include <algorithm>
#include <atomic>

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

// A store's text grows a little between saves: the writer starts with the size of the previous
// one, so that tens of megabytes are not copied over and over while the text grows.
std::string Store::serialize() const {
  static std::atomic<std::size_t> previous_size{0};
  json::Writer w(previous_size.load(std::memory_order_relaxed) + previous_size.load(std::memory_order_relaxed) / 64);
  json::write(w, *this);
  std::string text = w.take();
  previous_size.store(text.size(), std::memory_order_relaxed);
  return text;
}

std::expected<Store, json::Error> Store::deserialize(std::string_view text) { return json::from_text<Store>(text); }

}  // namespace quorvelle::core
