#pragma once
// The service's whole memory: accounts with their devices, keys and sign-in exchanges, sessions,
// conversations, the devices' inboxes, communities, the app information, the open notice sockets and, for the
// tests, scripted replies, the answers they hold back and the log of requests. One mutex guards it all; every member function takes it, so
// handlers never hold it across a wait.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvelle/testservice/blob_store.hpp"
#include "quorvelle/base/bytes.hpp"
#include "quorvelle/json/value.hpp"
#include "quorvelle/opaque/server.hpp"

namespace quorvelle::testservice {

// An account's second factor (RFC 6238 secrets as raw bytes).
struct TotpSettings {
  std::optional<Bytes> secret;   // present while the second factor is on
  std::optional<Bytes> pending;  // issued by a set-up, waiting for its first code
  std::vector<std::string> backup_codes;  // the unused ones
};

struct Account {
  std::string account_id;
  std::string username;
  bool discoverable = true;
  // The public profile's optional texts, by key ("display_name", "bio", ...).
  std::map<std::string, std::string> profile;
  // Accounts set up through /_test/accounts have neither key nor password file.
  Bytes identity_public_key;
  std::optional<opaque::RegistrationUpload> password_file;
  std::int64_t created_at = 0;
  std::string message_policy = "everyone";
  TotpSettings totp;
  // The device signing key, signed by the identity key.
  std::optional<Bytes> signing_public_key;
  std::optional<Bytes> signing_signature;
};

struct Device {
  std::string id;
  std::string account_id;
  std::string name;
  std::string platform;
  std::int64_t created_at = 0;
  std::int64_t last_seen_at = 0;
  bool revoked = false;
  // The published MLS signature key and its certificate by the device signing key.
  std::optional<Bytes> mls_signature_key;
  std::optional<Bytes> certificate;
  std::deque<Bytes> key_packages;  // unclaimed, oldest first
};

struct AccountEvent {
  std::string account_id;
  std::string kind;  // "created", "login", "logout", "recovered", ...
  std::string device_name;
  std::string platform;
  std::int64_t at = 0;
};

struct ConversationMember {
  std::string account_id;
  std::string role = "member";   // "owner", "admin", "member"
  std::string state = "active";  // "active", "request", "declined"
};

struct Conversation {
  std::string id;
  std::string kind;  // "direct" or "group"
  Bytes mls_group_id;
  std::int64_t epoch = 1;
  std::vector<ConversationMember> members;
  std::optional<std::string> community_id;
  std::int64_t created_at = 0;
  Bytes delivery_token_hash;
};

// One item of a device's inbox: a delivered message, a commit, a welcome or a system notice.
struct InboxItem {
  std::string id;  // UUID
  std::string conversation_id;
  std::string kind;  // "message", "commit", "welcome", "system"
  // One copy for every inbox that a fan-out (a delivery, a welcome to 999 devices) files it in.
  std::shared_ptr<const Bytes> payload;
  std::int64_t created_at = 0;
};

inline constexpr std::size_t kDefaultInboxBatch = 100;

// A new device's request for the account's device signing key, filed under its link code.
struct LinkRequest {
  std::string code;
  std::string account_id;
  std::string device_id;  // the requesting device
  Bytes public_key;
  std::optional<Bytes> sealed;  // the hand-over, once a device of the account approved
  std::int64_t created_at = 0;
};

// An abuse report, kept as it arrived.
struct Report {
  std::string reporter;  // account id
  std::string body;
  std::int64_t at = 0;
};

// An account's sealed personal data, shared by its devices; the bytes are never looked into.
struct SyncCopy {
  std::int64_t version = 0;
  Bytes ciphertext;
};

// A password login between its two steps, kept under its login id.
struct PendingLogin {
  std::string account_id;  // empty for an identifier without an account
  opaque::ServerLogin login;
  std::int64_t started_at = 0;
};

// What a login waits for when the account has a second factor: the code, then the device.
struct TotpChallenge {
  std::string account_id;
  std::string device_id;  // the device the login asked to reuse; empty for a new one
  std::string device_name;
  std::string platform;
  std::int64_t started_at = 0;
  int failures = 0;
};

struct PendingRecovery {
  std::string account_id;
  Bytes challenge;
  bool proven = false;  // the identity signature checked
  std::int64_t started_at = 0;
};

// ---- communities ----

// Permission bits of community roles; an administrator holds them all.
namespace community_permission {
inline constexpr std::int64_t view_channels = 1;
inline constexpr std::int64_t send_messages = 2;
inline constexpr std::int64_t manage_messages = 4;
inline constexpr std::int64_t create_invites = 8;
inline constexpr std::int64_t kick_members = 16;
inline constexpr std::int64_t ban_members = 32;
inline constexpr std::int64_t manage_channels = 64;
inline constexpr std::int64_t manage_roles = 128;
inline constexpr std::int64_t manage_community = 256;
inline constexpr std::int64_t administrator = 512;
inline constexpr std::int64_t all = 1023;
}  // namespace community_permission

struct CommunityRole {
  std::string id;
  std::string name;
  std::optional<std::int32_t> color;  // 0xRRGGBB
  std::int32_t position = 0;
  std::int64_t permissions = 0;
  bool is_default = false;  // every member holds it
};

struct CommunityMember {
  std::string account_id;
  std::vector<std::string> role_ids;  // besides the default role
  std::int64_t joined_at = 0;
  std::optional<std::string> nickname;
  std::optional<std::int64_t> muted_until;  // timed out while this lies ahead
};

// An invite code: 10 ASCII letters and digits, counted at each join by it.
struct CommunityInvite {
  std::string code;
  std::int32_t uses = 0;
  std::optional<std::int32_t> max_uses;    // none: no limit
  std::optional<std::int64_t> expires_at;  // none: never; refused from that second on
};

// One emoji on a channel message and the accounts that put it there, in order.
struct ChannelReaction {
  std::string emoji;
  std::vector<std::string> accounts;
};

struct ChannelMessage {
  std::string id;  // UUID v7: the ids sort as the messages were posted
  std::string author;  // account id
  std::string body;
  std::optional<std::string> reply_to;
  std::int64_t created_at = 0;
  bool edited = false;
  bool deleted = false;
  std::vector<ChannelReaction> reactions;  // in the order first put
};

struct CommunityChannel {
  std::string id;
  std::string kind = "text";  // "text" (messages on the service) or "private"
  std::string name;
  std::optional<std::string> topic;
  std::int32_t position = 0;
  std::optional<std::string> conversation_id;  // private channels
  std::vector<ChannelMessage> messages;  // oldest first
  std::optional<std::string> category;
  std::int32_t slow_mode = 0;  // seconds between two posts of one member; 0: none
  bool read_only = false;      // only those who manage messages post
  std::vector<std::string> pins;  // message ids, in the order pinned
  std::map<std::string, std::int64_t> last_post;  // by account id: when it last posted
};

struct Community {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> icon;  // blob UUID
  bool is_public = false;
  std::string owner;  // account id
  std::int64_t created_at = 0;
  std::vector<CommunityMember> members;  // in the order they joined
  std::vector<CommunityRole> roles;      // the default role first
  std::vector<CommunityChannel> channels;
  std::optional<std::string> rules;
  std::optional<std::string> welcome;
  std::optional<std::string> color;  // "#rrggbb"
  std::vector<CommunityInvite> invites;  // in the order created
  std::vector<std::string> bans;         // account ids, in the order banned

  const CommunityMember* member(const std::string& account_id) const;
  // The account's permission bits: all for the owner and for an administrator, otherwise the
  // default role's and those of the member's roles; 0 for somebody who is not a member.
  std::int64_t permissions_of(const std::string& account_id) const;
};

// A notice frame for the open sockets of one account.
struct AccountNotice {
  std::string account_id;
  std::string frame;
};

// The records of the sign-in, device, key and conversation areas, changed together through
// State::edit.
struct Records {
  std::map<std::string, Account> accounts;  // by account id
  std::map<std::string, Device> devices;    // by device id
  std::vector<AccountEvent> events;
  std::map<std::string, PendingLogin> logins;
  std::map<std::string, TotpChallenge> challenges;
  std::map<std::string, PendingRecovery> recoveries;
  std::map<std::string, Conversation> conversations;  // by id
  std::map<std::string, std::vector<std::string>> blocks;  // by blocking account: the blocked, in order
  std::map<std::string, LinkRequest> links;                // by link code
  std::vector<Report> reports;
  std::map<std::string, SyncCopy> sync_copies;  // by account id
  std::map<std::string, std::deque<InboxItem>> inboxes;  // by device id, oldest first
  std::size_t inbox_batch = kDefaultInboxBatch;          // the most items one GET /v1/inbox gives
  // The media service's address that call tokens give: by default a loopback port nobody serves.
  std::string media_url = "ws://127.0.0.1:9";
  std::map<std::string, Community> communities;  // by id
  // The devices whose inbox grew during the current State::edit; it sends each of them the
  // notice {"type":"inbox"} before it returns.
  std::vector<std::string> inbox_notices;
  // The frames to send to accounts' sockets when the current State::edit ends, in order
  // ("communities" and "community" notices).
  std::vector<AccountNotice> account_notices;

  Account* account(const std::string& account_id);
  // By account id, or by username in any letter case.
  Account* account_by_identifier(const std::string& identifier);
  // The account's device of that id, unless it is revoked.
  Device* live_device(const std::string& account_id, const std::string& device_id);
  // The ids of the account's devices that are not revoked.
  std::vector<std::string> live_devices_of(const std::string& account_id) const;
  // Files an item (a new id, created now unless `created_at` says when) into the inbox of the
  // device, when it is known and not revoked, and notes the device for the inbox notice. Gives the
  // item's id; none when the device is unknown or revoked.
  std::optional<std::string> add_inbox_item(const std::string& device_id, const std::string& conversation_id,
                                            const std::string& kind, const Bytes& payload,
                                            std::optional<std::int64_t> created_at = std::nullopt);
  // The same with a payload that other inboxes share.
  std::optional<std::string> add_inbox_item(const std::string& device_id, const std::string& conversation_id,
                                            const std::string& kind, std::shared_ptr<const Bytes> payload,
                                            std::optional<std::int64_t> created_at = std::nullopt);
};

struct Session {
  std::string access_token;
  std::string refresh_token;
  std::string account_id;
  std::string device_id;
  bool access_valid = true;
};

// An answer a script keeps back on its connection until it is released; release() may be called
// from any thread.
class HeldAnswer {
 public:
  virtual ~HeldAnswer() = default;
  virtual void release() = 0;
};

// The requests matched by one "hold_until" script: each waits until `expected` have arrived.
struct HoldGroup {
  std::size_t expected = 0;
  std::size_t arrived = 0;
  std::vector<std::weak_ptr<HeldAnswer>> waiting;
};

// A reply that a test queued for the next request matching method and path.
struct ScriptedReply {
  std::string method;  // empty: any method
  std::string path;    // the path as sent, without the query
  std::uint16_t status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  bool drop = false;  // close the connection instead of answering
  std::vector<std::pair<std::string, std::string>> headers;  // extra reply headers (e.g. location)
  // The route runs first and its own reply is the one sent (unless dropped); status, body,
  // content type and headers are then not used.
  bool after_route = false;
  bool hold = false;  // the answer waits for State::release_held (or the connection's end)
  // Non-zero: the script serves that many matching requests, and each one's answer waits until
  // all of them have arrived.
  std::size_t hold_until = 0;
  std::size_t matched = 0;            // requests served so far (hold_until scripts)
  std::shared_ptr<HoldGroup> group;   // shared by the requests of one hold_until script
};

// A release file published for the updater.
struct ReleaseFile {
  std::string bytes;
  bool chunked = false;                   // served without a Content-Length
  std::optional<std::size_t> cut_after;   // the connection closes after this many body bytes
};

// The request log keeps the line and headers of the most recent kRequestLogEntries requests, and
// their bodies up to kRequestLogBodyBytes in all: past that, the oldest bodies are dropped first
// (the entry stays, with `body_dropped`), so a run of large uploads cannot fill the memory.
inline constexpr std::size_t kRequestLogEntries = 10'000;
inline constexpr std::size_t kRequestLogBodyBytes = 8u * 1024 * 1024;

struct LoggedRequest {
  std::string method;
  std::string target;  // as sent: path and query, percent-encoding untouched
  std::string authorization;
  std::optional<std::string> content_type;
  std::optional<std::string> content_length;
  std::string user_agent;
  std::string body;
  bool body_dropped = false;  // the body went to keep the log within its bound
};

// One frame for a notice socket: a text frame (its bytes sent as they are, valid UTF-8 or not),
// a binary frame, or the close frame that ends the socket.
struct NoticeFrame {
  enum class Kind : std::uint8_t { text, binary, close };
  Kind kind = Kind::text;
  std::string data;
};

// Something that can receive notice frames (an open WebSocket).
class NoticeSink {
 public:
  virtual ~NoticeSink() = default;
  virtual void send(NoticeFrame frame) = 0;
  // A text frame.
  void push(std::string frame) { send({NoticeFrame::Kind::text, std::move(frame)}); }
};

class State {
 public:
  State();

  // ---- accounts and sessions ----
  // Runs `change(records)` under the mutex; `change` must not call back into the state.
  // The inbox notices of the change are sent before the lock is released.
  template <class F>
  decltype(auto) edit(F&& change) {
    std::lock_guard lock(mutex_);
    InboxNoticeFlush flush{*this};
    return std::forward<F>(change)(records_);
  }
  // The service's one OPAQUE key pair and OPRF seed, made at start.
  const opaque::ServerSetup& opaque_setup() const { return opaque_setup_; }
  // The password file answered for identifiers without an account, made once.
  const opaque::RegistrationUpload& unknown_password_file() const { return unknown_password_file_; }
  // Unix seconds.
  static std::int64_t now();
  // A fresh random text for identifiers of exchanges.
  static std::string new_id();

  void put_account(Account account);
  std::optional<Account> account_by_id(const std::string& account_id) const;
  std::optional<Account> account_by_username(const std::string& username) const;
  // A new session for the account's device (a new device identifier when empty); a device that
  // is not known yet is recorded under the given name.
  Session issue_session(const std::string& account_id, std::string device_id = {},
                        const std::string& device_name = "Appareil de test", const std::string& platform = "test");
  std::optional<Session> session_by_access(const std::string& access_token) const;
  // New tokens for the same account and device; the old ones stop working.
  std::optional<Session> refresh(const std::string& refresh_token);
  // Every access token answers 401 from now on; refresh tokens keep working.
  void expire_access_tokens();
  // Every token, refresh tokens included, answers 401 from now on.
  void revoke_sessions();
  // The session of this access token ends: both of its tokens answer 401 from now on.
  void end_session(const std::string& access_token);
  // Every session of the device (revoked) or of the account (deleted) ends.
  void end_device_sessions(const std::string& device_id);
  void end_account_sessions(const std::string& account_id);

  // ---- app information (GET /v1/app) ----
  void set_app_info(std::string json_text);
  std::string app_info() const;

  // ---- releases (GET /v1/updates/..., GET /v1/releases/{name}) ----
  // The manifest every update check gets; none: the checks get 204.
  void set_update_manifest(std::optional<std::string> json_text);
  std::optional<std::string> update_manifest() const;
  void put_release(const std::string& name, ReleaseFile file);
  std::optional<ReleaseFile> release(const std::string& name) const;

  // ---- blobs (POST, GET, DELETE /v1/blobs) ----
  BlobStore& blobs() { return blobs_; }

  // ---- notice sockets ----
  void attach(const std::string& account_id, const std::string& device_id, std::weak_ptr<NoticeSink> sink);
  // Sends the frame to every open socket of the account; gives how many received it.
  std::size_t notify_account(const std::string& account_id, const std::string& frame);
  // Sends the frame to the open sockets of the account, or of one device when `device_id` is
  // not empty; gives how many received it.
  std::size_t notify(const std::string& account_id, const std::string& device_id, const NoticeFrame& frame);
  // How many notice sockets are open for the account, or for one device when `device_id` is
  // not empty (both empty: all of them).
  std::size_t open_sockets(const std::string& account_id, const std::string& device_id);
  // The inbox batch size (GET /v1/inbox); at least 1.
  void set_inbox_batch(std::size_t size);

  // ---- test control ----
  void add_script(ScriptedReply reply);
  std::optional<ScriptedReply> take_script(const std::string& method, const std::string& path);
  void clear_scripts();
  // Registers an answer held by a script. With a group, this request counts as arrived; when it
  // completes the group, the group's earlier answers are released and false says that this one
  // need not wait. Otherwise true: the answer waits for its release.
  bool hold(const std::weak_ptr<HeldAnswer>& answer, const std::shared_ptr<HoldGroup>& group);
  // Releases every held answer; gives how many were still held.
  std::size_t release_held();
  void log(LoggedRequest request);
  std::vector<LoggedRequest> requests() const;
  void clear_log();

 private:
  struct InboxNoticeFlush {
    State& state;
    ~InboxNoticeFlush() {
      state.send_inbox_notices();
      state.send_account_notices();
    }
  };
  std::string new_token();
  // Sends {"type":"inbox"} to the open sockets of the devices in records_.inbox_notices (mutex held).
  void send_inbox_notices();
  // Sends the frames of records_.account_notices to the accounts' open sockets (mutex held).
  void send_account_notices();

  mutable std::mutex mutex_;
  opaque::ServerSetup opaque_setup_;
  opaque::RegistrationUpload unknown_password_file_;
  Records records_;
  std::vector<Session> sessions_;
  std::string app_info_;
  std::optional<std::string> update_manifest_;
  std::map<std::string, ReleaseFile> releases_;
  BlobStore blobs_;
  struct Socket {
    std::string account_id, device_id;
    std::weak_ptr<NoticeSink> sink;
  };
  std::vector<Socket> sockets_;
  std::deque<ScriptedReply> scripts_;
  std::vector<std::weak_ptr<HeldAnswer>> held_;
  std::deque<LoggedRequest> log_;
  std::size_t log_body_bytes_ = 0;  // the bodies kept in log_
  std::size_t log_bodies_from_ = 0;  // the entries before this one keep no body
};

}  // namespace quorvelle::testservice
