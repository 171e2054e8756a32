/*
 * Cleans, cuts, trims, checks and lower-cases UTF-8 text, counting in code points rather than
 * bytes. The scanning loops move a byte position through next_char, which reports malformed input
 * as U+FFFD. A genuine U+FFFD in the text decodes to the same value, so code that must tell them
 * apart compares the source bytes with EF BF BD. White space and case rules come from ICU.
 */
#include "quorvelle/base/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <memory>

namespace quorvelle::text {

// Needs pos below text.size(), because U8_NEXT reads a byte before it looks at the length. It
// moves pos forward even on malformed input, which is what makes the callers' loops end.
char32_t next_char(std::string_view text, std::size_t& pos) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto i = static_cast<std::int32_t>(pos);
  auto length = static_cast<std::int32_t>(text.size());
  UChar32 c;
  U8_NEXT(s, i, length, c);
  pos = static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// Picks the length by range, then spreads the bits six at a time over the trailing bytes. U+20AC
// takes the three-byte branch: 0xE0 | 2, 0x80 | 2, 0x80 | 0x2C, which is E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {

bool is_refused_file_name_char(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'"': case U'*': case U':': case U'<': case U'>': case U'?': case U'|': return true;
    default: return false;
  }
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// Refused characters are skipped without counting towards limit, so "a:b" with a limit of 2 gives
// "ab". A malformed sequence is replaced by U+FFFD and counts as one.
std::string keep_file_name_chars_max(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t kept = 0, pos = 0;
  while (kept < limit && pos < text.size()) {
    std::size_t start = pos;
    char32_t c = next_char(text, pos);
    if (is_refused_file_name_char(c)) continue;
    if (c == U'\uFFFD' && text.substr(start, pos - start) != "\xEF\xBF\xBD") {
      append_utf8(out, c);
    } else {
      out.append(text.substr(start, pos - start));
    }
    ++kept;
  }
  return out;
}

// The output is pure ASCII, so its byte size is also its character count. Bytes of longer
// characters fail the test and drop out.
std::string keep_alnum_max(std::string_view text, std::size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() >= limit) break;
    if (is_ascii_alnum(c)) out.push_back(c);
  }
  return out;
}

std::string keep_alnum(std::string_view text) { return keep_alnum_max(text, text.size()); }

std::string truncate_chars(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(limit, (text.size() + 3) / 4));
  std::size_t count = 0, pos = 0;
  while (count < limit && pos < text.size()) {
    std::size_t start = pos;
    char32_t c = next_char(text, pos);
    if (c == U'\uFFFD' && text.substr(start, pos - start) != "\xEF\xBF\xBD") {
      append_utf8(out, c);
    } else {
      out.append(text.substr(start, pos - start));
    }
    ++count;
  }
  return out;
}

// The result is a view into the caller's bytes and is valid only as long as they are.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_char(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the previous character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t p = start;
    char32_t c = next_char(text, p);
    // The character must end exactly at end. With a space followed by a stray 0x80, start lands on
    // the space but p stops one byte short, so the stray byte stays and trimming ends.
    if (p != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::size_t char_count(std::string_view text) {
  std::size_t count = 0, pos = 0;
  while (pos < text.size()) {
    next_char(text, pos);
    ++count;
  }
  return count;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    if (next_char(text, pos) == U'\uFFFD' && text.substr(start, pos - start) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

// Any ICU failure gives the text back unchanged, so callers get no sign that it was not lowered.
std::string to_lower(std::string_view text) {
  // One case map per thread: opening one costs more than lowering a short text with it.
  thread_local const std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map = [] {
    UErrorCode opened = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &opened);
    if (U_FAILURE(opened)) m = nullptr;
    return std::unique_ptr<UCaseMap, decltype(&ucasemap_close)>(m, &ucasemap_close);
  }();
  if (!map) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  // Lower-casing can lengthen the UTF-8 form. If the spare 16 bytes are too few, ICU reports the
  // length it needs and the second attempt uses that size.
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                     static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

}  // namespace quorvelle::text
