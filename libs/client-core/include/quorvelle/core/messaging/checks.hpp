#pragma once
// The limits of the content checks (`Envelope::validate`) and two checks that the commands that
// build polls and stickers apply themselves.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelle/core/messaging/envelope.hpp"

namespace quorvelle::core {

// Limits of the checks; "at most" limits accept the number itself.
namespace limits {
inline constexpr std::size_t body_chars = 4000;       // text, edit, caption
inline constexpr std::size_t emoji_chars = 16;        // reaction, sticker fallback
inline constexpr std::size_t file_name_chars = 255;
inline constexpr std::size_t mime_bytes = 127;
inline constexpr std::size_t thumbnail_bytes = 24576;
inline constexpr std::size_t waveform_values = 128;
inline constexpr std::size_t group_name_chars = 64;
inline constexpr std::size_t group_description_chars = 500;
inline constexpr std::size_t sticker_id_bytes = 40;
inline constexpr std::size_t poll_text_chars = 200;  // question and each option
inline constexpr std::size_t poll_min_options = 2;
inline constexpr std::size_t poll_max_options = 10;
inline constexpr std::size_t vote_max_choices = 10;
inline constexpr std::size_t vote_max_index = 9;
inline constexpr std::size_t participant_bytes = 32;
inline constexpr std::size_t key_bytes = 32;  // blob keys, blob digests, call keys
}  // namespace limits

// True when some option is blank or longer than the limit; stops at the first such option.
bool any_poll_option_invalid(const std::vector<std::string>& options);
// True when the fallback has more characters than the limit.
bool sticker_fallback_too_long(std::string_view fallback);

}  // namespace quorvelle::core
