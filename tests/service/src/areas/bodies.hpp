#pragma once
// Reading request bodies the way the service does: a JSON object, texts, and byte fields in
// strict unpadded base64url. A body that does not read is answered with 400.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/json/value.hpp"
#include "quorvelle/testservice/router.hpp"

namespace quorvelle::testservice {

// The body as a JSON object; none for anything else.
std::optional<json::Value> read_object(const Request& request);
// The text member, when present and a string.
std::optional<std::string> text_field(const json::Value& body, std::string_view key);
// The byte member, when present, a string and valid base64url; with `size`, only that length.
std::optional<Bytes> bytes_field(const json::Value& body, std::string_view key, std::size_t size = 0);
// The texts of an array member; none when it is absent, not an array, or holds anything else.
std::optional<std::vector<std::string>> text_array(const json::Value& body, std::string_view key);
// An array member of UUID texts, each in its canonical form; none when any is not a UUID.
std::optional<std::vector<std::string>> uuid_array(const json::Value& body, std::string_view key);

Reply invalid_request();

// {"name", "platform"} of a sign-in's "device" member.
struct DeviceDescription {
  std::string name;
  std::string platform;
};
std::optional<DeviceDescription> device_field(const json::Value& body);

}  // namespace quorvelle::testservice
