#pragma once
// The picture of a second factor's provisioning URI that an authenticator application scans: a
// QR code at error-correction level M with a quiet zone of 4 modules, drawn as an SVG of at
// least 220 × 220 pixels (dark "#000" on "#fff"), handed to the web interface as a data URL.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace quorvelle::app {

inline constexpr int kQrQuietZone = 4;
inline constexpr int kQrMinimumPixels = 220;

// The side of one module in pixels for a symbol `modules` wide: the smallest m with
// m × (modules + quiet zones) ≥ 220, and at least 1.
int qr_module_pixels(int modules);

struct QrTooLong {};

// The SVG text of the symbol of `text`'s UTF-8 bytes; QrTooLong when no version holds them at
// level M.
[[nodiscard]] std::expected<std::string, QrTooLong> qr_svg(std::string_view text);

// "data:image/svg+xml;base64," and the standard base64 (padded) of `qr_svg`.
[[nodiscard]] std::expected<std::string, QrTooLong> totp_qr_data_url(std::string_view provisioning_uri);

}  // namespace quorvelle::app
