#include "platform/web_link.hpp"

#include <unicode/uidna.h>

#include <cstdint>
#include <memory>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/base/url_host.hpp"

namespace quorvelle::app::platform {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Control characters anywhere, white space at either end, or bytes that are not UTF-8.
bool has_hidden_characters(std::string_view text) {
  if (!text::is_valid_utf8(text)) return true;
  if (text::trim(text).size() != text.size()) return true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = text::next_char(text, pos);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  }
  return false;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_digit_value(s[i + 1]), lo = hex_digit_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// UTS #46 ToASCII as URL parsers run it: non-transitional, bidi and joiner rules checked, hyphen
// placement and DNS lengths not checked, STD3 rules off.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  struct Closer {
    void operator()(UIDNA* p) const { uidna_close(p); }
  };
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, Closer> idna(uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status));
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    out.assign(static_cast<std::size_t>(n), '\0');
    n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  constexpr uint32_t not_checked = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                   UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                   UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~not_checked) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool is_forbidden_domain_code_point(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// The host parser for special schemes; bracketed (IPv6) hosts are left to the caller.
std::optional<std::string> parse_domain_host(std::string_view input) {
  std::string ascii;
  if (auto a = domain_to_ascii(percent_decode(input))) ascii = std::move(*a);
  else return std::nullopt;
  if (ascii.empty()) return std::nullopt;
  for (char c : ascii)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  auto host = read_url_host(ascii);
  if (!host) return std::nullopt;
  return std::move(host->text);
}

}  // namespace

std::optional<std::string> openable_link_host(std::string_view text) {
  if (text.empty() || has_hidden_characters(text)) return std::nullopt;

  // Scheme: a letter, then letters, digits, "+", "-", "."; up to the first ":".
  if (!is_ascii_alpha(text[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < text.size() && text[colon] != ':') {
    char c = text[colon];
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    ++colon;
  }
  if (colon == text.size()) return std::nullopt;
  std::string scheme;
  for (char c : text.substr(0, colon)) scheme.push_back(ascii_lower(c));
  if (scheme != "http" && scheme != "https") return std::nullopt;

  // For these schemes any run of "/" and "\" before the authority is skipped, however long.
  std::string_view rest = text.substr(colon + 1);
  std::size_t start = 0;
  while (start < rest.size() && (rest[start] == '/' || rest[start] == '\\')) ++start;
  rest.remove_prefix(start);
  std::size_t end = rest.find_first_of("/?#\\");
  std::string_view authority = rest.substr(0, end);

  // Credentials end at the last "@"; the user name is what comes before the first ":" in them.
  std::string_view host_port = authority;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view credentials = authority.substr(0, at);
    if (credentials.find(':') != 0 && !credentials.empty()) return std::nullopt;  // a user name
    host_port = authority.substr(at + 1);
    if (host_port.empty()) return std::nullopt;
  }

  // The port starts at the first ":" outside brackets.
  std::string_view host = host_port;
  std::string_view port;
  bool in_brackets = false;
  for (std::size_t i = 0; i < host_port.size(); ++i) {
    char c = host_port[i];
    if (c == '[') in_brackets = true;
    else if (c == ']') in_brackets = false;
    else if (c == ':' && !in_brackets) {
      host = host_port.substr(0, i);
      port = host_port.substr(i + 1);
      break;
    }
  }
  if (host.empty()) return std::nullopt;
  std::uint32_t port_value = 0;
  for (char c : port) {
    if (!is_ascii_digit(c)) return std::nullopt;
    port_value = port_value * 10 + static_cast<std::uint32_t>(c - '0');
    if (port_value > 65535) return std::nullopt;
  }

  // An IPv6 address, valid or not, has no dot once serialised: refused either way.
  if (host.front() == '[') return std::nullopt;
  auto parsed = parse_domain_host(host);
  if (!parsed || parsed->find('.') == std::string::npos) return std::nullopt;
  return parsed;
}

}  // namespace quorvelle::app::platform
