/*
 * Turns a request body into checked values for the route handlers: read_object parses it, then the
 * member readers take typed fields from that object. A failed read is an empty optional, so a
 * missing member and one of the wrong type look the same to the caller. bytes_field and uuid_array
 * build on the text readers and add their own check.
 */
#include "areas/bodies.hpp"

#include "quorvelle/base/uuid.hpp"

namespace quorvelle::testservice {

std::optional<json::Value> read_object(const Request& request) {
  auto v = json::parse(request.body());
  if (!v || !v->is_object()) return std::nullopt;
  return std::move(*v);
}

std::optional<std::string> text_field(const json::Value& body, std::string_view key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<Bytes> bytes_field(const json::Value& body, std::string_view key, std::size_t size) {
  auto text = text_field(body, key);
  if (!text) return std::nullopt;
  auto bytes = base64url_decode(*text);
  // A size of 0 accepts any decoded length, even none; with 32, a text that decodes to 31 bytes is
  // refused.
  if (!bytes || (size != 0 && bytes->size() != size)) return std::nullopt;
  return bytes;
}

std::optional<std::vector<std::string>> text_array(const json::Value& body, std::string_view key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *it) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<std::vector<std::string>> uuid_array(const json::Value& body, std::string_view key) {
  auto texts = text_array(body, key);
  if (!texts) return std::nullopt;
  for (auto& text : *texts) {
    auto uuid = Uuid::parse(text);
    if (!uuid) return std::nullopt;
    // Rewritten in place to the canonical form, so that handlers can match these ids against
    // stored ones by plain string equality.
    text = uuid->to_string();
  }
  return texts;
}

Reply invalid_request() { return Reply::error(400, "invalid_request", "Requête invalide."); }

std::optional<DeviceDescription> device_field(const json::Value& body) {
  auto it = body.find("device");
  if (it == body.end() || !it->is_object()) return std::nullopt;
  auto name = text_field(*it, "name");
  auto platform = text_field(*it, "platform");
  if (!name || !platform) return std::nullopt;
  return DeviceDescription{std::move(*name), std::move(*platform)};
}

}  // namespace quorvelle::testservice
