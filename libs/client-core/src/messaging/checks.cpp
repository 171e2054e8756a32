/*
 * Decides whether a message envelope is acceptable before its content is used. Envelope::validate
 * visits the content with ContentRules, which picks the rule for the content's type and leans on
 * small helpers for texts, blobs, names and ids. Limits on texts count characters, while those on
 * ids and MIME types count bytes. The result is a plain yes or no: whichever rule fails, the
 * caller gets the same error.
 */
#include "quorvelle/core/messaging/checks.hpp"

#include "quorvelle/base/text.hpp"
#include "quorvelle/base/texts.hpp"

namespace quorvelle::core {

namespace {

bool text_ok(std::string_view s, std::size_t max_chars) {
  return !text::is_blank(s) && text::char_count(s) <= max_chars;
}

bool blob_ok(const BlobRef& b) { return b.key.size() == limits::key_bytes && b.digest.size() == limits::key_bytes; }

bool optional_blob_ok(const std::optional<BlobRef>& b) { return !b || blob_ok(*b); }

// The C0 controls, then DEL and the C1 controls from 0x7f to 0x9f.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

bool file_name_ok(std::string_view name) {
  std::size_t count = 0, pos = 0;
  while (pos < name.size()) {
    // next_char moves pos past the character it returns, which is what ends the loop.
    if (is_control(text::next_char(name, pos))) return false;
    ++count;
  }
  return count >= 1 && count <= limits::file_name_chars;
}

bool mime_ok(std::string_view mime) {
  if (mime.empty() || mime.size() > limits::mime_bytes) return false;
  // unsigned char matters: as a signed char, a byte such as 0xc3 would be negative and pass the
  // test below.
  for (unsigned char c : mime)
    if (c >= 0x80) return false;
  return true;
}

// Thumbnail and waveform are optional and have only an upper limit, so empty ones pass.
bool attachment_ok(const Attachment& a) {
  return blob_ok(a.blob) && file_name_ok(a.name) && mime_ok(a.mime) &&
         (!a.thumbnail || a.thumbnail->size() <= limits::thumbnail_bytes) &&
         (!a.waveform || a.waveform->size() <= limits::waveform_values);
}

bool sticker_id_ok(std::string_view id) {
  if (id.empty() || id.size() > limits::sticker_id_bytes) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

bool participant_ok(std::string_view p) {
  if (p.empty() || p.size() > limits::participant_bytes) return false;
  for (char c : p)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Overload resolution prefers the exact type over the template at the end. A content type added
// without a rule of its own therefore compiles and is always accepted.
struct ContentRules {
  bool operator()(const content::Text& c) const { return text_ok(c.body, limits::body_chars); }
  bool operator()(const content::Edit& c) const { return text_ok(c.body, limits::body_chars); }
  bool operator()(const content::Reaction& c) const {
    return !c.emoji.empty() && text::char_count(c.emoji) <= limits::emoji_chars;
  }
  bool operator()(const content::Attachment& c) const {
    // Unlike a text body, a caption may be empty or blank; only its length is limited.
    return attachment_ok(c.attachment) && (!c.caption || text::char_count(*c.caption) <= limits::body_chars);
  }
  bool operator()(const content::GroupInfo& c) const {
    return text_ok(c.name, limits::group_name_chars) &&
           (!c.description || text::char_count(*c.description) <= limits::group_description_chars) &&
           optional_blob_ok(c.avatar);
  }
  bool operator()(const content::Sticker& c) const {
    return sticker_id_ok(c.sticker) && !c.fallback.empty() && !sticker_fallback_too_long(c.fallback);
  }
  bool operator()(const content::Poll& c) const {
    // The option count is checked before the option texts, so an overlong list is refused without
    // reading them.
    return text_ok(c.question, limits::poll_text_chars) && c.options.size() >= limits::poll_min_options &&
           c.options.size() <= limits::poll_max_options && !any_poll_option_invalid(c.options);
  }
  bool operator()(const content::Vote& c) const {
    // An empty list of choices passes. Whether an index exists in the poll cannot be seen here,
    // only that it is within the general limit.
    if (c.choices.size() > limits::vote_max_choices) return false;
    for (auto choice : c.choices)
      if (choice > limits::vote_max_index) return false;
    return true;
  }
  bool operator()(const content::Call& c) const {
    // Ring must carry a key of the right size and Join a well-formed participant; other actions
    // pass unchecked.
    if (const auto* ring = std::get_if<call_action::Ring>(&c.action)) return ring->key.size() == limits::key_bytes;
    if (const auto* join = std::get_if<call_action::Join>(&c.action)) return participant_ok(join->participant);
    return true;
  }
  bool operator()(const content::Profile& c) const { return optional_blob_ok(c.avatar) && optional_blob_ok(c.banner); }
  // delete, read, typing, pin, disappearing: nothing of their own to check.
  template <class Other>
  bool operator()(const Other&) const {
    return true;
  }
};

}  // namespace

// False for an empty list: the number of options is the poll rule's concern.
bool any_poll_option_invalid(const std::vector<std::string>& options) {
  for (const auto& option : options)
    if (!text_ok(option, limits::poll_text_chars)) return true;
  return false;
}

bool sticker_fallback_too_long(std::string_view fallback) { return text::char_count(fallback) > limits::emoji_chars; }

std::expected<void, ClientError> Envelope::validate() const {
  if (!std::visit(ContentRules{}, content) || v != kEnvelopeVersion)
    return std::unexpected(ClientError::invalid_input(std::string(texts::message_invalid)));
  return {};
}

}  // namespace quorvelle::core
