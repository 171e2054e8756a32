#include <gtest/gtest.h>

#include "quorvelle/core/messaging/search.hpp"
#include "quorvelle/core/messaging/views.hpp"

namespace quorvelle::core {
namespace {

const Uuid kId = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
const Uuid kConv = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");

Attachment image() {
  Attachment a{AttachmentKind::image, BlobRef{kConv, Bytes(32, 9), Bytes(32, 8), 2048}, "photo.png", "image/png"};
  a.width = 640;
  a.waveform = Bytes{0, 128, 255};
  a.thumbnail = Bytes{0xfb, 0xff};
  return a;
}

TEST(MessageView, KeepsEveryKeyAndHidesTheBlob) {
  StoredMessage m;
  m.id = kId;
  m.author = "alice";
  m.body = "b";
  m.sent_at = 5;
  EXPECT_EQ(json::to_text(MessageView::from_stored(m)),
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","author":"alice","mine":false,"body":"b","reply_to":null,)"
            R"("forwarded":false,"sent_at":5,"edited":false,"deleted":false,"reactions":{},"expires_at":null,)"
            R"("attachment":null,"sticker":null,"poll":null,"starred":false})");

  m.attachment = image();
  m.poll = Poll{{"a", "b"}, true, {{"z", {1}}, {"b", {0, 1}}}};
  m.reactions = {{"👍", {"x", "y"}}, {"+", {"z"}}};
  auto text = json::to_text(MessageView::from_stored(m));
  EXPECT_NE(text.find(R"("attachment":{"kind":"image","name":"photo.png","mime":"image/png","size":2048,"width":640,)"
                      R"("height":null,"duration_ms":null,"waveform":[0,128,255],"thumbnail":"+/8="})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("poll":{"options":["a","b"],"multiple":true,"votes":{"b":[0,1],"z":[1]}})"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("reactions":{"+":["z"],"👍":["x","y"]})"), std::string::npos) << text;
  EXPECT_EQ(text.find(base64url_encode(Bytes(32, 9))), std::string::npos);  // no key
  EXPECT_EQ(text.find(kConv.to_string()), std::string::npos);               // no blob id
}

TEST(ConversationPage, UnknownConversationStillCarriesTheDraft) {
  EXPECT_EQ(json::to_text(ConversationPage::from_conversation(nullptr, std::string(100, 'd'))),
            R"({"messages":[],"pinned":[],"disappearing":null,"peer_read_up_to":null,"read_by":{},"draft":")" +
                std::string(100, 'd') + "\"}");
  Conversation c;
  c.disappearing = 0;
  c.read_by["bob"] = kId;
  StoredMessage gone;
  gone.id = kId;
  gone.deleted = true;
  c.messages.push_back(gone);
  auto page = ConversationPage::from_conversation(&c, std::nullopt);
  ASSERT_EQ(page.messages.size(), 1u);
  EXPECT_TRUE(page.messages[0].deleted);
  auto text = json::to_text(page);
  EXPECT_NE(text.find(R"("disappearing":0,"peer_read_up_to":null,"read_by":{"bob":"67e55044-10b1-426f-9247-bb680e5fe0c8"},"draft":null})"),
            std::string::npos)
      << text;
}

TEST(ArrivedMessage, OnlyNewMessagesFromOthersCutTo200Characters) {
  const std::string long_text(250, 'x');
  struct Case {
    Content content;
    bool mine;
    std::optional<std::string> body;
    std::optional<AttachmentKind> kind;
  };
  content::Attachment no_caption{kId, image(), std::nullopt, std::nullopt, false, std::nullopt};
  content::Attachment captioned = no_caption;
  captioned.caption = "";
  const Case cases[] = {
      {content::Text{kId, long_text}, false, std::string(200, 'x'), std::nullopt},
      {content::Text{kId, "mine"}, true, std::nullopt, std::nullopt},
      {no_caption, false, "photo.png", AttachmentKind::image},
      {captioned, false, "", AttachmentKind::image},
      {content::Sticker{kId, "chat", "🐱"}, false, "🐱", std::nullopt},
      {content::Poll{kId, "Q ?", {"a", "b"}}, false, "Q ?", std::nullopt},
      {content::Edit{kId, "e"}, false, std::nullopt, std::nullopt},
      {content::Typing{true}, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto a = arrived_message(kConv, "bob", c.mine, c.content);
    ASSERT_EQ(a.has_value(), c.body.has_value()) << c.content.index();
    if (!a) continue;
    EXPECT_EQ(a->body, *c.body);
    EXPECT_EQ(a->attachment, c.kind);
    EXPECT_EQ(a->author, "bob");
  }
  EXPECT_EQ(json::to_text(*arrived_message(kConv, "bob", false, no_caption)),
            R"({"conversation_id":"0f8fad5b-d9cb-469f-a165-70867728950e","author":"bob","body":"photo.png","attachment":"image"})");
}

TEST(CallEvent, RingBecomesMissedAfter61Seconds) {
  const Bytes key(32, 0xfb);
  content::Call ring{kId, call_action::Ring{key, true}};
  auto fresh = call_event(kConv, "bob", false, ring, 1000, 1060);
  EXPECT_EQ(fresh.action, "ring");
  auto late = call_event(kConv, "bob", false, ring, 1000, 1061);
  EXPECT_EQ(late.action, "missed");
  EXPECT_EQ(late.key, key);
  EXPECT_EQ(late.video, true);
  // A claimed time far in the past or the future does not overflow.
  EXPECT_EQ(call_event(kConv, "b", false, ring, std::numeric_limits<std::int64_t>::min(), 1000).action, "missed");
  EXPECT_EQ(call_event(kConv, "b", false, ring, std::numeric_limits<std::int64_t>::max(), 1000).action, "ring");
  EXPECT_EQ(json::to_text(late),
            R"({"conversation_id":"0f8fad5b-d9cb-469f-a165-70867728950e","sender":"bob","mine":false,)"
            R"("call_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","action":"missed","key":")" +
                base64_encode(key) + R"(","video":true,"participant":null})");
  auto joined = call_event(kConv, "me", true, content::Call{kId, call_action::Join{"p1"}}, 0, 0);
  EXPECT_EQ(joined.action, "join");
  EXPECT_EQ(joined.participant, "p1");
  EXPECT_FALSE(joined.key);
  EXPECT_EQ(call_event(kConv, "b", false, content::Call{kId, call_action::End{}}, 0, 100).action, "end");
}

TEST(SmallViews, WrittenWithEveryKey) {
  EXPECT_EQ(json::to_text(CallStarted{kId, Bytes(32, 0xff)}),
            R"({"call_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","key":")" + base64_encode(Bytes(32, 0xff)) + "\"}");
  EXPECT_EQ(base64_encode(Bytes(32, 0xff)).size(), 44u);
  EXPECT_EQ(json::to_text(ProfileImages::from_profile(Profile{})), R"({"avatar":null,"banner":null})");
  EXPECT_EQ(json::to_text(LockStatus{}), R"({"enabled":false,"auto_minutes":0})");
  EXPECT_EQ(json::to_text(TypingEvent{kConv, "bob", true}),
            R"({"conversation_id":"0f8fad5b-d9cb-469f-a165-70867728950e","author":"bob","active":true})");
}

TEST(SearchFilter, Matches) {
  StoredMessage plain;
  plain.author = "alice";
  plain.body = "voir https://exemple.fr";
  plain.sent_at = 100;
  StoredMessage photo = plain;
  photo.body = "HTTP://pas un lien";
  photo.attachment = image();
  StoredMessage poll = plain;
  poll.body = "q";
  poll.poll = Poll{{"a", "b"}, false, {}};
  StoredMessage gone = plain;
  gone.deleted = true;

  auto filter = [](std::string_view text) { return *json::from_text<SearchFilter>(text); };
  struct Case {
    const char* filter;
    const StoredMessage* message;
    bool matches;
  };
  const Case cases[] = {
      {"{}", &plain, true},
      {"{}", &gone, false},
      {R"({"kind":"link"})", &plain, true},
      {R"({"kind":"link"})", &photo, false},
      {R"({"kind":"image"})", &photo, true},
      {R"({"kind":"video"})", &photo, false},
      {R"({"kind":"poll"})", &poll, true},
      {R"({"kind":"poll"})", &plain, false},
      {R"({"kind":"sticker"})", &plain, false},
      {R"({"kind":"Image"})", &photo, false},
      {R"({"author":"alice"})", &plain, true},
      {R"({"author":"Alice"})", &plain, false},
      {R"({"from":100,"until":101})", &plain, true},
      {R"({"from":101})", &plain, false},
      {R"({"until":100})", &plain, false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(filter(c.filter), *c.message), c.matches) << c.filter;
}

}  // namespace
}  // namespace quorvelle::core
