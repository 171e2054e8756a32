/*
 * Tests a stored message against a search filter; conditions left unset do not restrict it.
 */
#include "quorvelle/core/messaging/search.hpp"

namespace quorvelle::core {

namespace {

bool kind_matches(std::string_view kind, const StoredMessage& m) {
  if (kind == "link") return m.body.find("https://") != std::string::npos || m.body.find("http://") != std::string::npos;
  if (kind == "poll") return m.poll.has_value();
  for (auto k : {AttachmentKind::file, AttachmentKind::image, AttachmentKind::video, AttachmentKind::voice})
    if (kind == json::name_of(k)) return m.attachment && m.attachment->kind == k;
  // An unknown kind matches nothing rather than everything.
  return false;
}

}  // namespace

bool matches(const SearchFilter& filter, const StoredMessage& message) {
  if (filter.kind && !kind_matches(*filter.kind, message)) return false;
  if (message.deleted) return false;
  if (filter.author && *filter.author != message.author) return false;
  if (filter.from && message.sent_at < *filter.from) return false;
  // The range includes from but not until: with 100 and 200, a message sent at 100 matches and one
  // at 200 does not.
  if (filter.until && message.sent_at >= *filter.until) return false;
  return true;
}

}  // namespace quorvelle::core
