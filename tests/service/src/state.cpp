/*
 * Holds accounts, devices, sessions, inboxes, open sockets, scripted replies and a request log in
 * memory, guarded by one mutex. Most State methods lock, change or copy out, and unlock, so their
 * callers work on copies. The Records methods and the two notice senders take no lock themselves
 * and depend on their caller for it. Adding an inbox item just queues the device id; sockets hear
 * of it when the queued notices are sent. notify and the held-answer methods gather their targets
 * under the lock and call them once it is released.
 */
#include "quorvelle/testservice/state.hpp"

#include <algorithm>
#include <chrono>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/uuid.hpp"

namespace quorvelle::testservice {

// The OPAQUE setup is generated afresh for each State, so password files registered with one State
// do not work with another.
State::State()
    : opaque_setup_(opaque::ServerSetup::generate()),
      unknown_password_file_(opaque::make_fake_registration_upload()),
      app_info_(R"({"badges":[],"announcements":[],"settings":{"registrations_open":true,"calls_enabled":true,"uploads_enabled":true,"community_creation_enabled":true,"support_url":null,"terms_url":null,"privacy_url":null}})") {}

std::string State::new_token() { return base64url_encode(system_random().bytes(32)); }

std::int64_t State::now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string State::new_id() { return base64url_encode(system_random().bytes(16)); }

// Points at the stored record, so edits through the pointer change the state itself; null when the
// id is unknown.
Account* Records::account(const std::string& account_id) {
  auto it = accounts.find(account_id);
  return it == accounts.end() ? nullptr : &it->second;
}

// An exact account id wins over a username. The fallback lowers ASCII letters only, so "Bruno"
// finds "bruno"; it relies on usernames being stored in lower case.
Account* Records::account_by_identifier(const std::string& identifier) {
  if (auto* a = account(identifier)) return a;
  std::string lower = identifier;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (auto& [id, a] : accounts)
    if (a.username == lower) return &a;
  return nullptr;
}

// Unknown, revoked and belonging to another account all give the same null, so callers need no
// separate ownership check.
Device* Records::live_device(const std::string& account_id, const std::string& device_id) {
  auto it = devices.find(device_id);
  if (it == devices.end() || it->second.revoked || it->second.account_id != account_id) return nullptr;
  return &it->second;
}

std::vector<std::string> Records::live_devices_of(const std::string& account_id) const {
  std::vector<std::string> ids;
  for (const auto& [id, d] : devices)
    if (d.account_id == account_id && !d.revoked) ids.push_back(id);
  return ids;
}

std::optional<std::string> Records::add_inbox_item(const std::string& device_id, const std::string& conversation_id,
                                                   const std::string& kind, const Bytes& payload,
                                                   std::optional<std::int64_t> created_at) {
  // Copies the payload once into shared storage; callers filing one payload for several devices
  // can use the other overload and share a single buffer.
  return add_inbox_item(device_id, conversation_id, kind, std::make_shared<const Bytes>(payload), created_at);
}

std::optional<std::string> Records::add_inbox_item(const std::string& device_id, const std::string& conversation_id,
                                                   const std::string& kind, std::shared_ptr<const Bytes> payload,
                                                   std::optional<std::int64_t> created_at) {
  auto d = devices.find(device_id);
  // An unknown or revoked device gets neither an item nor a notice, and the caller learns of it by
  // the missing id.
  if (d == devices.end() || d->second.revoked) return std::nullopt;
  std::string id = Uuid::v4(system_random()).to_string();
  inboxes[device_id].push_back({id, conversation_id, kind, std::move(payload), created_at.value_or(State::now())});
  // Queued once per item; duplicates are folded when send_inbox_notices runs.
  inbox_notices.push_back(device_id);
  return id;
}

void State::put_account(Account account) {
  std::lock_guard lock(mutex_);
  auto id = account.account_id;
  records_.accounts[id] = std::move(account);
}

std::optional<Account> State::account_by_id(const std::string& account_id) const {
  std::lock_guard lock(mutex_);
  auto it = records_.accounts.find(account_id);
  if (it == records_.accounts.end()) return std::nullopt;
  return it->second;
}

std::optional<Account> State::account_by_username(const std::string& username) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, a] : records_.accounts)
    if (a.username == username) return a;
  return std::nullopt;
}

Session State::issue_session(const std::string& account_id, std::string device_id, const std::string& device_name,
                             const std::string& platform) {
  std::lock_guard lock(mutex_);
  if (device_id.empty()) device_id = Uuid::v4(system_random()).to_string();
  // try_emplace leaves an existing device untouched: a known id keeps its name, platform and
  // creation time, and just last_seen_at moves. An empty id was replaced by a fresh UUID above, so
  // it adds a device.
  auto [device, added] = records_.devices.try_emplace(device_id);
  if (added) {
    device->second.id = device_id;
    device->second.account_id = account_id;
    device->second.name = device_name;
    device->second.platform = platform;
    device->second.created_at = now();
  }
  device->second.last_seen_at = now();
  Session s{new_token(), new_token(), account_id, std::move(device_id), true};
  sessions_.push_back(s);
  return s;
}

std::optional<Session> State::session_by_access(const std::string& access_token) const {
  std::lock_guard lock(mutex_);
  for (const auto& s : sessions_)
    if (s.access_valid && s.access_token == access_token) return s;
  return std::nullopt;
}

std::optional<Session> State::refresh(const std::string& refresh_token) {
  std::lock_guard lock(mutex_);
  for (auto& s : sessions_) {
    // Sessions without a refresh token are skipped, so an empty argument matches none of them.
    if (s.refresh_token.empty() || s.refresh_token != refresh_token) continue;
    // Both tokens are replaced in place, so the refresh token just used stops working, and a
    // session whose access had expired becomes valid again.
    s.access_token = new_token();
    s.refresh_token = new_token();
    s.access_valid = true;
    return s;
  }
  return std::nullopt;
}

void State::expire_access_tokens() {
  std::lock_guard lock(mutex_);
  // The sessions stay in the list, which lets refresh revive them; revoke_sessions removes them
  // for good.
  for (auto& s : sessions_) s.access_valid = false;
}

void State::revoke_sessions() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

void State::end_session(const std::string& access_token) {
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [&](const Session& s) { return s.access_token == access_token; });
}

void State::end_device_sessions(const std::string& device_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [&](const Session& s) { return s.device_id == device_id; });
}

void State::end_account_sessions(const std::string& account_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [&](const Session& s) { return s.account_id == account_id; });
}

void State::set_app_info(std::string json_text) {
  std::lock_guard lock(mutex_);
  app_info_ = std::move(json_text);
}

void State::set_update_manifest(std::optional<std::string> json_text) {
  std::lock_guard lock(mutex_);
  update_manifest_ = std::move(json_text);
}

std::optional<std::string> State::update_manifest() const {
  std::lock_guard lock(mutex_);
  return update_manifest_;
}

void State::put_release(const std::string& name, ReleaseFile file) {
  std::lock_guard lock(mutex_);
  releases_[name] = std::move(file);
}

std::optional<ReleaseFile> State::release(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = releases_.find(name);
  if (it == releases_.end()) return std::nullopt;
  return it->second;
}

std::string State::app_info() const {
  std::lock_guard lock(mutex_);
  return app_info_;
}

void State::attach(const std::string& account_id, const std::string& device_id, std::weak_ptr<NoticeSink> sink) {
  std::lock_guard lock(mutex_);
  // Sockets are held weakly and do not unregister themselves, so dead entries are swept out here
  // before the list grows.
  std::erase_if(sockets_, [](const Socket& s) { return s.sink.expired(); });
  sockets_.push_back({account_id, device_id, std::move(sink)});
}

std::size_t State::notify_account(const std::string& account_id, const std::string& frame) {
  // The empty device id makes notify select by account.
  return notify(account_id, {}, {NoticeFrame::Kind::text, frame});
}

// A non-empty device id decides alone and the account id is then ignored. Returns how many live
// sinks were sent the frame.
std::size_t State::notify(const std::string& account_id, const std::string& device_id, const NoticeFrame& frame) {
  std::vector<std::shared_ptr<NoticeSink>> targets;
  {
    std::lock_guard lock(mutex_);
    // Locking each weak pointer keeps its sink alive until the send below, which runs without the
    // mutex held.
    for (const auto& s : sockets_)
      if ((device_id.empty() && s.account_id == account_id) || (!device_id.empty() && s.device_id == device_id))
        if (auto sink = s.sink.lock()) targets.push_back(std::move(sink));
  }
  for (auto& t : targets) t->send(frame);
  return targets.size();
}

std::size_t State::open_sockets(const std::string& account_id, const std::string& device_id) {
  std::lock_guard lock(mutex_);
  // The count below does not look at expiry, so dead sockets must go first. With both ids empty,
  // every remaining socket counts.
  std::erase_if(sockets_, [](const Socket& s) { return s.sink.expired(); });
  return static_cast<std::size_t>(std::count_if(sockets_.begin(), sockets_.end(), [&](const Socket& s) {
    if (!device_id.empty()) return s.device_id == device_id;
    return account_id.empty() || s.account_id == account_id;
  }));
}

void State::set_inbox_batch(std::size_t size) {
  std::lock_guard lock(mutex_);
  // A batch of 0 is raised to 1.
  records_.inbox_batch = std::max<std::size_t>(size, 1);
}

// Reads records_ and sockets_ without locking, so the caller has to hold the mutex.
void State::send_inbox_notices() {
  if (records_.inbox_notices.empty()) return;
  auto devices = std::move(records_.inbox_notices);
  // A moved-from vector has unspecified contents; clearing it guarantees an empty queue for the
  // next items.
  records_.inbox_notices.clear();
  // Sorting serves both unique, which removes only neighbouring duplicates, and the binary search
  // below. Three new items for one device thus give one frame per socket.
  std::sort(devices.begin(), devices.end());
  devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
  std::erase_if(sockets_, [](const Socket& s) { return s.sink.expired(); });
  // Pushing only queues the frame on the socket's strand: nothing here calls back into the state.
  for (const auto& s : sockets_)
    if (std::binary_search(devices.begin(), devices.end(), s.device_id))
      if (auto sink = s.sink.lock()) sink->push(R"({"type":"inbox"})");
}

// Like send_inbox_notices, it expects the mutex to be held. Notices go out in queue order and are
// not merged, since each carries its own frame.
void State::send_account_notices() {
  if (records_.account_notices.empty()) return;
  auto notices = std::move(records_.account_notices);
  records_.account_notices.clear();
  std::erase_if(sockets_, [](const Socket& s) { return s.sink.expired(); });
  for (const auto& n : notices)
    for (const auto& s : sockets_)
      if (s.account_id == n.account_id)
        if (auto sink = s.sink.lock()) sink->push(n.frame);
}

const CommunityMember* Community::member(const std::string& account_id) const {
  for (const auto& m : members)
    if (m.account_id == account_id) return &m;
  return nullptr;
}

// Membership is checked first, so an account that is not in the member list gets 0 whatever else
// holds. For ordinary members the default roles and their own roles are joined bit by bit: 0b001
// and 0b100 give 0b101. The administrator bit widens the result to all permissions.
std::int64_t Community::permissions_of(const std::string& account_id) const {
  const CommunityMember* m = member(account_id);
  if (!m) return 0;
  if (account_id == owner) return community_permission::all;
  std::int64_t bits = 0;
  for (const auto& role : roles)
    if (role.is_default || std::find(m->role_ids.begin(), m->role_ids.end(), role.id) != m->role_ids.end())
      bits |= role.permissions;
  if (bits & community_permission::administrator) return community_permission::all;
  return bits;
}

void State::add_script(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(std::move(reply));
}

// Takes the first script in queue order whose path is equal; an empty script method matches any
// method. With hold_until 0 the script serves one request and is gone.
std::optional<ScriptedReply> State::take_script(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
    if (it->path != path || (!it->method.empty() && it->method != method)) continue;
    if (it->hold_until == 0) {
      auto r = std::move(*it);
      scripts_.erase(it);
      return r;
    }
    // A hold_until script stays queued until it has served all of its requests.
    if (!it->group) {
      // Created on the first match and shared by every copy handed out, so that hold can count the
      // arrivals together.
      it->group = std::make_shared<HoldGroup>();
      it->group->expected = it->hold_until;
    }
    ++it->matched;
    // Copied before the erase, which would invalidate the iterator. With hold_until 3, the third
    // match still gets its reply and then removes the script.
    auto r = *it;
    if (it->matched >= it->hold_until) scripts_.erase(it);
    return r;
  }
  return std::nullopt;
}

// Returns true when the answer is parked and false when the caller should answer at once. With
// three expected, the first two arrivals wait; the third releases them and gets false.
bool State::hold(const std::weak_ptr<HeldAnswer>& answer, const std::shared_ptr<HoldGroup>& group) {
  std::vector<std::shared_ptr<HeldAnswer>> released;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(held_, [](const auto& h) { return h.expired(); });
    if (!group) {
      held_.push_back(answer);
      return true;
    }
    if (++group->arrived < group->expected) {
      group->waiting.push_back(answer);
      // Listed in held_ too, so release_held can free a group that never fills.
      held_.push_back(answer);
      return true;
    }
    for (auto& w : group->waiting)
      if (auto h = w.lock()) released.push_back(std::move(h));
    group->waiting.clear();
    // The group's answers leave held_ here, otherwise release_held would release them a second
    // time.
    std::erase_if(held_, [&](const auto& w) {
      auto h = w.lock();
      return !h || std::find(released.begin(), released.end(), h) != released.end();
    });
  }
  // Released after the lock's scope ends, so an answer is free to call back into the state.
  for (auto& h : released) h->release();
  return false;
}

std::size_t State::release_held() {
  std::vector<std::shared_ptr<HeldAnswer>> released;
  {
    std::lock_guard lock(mutex_);
    for (auto& w : held_)
      if (auto h = w.lock()) released.push_back(std::move(h));
    held_.clear();
  }
  for (auto& h : released) h->release();
  return released.size();
}

void State::clear_scripts() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
}

namespace {

// Gives the body's memory back (clearing alone keeps the capacity).
std::size_t drop_body(LoggedRequest& entry) {
  std::size_t size = entry.body.size();
  if (size != 0) {
    std::string().swap(entry.body);
    // Lets a reader of the log tell a dropped body from one that was empty.
    entry.body_dropped = true;
  }
  return size;
}

}  // namespace

void State::log(LoggedRequest request) {
  std::lock_guard lock(mutex_);
  // A body larger than the whole budget is dropped up front; otherwise making room for it would
  // cost all the older bodies as well.
  if (request.body.size() > kRequestLogBodyBytes) drop_body(request);
  // log_body_bytes_ equals the sum of the body sizes still kept, so each change to a body or entry
  // must adjust it. With a budget of 100 and bodies of 60, 30 and 50, the total of 140 drops the
  // oldest body and leaves 80.
  log_body_bytes_ += request.body.size();
  log_.push_back(std::move(request));
  if (log_.size() > kRequestLogEntries) {
    log_body_bytes_ -= log_.front().body.size();
    log_.pop_front();
    // log_bodies_from_ indexes the oldest entry that may still have its body; removing the front
    // shifts every index down by one.
    if (log_bodies_from_ > 0) --log_bodies_from_;
  }
  while (log_body_bytes_ > kRequestLogBodyBytes) log_body_bytes_ -= drop_body(log_[log_bodies_from_++]);
}

std::vector<LoggedRequest> State::requests() const {
  std::lock_guard lock(mutex_);
  return {log_.begin(), log_.end()};
}

void State::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
  // The total and the index describe log_ and must be reset with it, or the next eviction would
  // start from a wrong position.
  log_body_bytes_ = 0;
  log_bodies_from_ = 0;
}

}  // namespace quorvelle::testservice
