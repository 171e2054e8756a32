// What other clients and the service send into the messaging records: message plaintexts,
// system notices, inbox replies, conversation lists, upload descriptions, and the opened local
// store. Any input reads or fails with a text; whatever reads is written and reads back the same,
// and the content checks run on every envelope that reads.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "quorvelle/core/messaging/conversations.hpp"
#include "quorvelle/core/messaging/envelope.hpp"
#include "quorvelle/core/messaging/store.hpp"

namespace {

template <class T>
void round_trip(std::string_view text) {
  auto first = quorvelle::json::from_text<T>(text);
  if (!first) {
    if (first.error().message.empty()) std::abort();
    return;
  }
  auto written = quorvelle::json::to_text(*first);
  auto again = quorvelle::json::from_text<T>(written);
  if (!again || quorvelle::json::to_text(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvelle::core;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto e = Envelope::deserialize(text)) {
    (void)e->validate();
    auto again = Envelope::deserialize(e->serialize());
    if (!again || again->serialize() != e->serialize()) std::abort();
  }
  round_trip<SystemNotice>(text);
  round_trip<std::vector<ConversationInfo>>(text);
  round_trip<UploadMeta>(text);
  round_trip<Store>(text);
  if (auto batch = read_inbox_reply(text)) {
    if (batch->ack_ids.size() < batch->items.size()) std::abort();
  }
  return 0;
}
