#pragma once
// The user's personal settings (pins, archive, mutes, folders, contact notes, quick reactions,
// per-conversation styles), the device's copy of them, the one-at-a-time changes the web
// interface sends, and the reply with the limits.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quorvelle/base/uuid.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

inline constexpr std::uint32_t kMaxPins = 50;
inline constexpr std::uint32_t kMaxFolders = 30;

// Names chosen by the web interface, stored and returned without interpretation. A style whose
// fields are all none is no style.
struct ConversationStyle {
  std::optional<std::string> color;
  std::optional<std::string> background;
  std::optional<std::string> sound;
  std::optional<bool> read_receipts;
  std::optional<bool> typing;

  friend bool operator==(const ConversationStyle&, const ConversationStyle&) = default;
};
QV_RECORD(ConversationStyle,
          def("color", &Self::color),
          def("background", &Self::background),
          def("sound", &Self::sound),
          def("read_receipts", &Self::read_receipts),
          def("typing", &Self::typing))

struct Contact {
  std::string username;
  std::optional<std::string> nickname;
  std::optional<std::string> note;

  friend bool operator==(const Contact&, const Contact&) = default;
};
QV_RECORD(Contact, def("username", &Self::username), def("nickname", &Self::nickname), def("note", &Self::note))

struct Folder {
  Uuid id;
  std::string name;
  std::vector<Uuid> conversations;

  friend bool operator==(const Folder&, const Folder&) = default;
};
QV_RECORD(Folder, def("id", &Self::id), def("name", &Self::name), def("conversations", &Self::conversations))

// `pinned` is most recent first, `archived` in archiving order; a mute ends at its Unix time,
// 0 for never. Maps are written in ascending key order.
struct Personal {
  std::vector<Uuid> pinned;
  std::vector<Uuid> archived;
  std::map<Uuid, std::int64_t> muted;
  std::vector<Folder> folders;
  std::map<std::string, Contact> contacts;
  std::vector<std::string> quick_reactions;
  std::map<Uuid, ConversationStyle> styles;

  friend bool operator==(const Personal&, const Personal&) = default;
};
QV_RECORD(Personal,
          def("pinned", &Self::pinned),
          def("archived", &Self::archived),
          def("muted", &Self::muted),
          def("folders", &Self::folders),
          def("contacts", &Self::contacts),
          def("quick_reactions", &Self::quick_reactions),
          def("styles", &Self::styles))

// The device's copy: `version` is that of the synchronised blob `data` goes with, `dirty` says
// that `data` holds changes not yet stored on the service.
struct PersonalState {
  Personal data;
  std::int64_t version = 0;
  bool dirty = false;

  friend bool operator==(const PersonalState&, const PersonalState&) = default;
};
QV_RECORD(PersonalState, def("data", &Self::data), def("version", &Self::version), def("dirty", &Self::dirty))

// The settings' fields flat in one object, then the limits.
struct PersonalReply {
  Personal personal;
  std::uint32_t max_pins = kMaxPins;
  std::uint32_t max_folders = kMaxFolders;
};
QV_RECORD(PersonalReply, flat(&Self::personal), req("max_pins", &Self::max_pins), req("max_folders", &Self::max_folders))

namespace change {
struct Pin {
  Uuid conversation;
  bool on = false;
};
QV_RECORD(Pin, req("conversation", &Self::conversation), req("on", &Self::on))
struct Archive {
  Uuid conversation;
  bool on = false;
};
QV_RECORD(Archive, req("conversation", &Self::conversation), req("on", &Self::on))
// `until` 0 mutes without end; none unmutes.
struct Mute {
  Uuid conversation;
  std::optional<std::int64_t> until;
};
QV_RECORD(Mute, req("conversation", &Self::conversation), opt("until", &Self::until))
// Without an `id` (or with one no folder has) a new folder is made.
struct SaveFolder {
  std::optional<Uuid> id;
  std::string name;
  std::vector<Uuid> conversations;
};
QV_RECORD(SaveFolder, opt("id", &Self::id), req("name", &Self::name), req("conversations", &Self::conversations))
struct DeleteFolder {
  Uuid id;
};
QV_RECORD(DeleteFolder, req("id", &Self::id))
struct SaveContact {
  std::string account_id;
  std::string username;
  std::optional<std::string> nickname;
  std::optional<std::string> note;
};
QV_RECORD(SaveContact,
          req("account_id", &Self::account_id),
          req("username", &Self::username),
          opt("nickname", &Self::nickname),
          opt("note", &Self::note))
struct RemoveContact {
  std::string account_id;
};
QV_RECORD(RemoveContact, req("account_id", &Self::account_id))
struct QuickReactions {
  std::vector<std::string> emojis;
};
QV_RECORD(QuickReactions, req("emojis", &Self::emojis))
struct Style {
  Uuid conversation;
  ConversationStyle style;
};
QV_RECORD(Style, req("conversation", &Self::conversation), req("style", &Self::style))
}  // namespace change

// One change of the personal settings, tagged "op"; read from the `change` argument only.
using Change = std::variant<change::Pin, change::Archive, change::Mute, change::SaveFolder, change::DeleteFolder,
                            change::SaveContact, change::RemoveContact, change::QuickReactions, change::Style>;
namespace change {
QV_UNION(Change, "op",
         alt<Pin>("pin", "Pin"),
         alt<Archive>("archive", "Archive"),
         alt<Mute>("mute", "Mute"),
         alt<SaveFolder>("save_folder", "SaveFolder"),
         alt<DeleteFolder>("delete_folder", "DeleteFolder"),
         alt<SaveContact>("save_contact", "SaveContact"),
         alt<RemoveContact>("remove_contact", "RemoveContact"),
         alt<QuickReactions>("quick_reactions", "QuickReactions"),
         alt<Style>("style", "Style"))
}  // namespace change

}  // namespace quorvelle::core
