/*
 * Turns a provisioning URI into a picture that needs no further request: text to QR symbol, symbol
 * to SVG, SVG to a base64 data URL. Each step calls the one before it, and a text too long for any
 * symbol comes out of encode as QrTooLong and passes unchanged through qr_svg and
 * totp_qr_data_url. Nothing is kept between calls.
 */
#include "account/totp_qr.hpp"

#include <cstdint>
#include <vector>

#include <qrcodegen.hpp>

#include "quorvelle/base/bytes.hpp"

namespace quorvelle::app {

namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

[[nodiscard]] std::expected<QrCode, QrTooLong> encode(std::string_view text) {
  try {
    // The text encoder reads up to a NUL; a text that holds one goes in as bytes.
    std::vector<QrSegment> segments;
    if (text.find('\0') == std::string_view::npos) {
      // The copy gives makeSegments the closing NUL that a string_view does not promise.
      segments = QrSegment::makeSegments(std::string(text).c_str());
    } else {
      segments.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end())));
    }
    // Level M exactly: raising it when the version would allow is left off.
    return QrCode::encodeSegments(segments, QrCode::Ecc::MEDIUM, QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1, false);
  } catch (const qrcodegen::data_too_long&) {
    // Only this exception becomes a result; others pass through to the caller.
    return std::unexpected(QrTooLong{});
  }
}

}  // namespace

int qr_module_pixels(int modules) {
  const int span = modules + 2 * kQrQuietZone;
  if (span <= 0) return 1;
  // Division rounded up: 21 modules give a span of 29 and (220 + 28) / 29 = 8, so a side of 232
  // pixels; 7 would give only 203.
  int m = (kQrMinimumPixels + span - 1) / span;
  return m < 1 ? 1 : m;
}

[[nodiscard]] std::expected<std::string, QrTooLong> qr_svg(std::string_view text) {
  auto qr = encode(text);
  if (!qr) return std::unexpected(qr.error());
  const int n = qr->getSize();
  const int m = qr_module_pixels(n);
  const std::string side = std::to_string((n + 2 * kQrQuietZone) * m);
  const std::string step = std::to_string(m);

  std::string svg;
  svg.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 6 + 256);
  svg += R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" + side + R"(" height=")" + side +
         R"(" viewBox="0 0 )" + side + " " + side + R"(" shape-rendering="crispEdges">)";
  svg += R"(<rect width=")" + side + R"(" height=")" + side + R"(" fill="#fff"/>)";
  svg += R"(<path fill="#000" d=")";
  // One rectangle per horizontal run of dark modules.
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n;) {
      if (!qr->getModule(x, y)) {
        ++x;
        continue;
      }
      int run = 1;
      while (x + run < n && qr->getModule(x + run, y)) ++run;
      // With m = 8, a run of 7 from the top left corner is written M32 32h56v8h-56z: the quiet
      // zone shifts it by 4 modules.
      const std::string width = std::to_string(run * m);
      svg += "M" + std::to_string((x + kQrQuietZone) * m) + " " + std::to_string((y + kQrQuietZone) * m) + "h" +
             width + "v" + step + "h-" + width + "z";
      x += run;
    }
  }
  svg += R"("/></svg>)";
  return svg;
}

[[nodiscard]] std::expected<std::string, QrTooLong> totp_qr_data_url(std::string_view provisioning_uri) {
  auto svg = qr_svg(provisioning_uri);
  if (!svg) return std::unexpected(svg.error());
  return "data:image/svg+xml;base64," + base64_encode(as_bytes(*svg));
}

}  // namespace quorvelle::app
