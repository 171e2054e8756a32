/*
 * Checks the values built from stored messages, conversations and incoming content for display,
 * mostly by comparing their JSON text. The first half covers single messages, pages, arrivals,
 * calls and search filters. The second half fills a Store through small builders and checks the
 * conversation list and the usage statistics, where local time, cut texts and deleted messages
 * matter. The builders derive ids from small numbers and mark messages by "me" as our own, so
 * expected results can be worked out by hand.
 */
#include <gtest/gtest.h>

#include "quorvelle/core/messaging/search.hpp"
#include "quorvelle/core/messaging/views.hpp"

namespace quorvelle::core {
namespace {

const Uuid kId = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
// Also serves as the blob id in image(), which lets a test search the written message for it and
// prove that it does not appear.
const Uuid kConv = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");

Attachment image() {
  Attachment a{AttachmentKind::image, BlobRef{kConv, Bytes(32, 9), Bytes(32, 8), 2048}, "photo.png", "image/png"};
  a.width = 640;
  a.waveform = Bytes{0, 128, 255};
  // These two bytes encode to "+/8=", which uses both characters that differ from the URL-safe
  // alphabet as well as padding, so the expected text shows which base64 form is used.
  a.thumbnail = Bytes{0xfb, 0xff};
  return a;
}

TEST(MessageView, KeepsEveryKeyAndHidesTheBlob) {
  StoredMessage m;
  m.id = kId;
  m.author = "alice";
  m.body = "b";
  m.sent_at = 5;
  // Unlike the stored form, the view writes sticker, poll and starred even when they hold their
  // defaults, so a reader finds the same keys for any message.
  EXPECT_EQ(json::to_text(MessageView::from_stored(m)),
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","author":"alice","mine":false,"body":"b","reply_to":null,)"
            R"("forwarded":false,"sent_at":5,"edited":false,"deleted":false,"reactions":{},"expires_at":null,)"
            R"("attachment":null,"sticker":null,"poll":null,"starred":false})");

  m.attachment = image();
  m.poll = Poll{{"a", "b"}, true, {{"z", {1}}, {"b", {0, 1}}}};
  m.reactions = {{"👍", {"x", "y"}}, {"+", {"z"}}};
  auto text = json::to_text(MessageView::from_stored(m));
  // Height was not set and appears as null. The waveform is written as an array of numbers, but
  // the thumbnail as base64 text.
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
  // A null conversation is valid input and gives an empty page. The draft keeps its full 100
  // characters here, whereas the conversation list cuts it to 80.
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
  // A deleted message stays on the page with its flag set, so the reader of the page can still
  // show that something was there.
  ASSERT_EQ(page.messages.size(), 1u);
  EXPECT_TRUE(page.messages[0].deleted);
  auto text = json::to_text(page);
  EXPECT_NE(text.find(R"("disappearing":0,"peer_read_up_to":null,"read_by":{"bob":"67e55044-10b1-426f-9247-bb680e5fe0c8"},"draft":null})"),
            std::string::npos)
      << text;
}

// A case without a body means that no arrival is expected, as for our own messages, edits and
// typing. An attachment without a caption falls back to its file name, but an empty caption counts
// as given and leaves the body empty.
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
    // Has to stop the test on a mismatch, because the lines below dereference both optionals once
    // they are known to agree.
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
  // Sent at 1000, the ring still rings at 1060, an age of 60 seconds, and turns into a missed call
  // at 1061. The key and the video flag are kept either way.
  auto fresh = call_event(kConv, "bob", false, ring, 1000, 1060);
  EXPECT_EQ(fresh.action, "ring");
  auto late = call_event(kConv, "bob", false, ring, 1000, 1061);
  EXPECT_EQ(late.action, "missed");
  EXPECT_EQ(late.key, key);
  EXPECT_EQ(late.video, true);
  // A claimed time far in the past or the future does not overflow.
  EXPECT_EQ(call_event(kConv, "b", false, ring, std::numeric_limits<std::int64_t>::min(), 1000).action, "missed");
  // A ring dated in the future has no positive age, so it still counts as ringing.
  EXPECT_EQ(call_event(kConv, "b", false, ring, std::numeric_limits<std::int64_t>::max(), 1000).action, "ring");
  EXPECT_EQ(json::to_text(late),
            R"({"conversation_id":"0f8fad5b-d9cb-469f-a165-70867728950e","sender":"bob","mine":false,)"
            R"("call_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","action":"missed","key":")" +
                base64_encode(key) + R"(","video":true,"participant":null})");
  auto joined = call_event(kConv, "me", true, content::Call{kId, call_action::Join{"p1"}}, 0, 0);
  EXPECT_EQ(joined.action, "join");
  EXPECT_EQ(joined.participant, "p1");
  EXPECT_FALSE(joined.key);
  // Age does not change other actions: an end that is 100 seconds old stays an end.
  EXPECT_EQ(call_event(kConv, "b", false, content::Call{kId, call_action::End{}}, 0, 100).action, "end");
}

TEST(SmallViews, WrittenWithEveryKey) {
  EXPECT_EQ(json::to_text(CallStarted{kId, Bytes(32, 0xff)}),
            R"({"call_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","key":")" + base64_encode(Bytes(32, 0xff)) + "\"}");
  // 32 bytes make ten groups of three, or 40 characters, and the two bytes left over add four more
  // including one padding sign.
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
  // Copies of the plain message share its author and time, so the cases differ just in the content
  // being tested.
  StoredMessage photo = plain;
  photo.body = "HTTP://pas un lien";
  photo.attachment = image();
  StoredMessage poll = plain;
  poll.body = "q";
  poll.poll = Poll{{"a", "b"}, false, {}};
  StoredMessage gone = plain;
  gone.deleted = true;

  // Dereferences the parse result directly, so each filter text in the table must be valid JSON
  // for SearchFilter.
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

namespace quorvelle::core {
namespace {

// Just the last byte varies, so ids sort in the order of n and the expected maps can be listed by
// number.
Uuid nth(std::uint8_t n) {
  std::array<std::uint8_t, 16> b{};
  b[0] = 0x10;
  b[15] = n;
  return Uuid(b);
}

BlobRef blob_with_id(std::uint8_t n) { return BlobRef{nth(n), Bytes(32), Bytes(32), 100}; }

StoredMessage stored(std::uint8_t n, std::string author, std::int64_t sent_at, std::string body = "b") {
  StoredMessage m;
  m.id = nth(n);
  m.author = std::move(author);
  // Reads the member and not the parameter, which has already been moved from.
  m.mine = m.author == "me";
  m.sent_at = sent_at;
  m.body = std::move(body);
  return m;
}

ConversationInfo info(std::uint8_t n, std::optional<std::string> peer = std::nullopt) {
  ConversationInfo i;
  i.id = nth(n);
  // Giving a peer makes the conversation direct; without one it is a group.
  i.kind = peer ? "direct" : "group";
  if (peer) i.peer = PublicProfile{*peer, *peer};
  return i;
}

GroupMember member(std::string account) {
  GroupMember m;
  m.profile.account_id = std::move(account);
  m.profile.username = m.profile.account_id;
  return m;
}

// The list item joins three sources: the service's ConversationInfo, the local Store and our own
// account name. Our avatar comes from my_profile and those of others from profiles, which is why
// both are filled here.
TEST(ConversationListItem, PreviewsImagesUnreadAndDraft) {
  Store store;
  store.my_profile.avatar = blob_with_id(90);
  store.profiles["bob"] = Profile{blob_with_id(91), blob_with_id(92)};
  store.drafts[nth(1)] = std::string(100, 'd');

  auto& direct = store.conversations[nth(1)];
  direct.messages.push_back(stored(1, "bob", 10, std::string(90, 'x')));
  auto photo = stored(2, "bob", 20, "");
  photo.attachment = Attachment{AttachmentKind::image, blob_with_id(3), std::string(100, 'p') + ".png", "image/png"};
  direct.messages.push_back(photo);
  // The newest message is deleted, so the preview has to step back to the photo before it.
  auto gone = stored(3, "me", 30);
  gone.deleted = true;
  direct.messages.push_back(gone);
  direct.disappearing = 60;

  auto direct_info = info(1, "bob");
  direct_info.members = {member("me"), member("bob"), member("eve")};
  auto item = ConversationListItem::build(direct_info, store, "me");
  // The photo has no body, so its file name stands in, cut from 104 to 80 characters. The author
  // and time come from the same message, not from the deleted one sent at 30.
  EXPECT_EQ(item.last, std::string(80, 'p'));
  EXPECT_EQ(item.last_attachment, AttachmentKind::image);
  EXPECT_EQ(item.last_author, "bob");
  EXPECT_EQ(item.last_at, 20);
  // Both messages from bob count, as there is no read mark; the deleted one does not.
  EXPECT_EQ(item.unread, 2u);
  EXPECT_EQ(item.draft, std::string(80, 'd'));
  EXPECT_EQ(item.peer_avatar, nth(91));
  EXPECT_EQ(item.peer_banner, nth(92));
  // Eve has no stored profile and is left out of the map instead of getting an empty entry.
  EXPECT_EQ(item.member_avatars, (std::map<std::string, Uuid>{{"bob", nth(91)}, {"me", nth(90)}}));
  EXPECT_EQ(item.disappearing, 60u);
  EXPECT_FALSE(item.title);

  // Only deleted messages: no preview; group information gives the title and the image.
  auto& group = store.conversations[nth(2)];
  group.messages.push_back(gone);
  group.group = GroupMeta{"Équipe", "desc", blob_with_id(93)};
  auto g = ConversationListItem::build(info(2), store, "me");
  EXPECT_FALSE(g.last);
  EXPECT_FALSE(g.last_attachment);
  EXPECT_FALSE(g.last_author);
  EXPECT_FALSE(g.last_at);
  EXPECT_EQ(g.title, "Équipe");
  EXPECT_EQ(g.description, "desc");
  // For a group, the field peer_avatar carries the group's own image.
  EXPECT_EQ(g.peer_avatar, nth(93));
  EXPECT_EQ(g.unread, 0u);

  // Nothing stored locally: only the service's values, the images and the draft.
  auto unknown = ConversationListItem::build(info(3, "bob"), store, "me");
  // The peer's images are found through the account name, so they appear even though conversation
  // 3 has no entry in the store.
  EXPECT_EQ(json::to_text(unknown),
            R"({"id":")" + nth(3).to_string() +
                R"(","kind":"direct","peer":{"account_id":"bob","username":"bob","display_name":null,"bio":null,"status_text":null},)"
                R"("my_state":"active","my_role":"member","peer_state":null,"community_id":null,"title":null,"description":null,)"
                R"("members":[],"last":null,"last_attachment":null,"last_author":null,"last_at":null,"peer_avatar":")" +
                nth(91).to_string() + R"(","peer_banner":")" + nth(92).to_string() +
                R"(","member_avatars":{},"unread":0,"disappearing":null,"draft":null})");
}

// The sort must be stable: items 1 and 4 share the time 5 and keep their order, as do items 0 and
// 2, which have no time and go last.
TEST(ConversationListItem, SortedLatestFirstEmptyOnesKeepTheirOrder) {
  std::vector<ConversationListItem> items(5);
  const std::optional<std::int64_t> times[] = {std::nullopt, 5, std::nullopt, 9, 5};
  for (std::uint8_t i = 0; i < 5; ++i) {
    items[i].id = nth(i);
    items[i].last_at = times[i];
  }
  sort_conversation_list(items);
  std::vector<Uuid> order;
  for (const auto& it : items) order.push_back(it.id);
  EXPECT_EQ(order, (std::vector<Uuid>{nth(3), nth(1), nth(4), nth(0), nth(2)}));
}

TEST(UsageStats, CountsLocalDaysHoursAndTopConversations) {
  const std::int64_t day = 86400;
  const std::int64_t now = 20000 * day + 3600;  // 01:00 UTC on day 20000
  Store store;
  auto& a = store.conversations[nth(1)];
  a.messages.push_back(stored(1, "me", now - 2 * 3600));   // 23:00 UTC the day before
  a.messages.push_back(stored(2, "bob", now));
  auto photo = stored(3, "bob", now - 40 * day);           // before the 30 counted days
  photo.attachment = Attachment{AttachmentKind::image, blob_with_id(9), "p.png", "image/png"};
  // Two attachments of the largest possible size make the sum overflow, so the expected total
  // shows that it stops at the maximum and does not wrap.
  photo.attachment->blob.size = std::numeric_limits<std::uint64_t>::max();
  a.messages.push_back(photo);
  auto file = photo;
  file.id = nth(4);
  a.messages.push_back(file);
  auto gone = stored(5, "me", now);
  gone.deleted = true;
  a.messages.push_back(gone);
  // A negative timestamp checks that the hour is found by rounding down. Shifted by 14 hours,
  // -7201 becomes 43199, which is 11:59:59; shifted back by one hour it is -10801, which must land
  // in hour 20 and not in a negative one.
  store.conversations[nth(2)].messages.push_back(stored(6, "me", -7201));  // 21:59:59 on 31 December 1969
  store.conversations[nth(3)].messages.push_back(gone);                 // nothing counted: not in top

  // UTC+14 at most: 900 minutes counts as 840.
  auto stats = compute_usage_stats(store, now, 900);
  EXPECT_EQ(stats.sent, 2u);
  EXPECT_EQ(stats.received, 3u);
  EXPECT_EQ(stats.files, 2u);
  EXPECT_EQ(stats.file_bytes, std::numeric_limits<std::uint64_t>::max());
  ASSERT_EQ(stats.hours.size(), 24u);
  // Hours count sent messages alone: the one bob sent at 01:00 UTC falls at 15:00 local time, yet
  // hour 15 stays empty.
  std::vector<std::uint64_t> hours(24);
  hours[13] = 1;  // 23:00 UTC + 14 h
  hours[11] = 1;  // 21:59:59 UTC + 14 h
  EXPECT_EQ(stats.hours, hours);
  // Both recent messages fall on day 20000 in local time; the old ones have no key.
  EXPECT_EQ(stats.days, (std::map<std::int64_t, std::pair<std::uint64_t, std::uint64_t>>{{20000, {1, 1}}}));
  // Conversation 1 keeps its two messages from 40 days ago in this count, since the limit of 30
  // days applies to the days map and not to the totals.
  EXPECT_EQ(stats.top, (std::vector<std::pair<Uuid, std::uint64_t>>{{nth(1), 4}, {nth(2), 1}}));
  EXPECT_EQ(json::to_text(compute_usage_stats(Store{}, now, 0)),
            R"({"sent":0,"received":0,"files":0,"file_bytes":0,"days":{},"hours":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"top":[]})");

  // West of UTC the 23:00 message belongs to the day before in local time.
  auto west = compute_usage_stats(store, now, -60);
  // One hour west, the two recent messages land at 22:00 on day 19999 and 00:00 on day 20000, so
  // they no longer share a day.
  EXPECT_EQ(west.days, (std::map<std::int64_t, std::pair<std::uint64_t, std::uint64_t>>{{19999, {1, 0}}, {20000, {0, 1}}}));
  EXPECT_EQ(west.hours[22], 1u);
  EXPECT_EQ(west.hours[20], 1u);
}

TEST(UsageStats, TheThirtyDayBoundaryLocalMidnightAndDeletedAttachments) {
  const std::int64_t day = 86400;
  const std::int64_t today = 20000;
  const std::int64_t now = today * day + 12 * 3600;  // noon UTC
  Store store;
  auto& c = store.conversations[nth(1)].messages;
  // The counted range holds 30 days including today, 19971 to 20000, so a message exactly 30 days
  // old falls just outside it.
  c.push_back(stored(1, "me", now - 30 * day));   // day 19970: before the counted days
  c.push_back(stored(2, "bob", now - 29 * day));  // day 19971: the first counted day
  c.push_back(stored(3, "me", today * day - 1800));  // 23:30 UTC the day before
  auto gone = stored(4, "bob", now);
  gone.deleted = true;
  gone.attachment = Attachment{AttachmentKind::file, blob_with_id(5), "gone.pdf", "application/pdf"};
  c.push_back(gone);

  using Days = std::map<std::int64_t, std::pair<std::uint64_t, std::uint64_t>>;
  auto utc = compute_usage_stats(store, now, 0);
  EXPECT_EQ(utc.days, (Days{{today - 29, {0, 1}}, {today - 1, {1, 0}}}));
  EXPECT_EQ(utc.sent, 2u) << "the message of 30 days ago counts outside the days";
  EXPECT_EQ(utc.received, 1u);
  EXPECT_EQ(utc.hours[23], 1u);
  // This is our message from 30 days ago, sent at noon. It is missing from the days but still
  // counted in the hours; bob's message at the same hour is not.
  EXPECT_EQ(utc.hours[12], 1u);
  EXPECT_EQ(utc.files, 0u) << "a deleted attachment counts nowhere";
  EXPECT_EQ(utc.file_bytes, 0u);
  EXPECT_EQ(utc.top, (std::vector<std::pair<Uuid, std::uint64_t>>{{nth(1), 3}}));

  // At +60 minutes 23:30 UTC is 00:30 on the next local day, in hour 0.
  auto east = compute_usage_stats(store, now, 60);
  // The offset moves the 23:30 message into today, while the one from bob at noon becomes 13:00
  // and stays on day 19971.
  EXPECT_EQ(east.days, (Days{{today - 29, {0, 1}}, {today, {1, 0}}}));
  EXPECT_EQ(east.hours[0], 1u);
  EXPECT_EQ(east.hours[23], 0u);
  EXPECT_EQ(east.hours[13], 1u);
}

// Conversation c receives c messages, so the sizes run from 1 to 7 without ties; the five largest
// are 7 down to 3, listed in falling order.
TEST(UsageStats, TopKeepsFiveLargest) {
  Store store;
  for (std::uint8_t c = 1; c <= 7; ++c)
    for (std::uint8_t m = 0; m < c; ++m) store.conversations[nth(c)].messages.push_back(stored(m, "bob", 0));
  auto stats = compute_usage_stats(store, 0, 0);
  ASSERT_EQ(stats.top.size(), 5u);
  EXPECT_EQ(stats.top.front(), (std::pair<Uuid, std::uint64_t>{nth(7), 7}));
  EXPECT_EQ(stats.top.back(), (std::pair<Uuid, std::uint64_t>{nth(3), 3}));
}

}  // namespace
}  // namespace quorvelle::core
