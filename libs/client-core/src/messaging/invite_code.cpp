/*
 * Extracts an invite code from a bare code or a whole link: "x/join?code=AB-12" gives "AB12".
 */
#include "quorvelle/core/messaging/invite_code.hpp"

#include "quorvelle/base/text.hpp"

namespace quorvelle::core {

std::string invite_code_from_text(std::string_view text) {
  std::string_view trimmed = text::trim(text);
  if (auto cut = trimmed.find_last_of("/="); cut != std::string_view::npos) trimmed.remove_prefix(cut + 1);
  return text::keep_alnum(trimmed);
}

}  // namespace quorvelle::core
