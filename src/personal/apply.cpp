// The nine kinds of change of the personal data, each on a copy of the record.
#include <algorithm>
#include <type_traits>
#include <variant>

#include "personal/personal.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/base/texts.hpp"

namespace quorvelle::app {

namespace {

void remove_id(std::vector<Uuid>& list, const Uuid& id) { std::erase(list, id); }

}  // namespace

// Trims before cutting, so leading blanks do not use up the limit: with n = 4, "   Work" gives
// "Work", where cutting first would leave a single letter. Text made only of blanks becomes none,
// which SaveFolder refuses and SaveContact stores as no nickname or note.
std::optional<std::string> clean_optional_text(const std::optional<std::string>& text, std::size_t n) {
  if (!text) return std::nullopt;
  std::string cut = text::truncate_chars(text::trim(*text), n);
  if (cut.empty()) return std::nullopt;
  return cut;
}

// Each branch edits the copy `p` and leaves a refusal in `refused`, because a return inside the
// visitor ends only the visitor. sync_after_change may run the same change again on a newly
// fetched record, so a branch must not count on the record it first met.
CommandResult<core::Personal> Personal::apply(const core::Personal& record, const core::Change& change,
                                              std::int64_t now, Random& random) {
  core::Personal p = record;
  std::optional<CommandError> refused;
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, core::change::Pin>) {
          // Removed before the limit is checked, so pinning a conversation again moves it to the
          // front even when the list is full.
          remove_id(p.pinned, c.conversation);
          if (!c.on) return;
          if (p.pinned.size() >= core::kMaxPins) {
            refused = CommandError::with_code("limit_pins", texts::pins_limit);
            return;
          }
          p.pinned.insert(p.pinned.begin(), c.conversation);
          remove_id(p.archived, c.conversation);
        } else if constexpr (std::is_same_v<C, core::change::Archive>) {
          remove_id(p.archived, c.conversation);
          // A full archive is no refusal: the conversation is left out of it and keeps its pin.
          if (!c.on || p.archived.size() >= kMaxArchived) return;
          p.archived.push_back(c.conversation);
          remove_id(p.pinned, c.conversation);
        } else if constexpr (std::is_same_v<C, core::change::Mute>) {
          // A mute with end 0 has no end and stays; those whose end has come go first, which can
          // free a place below kMaxMuted.
          std::erase_if(p.muted, [now](const auto& entry) { return entry.second != 0 && entry.second <= now; });
          if (!c.until) {
            p.muted.erase(c.conversation);
          } else if (p.muted.contains(c.conversation) || p.muted.size() < kMaxMuted) {
            p.muted[c.conversation] = *c.until;
          }
        } else if constexpr (std::is_same_v<C, core::change::SaveFolder>) {
          auto name = clean_optional_text(c.name, kMaxFolderNameChars);
          if (!name) {
            refused = CommandError::invalid_input(texts::folder_name_missing);
            return;
          }
          std::vector<Uuid> conversations = c.conversations;
          std::sort(conversations.begin(), conversations.end());
          // `unique` drops only neighbouring duplicates, hence the sort. The cut that follows
          // therefore keeps the lowest ids, not the first ones given.
          conversations.erase(std::unique(conversations.begin(), conversations.end()), conversations.end());
          if (conversations.size() > kMaxFolderConversations) conversations.resize(kMaxFolderConversations);
          if (c.id) {
            auto it = std::find_if(p.folders.begin(), p.folders.end(),
                                   [&](const core::Folder& f) { return f.id == *c.id; });
            if (it != p.folders.end()) {
              it->name = std::move(*name);
              it->conversations = std::move(conversations);
              return;
            }
          }
          // Also reached with an id that no folder has: the folder is then created under that id
          // and counts against the limit.
          if (p.folders.size() >= core::kMaxFolders) {
            refused = CommandError::with_code("limit_folders", texts::folders_limit);
            return;
          }
          p.folders.push_back({c.id ? *c.id : Uuid::v4(random), std::move(*name), std::move(conversations)});
        } else if constexpr (std::is_same_v<C, core::change::DeleteFolder>) {
          std::erase_if(p.folders, [&](const core::Folder& f) { return f.id == c.id; });
        } else if constexpr (std::is_same_v<C, core::change::SaveContact>) {
          // At the limit a known contact can still be edited; only a new one is refused.
          if (p.contacts.size() >= kMaxContacts && !p.contacts.contains(c.account_id)) {
            refused = CommandError::invalid_input(texts::contacts_limit);
            return;
          }
          p.contacts[c.account_id] = core::Contact{text::truncate_chars(c.username, kMaxContactUsernameChars),
                                                   clean_optional_text(c.nickname, kMaxNicknameChars),
                                                   clean_optional_text(c.note, kMaxNoteChars)};
        } else if constexpr (std::is_same_v<C, core::change::RemoveContact>) {
          p.contacts.erase(c.account_id);
        } else if constexpr (std::is_same_v<C, core::change::QuickReactions>) {
          std::vector<std::string> kept;
          for (const auto& emoji : c.emojis) {
            // Counts the entries kept, not those given: an empty or overlong one uses up none of
            // the six places.
            if (kept.size() == kMaxQuickReactions) break;
            if (!emoji.empty() && text::char_count(emoji) <= kMaxQuickReactionChars) kept.push_back(emoji);
          }
          p.quick_reactions = std::move(kept);
        } else if constexpr (std::is_same_v<C, core::change::Style>) {
          // The default style is stored as no entry, so the map holds no entry for a conversation
          // set back to it.
          if (c.style == core::ConversationStyle{}) p.styles.erase(c.conversation);
          else p.styles[c.conversation] = c.style;
        } else {
          // The condition depends on C, so it fails only when a kind without a branch reaches it:
          // a new kind of change does not compile until it is handled here.
          static_assert(!sizeof(C), "every kind of change has its rule");
        }
      },
      change);
  if (refused) return std::unexpected(std::move(*refused));
  return p;
}

}  // namespace quorvelle::app
