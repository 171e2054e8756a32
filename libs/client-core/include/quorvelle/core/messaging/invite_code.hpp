#pragma once
// Community invitations are pasted in many shapes: a bare code, a link whose last path segment is
// the code, or a link carrying it as a query value. All of them reduce to the bare code.
#include <string>
#include <string_view>

namespace quorvelle::core {

// The text after the last "/" or "=" of the trimmed text (all of it when there is none), with only
// its ASCII letters and digits kept; possibly empty. Never fails.
std::string invite_code_from_text(std::string_view text);

}  // namespace quorvelle::core
