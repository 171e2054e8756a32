#pragma once
// The service's whole memory: accounts, sessions, the app information, the open notice sockets
// and, for the tests, scripted replies and the log of requests. One mutex guards it all; every
// member function takes it, so handlers never hold it across a wait.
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

#include "quorvelle/json/value.hpp"

namespace quorvelle::testservice {

struct Account {
  std::string account_id;
  std::string username;
  bool discoverable = true;
  // The public profile's optional texts, by key ("display_name", "bio", ...).
  std::map<std::string, std::string> profile;
};

struct Session {
  std::string access_token;
  std::string refresh_token;
  std::string account_id;
  std::string device_id;
  bool access_valid = true;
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
};

struct LoggedRequest {
  std::string method;
  std::string target;  // as sent: path and query, percent-encoding untouched
  std::string authorization;
  std::optional<std::string> content_type;
  std::optional<std::string> content_length;
  std::string user_agent;
  std::string body;
};

// Something that can receive notice frames (an open WebSocket).
class NoticeSink {
 public:
  virtual ~NoticeSink() = default;
  virtual void push(std::string frame) = 0;
};

class State {
 public:
  State();

  // ---- accounts and sessions ----
  void put_account(Account account);
  std::optional<Account> account_by_id(const std::string& account_id) const;
  std::optional<Account> account_by_username(const std::string& username) const;
  // A new session for the account's device (a new device identifier when empty).
  Session issue_session(const std::string& account_id, std::string device_id = {});
  std::optional<Session> session_by_access(const std::string& access_token) const;
  // New tokens for the same account and device; the old ones stop working.
  std::optional<Session> refresh(const std::string& refresh_token);
  // Every access token answers 401 from now on; refresh tokens keep working.
  void expire_access_tokens();
  // Every token, refresh tokens included, answers 401 from now on.
  void revoke_sessions();

  // ---- app information (GET /v1/app) ----
  void set_app_info(std::string json_text);
  std::string app_info() const;

  // ---- notice sockets ----
  void attach(const std::string& account_id, const std::string& device_id, std::weak_ptr<NoticeSink> sink);
  // Sends the frame to every open socket of the account; gives how many received it.
  std::size_t notify_account(const std::string& account_id, const std::string& frame);

  // ---- test control ----
  void add_script(ScriptedReply reply);
  std::optional<ScriptedReply> take_script(const std::string& method, const std::string& path);
  void clear_scripts();
  void log(LoggedRequest request);
  std::vector<LoggedRequest> requests() const;
  void clear_log();

 private:
  std::string new_token();

  mutable std::mutex mutex_;
  std::map<std::string, Account> accounts_;  // by account id
  std::vector<Session> sessions_;
  std::string app_info_;
  struct Socket {
    std::string account_id, device_id;
    std::weak_ptr<NoticeSink> sink;
  };
  std::vector<Socket> sockets_;
  std::deque<ScriptedReply> scripts_;
  std::vector<LoggedRequest> log_;
};

}  // namespace quorvelle::testservice
