// The upload commands' header and body checks, through the bridge as the page calls them.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "lib/uploads.hpp"

namespace quorvelle::app {
namespace {

namespace asio = boost::asio;

Core& placeholder_core() {
  alignas(64) static std::byte storage[64];
  return *reinterpret_cast<Core*>(storage);
}

// Turns a check into a command handler: its error becomes the reply, and a pass answers the JSON
// text "ok", so the table can tell the two apart from the reply alone.
template <class Check>
AsyncHandler checking(Check check) {
  return [check](Call& call) -> asio::awaitable<Outcome> {
    auto r = check(call);
    if (!r) co_return std::move(r.error());
    co_return JsonReply{"\"ok\""};
  };
}

class Uploads : public ::testing::Test {
 protected:
  // Declared before bridge, which is built from its executor; members are initialised in this
  // order.
  asio::io_context io;
  Bridge bridge{io.get_executor()};

  void SetUp() override {
    bridge.manage(placeholder_core());
    bridge.route("set_group_image", checking(check_group_image_upload));
    bridge.route("send_attachment", checking(check_attachment_upload));
    bridge.route("set_profile_image", checking(check_profile_image_upload));
    bridge.route("community_set_icon", checking(check_community_icon_upload));
  }

  // The reply's JSON: "ok" or the error record.
  std::string call(std::string command, std::variant<json::Value, Bytes> payload, Headers headers) {
    std::string out;
    bridge.invoke(InvokeRequest{std::move(command), std::move(payload), std::move(headers)},
                  [&](Reply r) { out = r.json; });
    // run() leaves the context stopped once it is out of work. Without restart() the next row's
    // run() would return at once and out would stay empty.
    io.restart();
    io.run();
    return out;
  }
};

std::string refused(std::string_view text) { return CommandError::invalid_input(text).serialize(); }

TEST_F(Uploads, ChecksInOrder) {
  const std::string conv = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // The x-meta header carries a JSON record in base64url. The rows below damage it in three ways:
  // a control byte counts as a missing header, while a stray "=" and a record without its fields
  // count as an invalid description.
  const std::string meta =
      base64url_encode(as_bytes(R"({"conversation":")" + conv + R"(","kind":"image","name":"photo.png","mime":"image/png"})"));
  // max sits exactly on the limit and over is one byte past it, which pins the limit as inclusive.
  const Bytes max(kMaxImageBytes, 7), over(kMaxImageBytes + 1, 7), small{1, 2, 3};
  json::Value no_body = json::Value::object();
  struct Case {
    const char* command;
    std::variant<json::Value, Bytes> payload;
    Headers headers;
    std::string reply;
  };
  // A request with two faults shows which check comes first: set_group_image without body or
  // header complains about the group, send_attachment with an empty body and no header about the
  // file. The commands also differ on size: an empty body is refused for an attachment but
  // accepted for a profile image or a community icon, and the community check lets even the
  // oversized body through. Header names match in either case, as "X-Conv" shows, but the value
  // "Avatar" is not "avatar".
  const Case cases[] = {
      {"set_group_image", small, {{"x-conv", conv}}, "\"ok\""},
      {"set_group_image", max, {{"X-Conv", conv}}, "\"ok\""},
      {"set_group_image", over, {{"x-conv", conv}}, refused("Image trop volumineuse.")},
      {"set_group_image", no_body, {{"x-conv", conv}}, refused("Image manquante.")},
      {"set_group_image", small, {{"x-conv", "pas-un-uuid"}}, refused("Groupe inconnu.")},
      {"set_group_image", no_body, {}, refused("Groupe inconnu.")},
      {"send_attachment", small, {{"x-meta", meta}}, "\"ok\""},
      {"send_attachment", Bytes{}, {}, refused("Fichier vide.")},
      {"send_attachment", no_body, {{"x-meta", meta}}, refused("Fichier manquant.")},
      {"send_attachment", small, {}, refused("Requête incomplète.")},
      {"send_attachment", small, {{"x-meta", meta + "\x01"}}, refused("Requête incomplète.")},
      {"send_attachment", small, {{"x-meta", meta + "="}}, refused("Description du fichier invalide.")},
      {"send_attachment", small, {{"x-meta", base64url_encode(as_bytes("{}"))}}, refused("Description du fichier invalide.")},
      {"set_profile_image", small, {{"x-which", "avatar"}}, "\"ok\""},
      {"set_profile_image", Bytes{}, {{"x-which", "banner"}}, "\"ok\""},
      {"set_profile_image", max, {{"x-which", "banner"}}, "\"ok\""},
      {"set_profile_image", over, {{"x-which", "banner"}}, refused("Image trop volumineuse.")},
      {"set_profile_image", small, {{"x-which", "Avatar"}}, refused("Image de profil inconnue.")},
      {"set_profile_image", small, {}, refused("Requête incomplète.")},
      {"set_profile_image", no_body, {{"x-which", "avatar"}}, refused("Fichier manquant.")},
      {"community_set_icon", Bytes{}, {{"x-community", conv}}, "\"ok\""},
      {"community_set_icon", over, {{"x-community", conv}}, "\"ok\""},
      {"community_set_icon", no_body, {{"x-community", conv}}, refused("Image manquante.")},
      {"community_set_icon", small, {{"x-community", "x"}}, refused("Communauté inconnue.")},
  };
  for (const auto& c : cases) {
    // A row may have no header, and begin() of an empty container must not be dereferenced.
    EXPECT_EQ(call(c.command, c.payload, c.headers), c.reply)
        << c.command << " " << (c.headers.empty() ? "" : c.headers.begin()->second);
  }
}

}  // namespace
}  // namespace quorvelle::app
