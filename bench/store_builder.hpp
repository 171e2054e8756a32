#pragma once
// The message store of the local-store benchmarks, shared by the programs that measure what runs
// over a loaded store (loading and saving it, searching it).
#include <string>

#include "quorvelle/base/random.hpp"
#include "quorvelle/core/messaging/store.hpp"

namespace quorvelle::bench {

inline constexpr int kConversations = 100;
inline constexpr int kPerConversation = 1000;
// The account whose store it is; every other message comes from one peer per conversation.
inline const std::string kAccount(32, 'b');

// 100 conversations of 1,000 messages: texts of some 60 to 160 characters, every tenth a reply,
// some reactions, and the author alternating between the account and its peer.
inline const core::Store& big_store() {
  static const core::Store store = [] {
    SeededRandom random(7);
    core::Store s;
    for (int c = 0; c < kConversations; ++c) {
      core::Conversation conv;
      const std::string peer(32, static_cast<char>('c' + c % 20));
      for (int i = 0; i < kPerConversation; ++i) {
        core::StoredMessage m;
        m.id = Uuid::v4(random);
        m.mine = i % 2 == 0;
        m.author = m.mine ? kAccount : peer;
        m.body = "Message " + std::to_string(i) + " de la conversation " + std::to_string(c) +
                 " : on se retrouve demain à la gare, vers dix heures ?" + std::string(static_cast<std::size_t>(i % 100), 'x');
        m.sent_at = 1'700'000'000 + c * 100'000 + i * 60;
        if (i % 10 == 9) m.reply_to = conv.messages.back().id;
        if (i % 7 == 0) m.reactions["👍"] = {peer};
        conv.messages.push_back(std::move(m));
      }
      conv.my_read_up_to = conv.messages.back().id;
      s.conversations[Uuid::v4(random)] = std::move(conv);
    }
    return s;
  }();
  return store;
}

}  // namespace quorvelle::bench
