#include "quorvelle/core/messaging/search.hpp"

namespace quorvelle::core {

namespace {

bool kind_matches(std::string_view kind, const StoredMessage& m) {
  if (kind == "link") return m.body.find("https://") != std::string::npos || m.body.find("http://") != std::string::npos;
  if (kind == "poll") return m.poll.has_value();
  for (auto k : {AttachmentKind::file, AttachmentKind::image, AttachmentKind::video, AttachmentKind::voice})
    if (kind == json::name_of(k)) return m.attachment && m.attachment->kind == k;
  return false;
}

}  // namespace

bool SearchFilter::matches(const StoredMessage& message) const {
  if (kind && !kind_matches(*kind, message)) return false;
  if (message.deleted) return false;
  if (author && *author != message.author) return false;
  if (from && message.sent_at < *from) return false;
  if (until && message.sent_at >= *until) return false;
  return true;
}

std::string_view default_message_policy() { return "everyone"; }

}  // namespace quorvelle::core
