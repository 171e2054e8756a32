#pragma once
// Reading a QR code the way a phone would: the SVG is rasterised with rsvg-convert and the
// picture scanned with zbarimg (both from Debian, installed by scripts/install-deps).
#include <expected>
#include <string>
#include <string_view>

namespace quorvelle::testsupport {

// The text that the symbol in the SVG decodes to, or what went wrong (a missing tool, no
// symbol found).
[[nodiscard]] std::expected<std::string, std::string> decode_qr_svg(std::string_view svg);

}  // namespace quorvelle::testsupport
