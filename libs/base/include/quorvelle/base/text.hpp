#pragma once
// Unicode-aware text helpers. A "character" is a Unicode scalar value; malformed UTF-8 bytes
// count as U+FFFD each.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvelle::text {

// The filters that shape names from users, the environment and other accounts. None fails.

// The characters of `text` without control characters (U+0000-U+001F, U+007F-U+009F) and
// " * : < > ? |, stopping once `limit` characters have been kept.
std::string keep_file_name_chars_max(std::string_view text, std::size_t limit);
// The ASCII letters and digits of `text`, stopping once `limit` have been kept.
std::string keep_alnum_max(std::string_view text, std::size_t limit);
// The ASCII letters and digits of `text`.
std::string keep_alnum(std::string_view text);
// The first `limit` characters of `text`.
std::string truncate_chars(std::string_view text, std::size_t limit);

// Helpers shared by the callers of the filters.

// True for a character with the Unicode White_Space property.
bool is_white_space(char32_t c);
// Removes characters with the Unicode White_Space property at both ends.
std::string_view trim(std::string_view text);
// True when the text is empty after trimming.
bool is_blank(std::string_view text);
// Number of characters.
std::size_t char_count(std::string_view text);
// Full Unicode lower-casing (root locale).
std::string to_lower(std::string_view text);
// True when the text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

// Decodes one character starting at `pos` and advances `pos`; malformed input gives U+FFFD and
// advances by at least one byte.
char32_t next_char(std::string_view text, std::size_t& pos);

}  // namespace quorvelle::text
