/*
 * Carries an update through three commands that share one Updater and one PendingUpdate. A check
 * turns the server's manifest into an UpdateHandle; a download repeats the check, fetches the
 * file, verifies its signature and stores handle and bytes together; an install takes that pair
 * out, runs the save step, replaces the program file and asks for a restart. Only verified bytes
 * reach the store, so the install does no checking of its own. Both the manifest address and the
 * file address pass through usable_address, whose loopback answer also selects the HTTP client.
 */
#include "platform/updates.hpp"

#include <utility>

#include "lib/app_handle.hpp"
#include "lib/core.hpp"
#include "platform/minisign.hpp"
#include "platform/version.hpp"
#include "quorvelle/base/files.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/api/http.hpp"
#include "quorvelle/core/api/url.hpp"
#include "quorvelle/updater_key.hpp"
#include "quorvelle/version.hpp"

namespace quorvelle::app {
namespace {

// One error per stage: whatever goes wrong within a stage gives the page the same code and text,
// without the underlying cause.
CommandError check_failed() { return CommandError::with_code("update_check", texts::update_check_failed); }
CommandError download_failed() { return CommandError::with_code("update_download", texts::update_download_failed); }
CommandError signature_refused() {
  return CommandError::with_code("update_signature", texts::update_signature_refused);
}
CommandError install_failed() { return CommandError::with_code("update_install", texts::update_install_failed); }

// The platform as release manifests name it: the operating system and the processor this
// program was built for.
constexpr std::string_view kTarget = "linux";
// The value becomes part of the manifest address and of the key looked up under "platforms". A
// processor not listed, 32-bit RISC-V for one, stops the build.
constexpr std::string_view kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "x86";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#else
#error "unknown processor architecture for release manifests"
#endif

// The placeholder, as written and as a URL parser percent-encodes it.
void fill_placeholder(std::string& text, std::string_view name, std::string_view value) {
  for (const std::string& form : {"{{" + std::string(name) + "}}", "%7B%7B" + std::string(name) + "%7D%7D"}) {
    // The search resumes behind the inserted value, so a value that itself contained the
    // placeholder could not make this loop forever.
    for (auto at = text.find(form); at != std::string::npos; at = text.find(form, at + value.size()))
      text.replace(at, form.size(), value);
  }
}

// The result points into `object` and is valid only as long as that value lives unchanged. A
// missing key and a value that is no object both give null, so lookups need no type check first.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Returns a copy, which stays valid when the manifest is moved. A member of another type counts as
// missing.
std::optional<std::string> string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

struct ParsedAddress {
  std::string text;
  bool loopback = false;
};

// The address in its parsed form, when it is one the updater may use.
std::optional<ParsedAddress> usable_address(std::string_view text) {
  auto url = core::parse_absolute_url(text);
  if (!url) return std::nullopt;
  // Kept in the result because it decides two things: whether plain http passes here, and which
  // client sends the request.
  bool loopback = core::is_loopback_host(*url);
  if (url->scheme() != "https" && !(url->scheme() == "http" && loopback)) return std::nullopt;
  return ParsedAddress{std::string(url->buffer()), loopback};
}

// A two-element array in either case: [1024,4096] with an announced size, [1024,null] without one.
std::string progress_payload(std::uint64_t received, std::optional<std::uint64_t> total) {
  json::Writer w;
  w.begin_array();
  w.unsigned_integer(received);
  if (total) w.unsigned_integer(*total);
  else w.null();
  w.end_array();
  return w.take();
}

}  // namespace

// A "critical" that is not a boolean, such as the string "yes", is ignored and leaves the flag
// false, while the notes are passed on unchecked. `ready` comes from the caller, as the handle
// cannot tell whether its file is held.
AvailableUpdate AvailableUpdate::from_update(const UpdateHandle& update, bool ready) {
  AvailableUpdate a;
  a.version = update.version;
  a.ready = ready;
  if (const json::Value* critical = member(update.manifest, "critical"); critical && critical->is_boolean())
    a.critical = critical->get<bool>();
  if (const json::Value* notes = member(update.manifest, "notes_by_lang")) a.notes = *notes;
  return a;
}

bool PendingUpdate::holds_version(std::string_view version) const {
  std::lock_guard lock(mutex_);
  // Compares text, not parsed versions. Both sides come from check(), which has already removed a
  // leading "v".
  return held_ && held_->first.version == version;
}

void PendingUpdate::store(Release release) {
  // Declared before the inner block so that it outlives the lock guard.
  std::optional<Release> discarded;
  {
    std::lock_guard lock(mutex_);
    discarded = std::exchange(held_, std::move(release));
  }
  // A whole release file is freed outside the lock.
}

std::optional<PendingUpdate::Release> PendingUpdate::take() {
  std::lock_guard lock(mutex_);
  // Reading and emptying happen under one lock, so of two simultaneous installs only one gets the
  // release.
  return std::exchange(held_, std::nullopt);
}

UpdaterSettings default_updater_settings() {
  UpdaterSettings s;
  s.current_version = kVersion;
  s.public_key = std::string(kUpdaterPublicKey);
  s.target = std::string(kTarget);
  s.arch = std::string(kArch);
  // Read at start-up: once an update has replaced the file, the link names the deleted one.
  std::error_code ignored;
  // On failure the path comes back empty, which install() refuses; start-up itself goes on.
  s.program = std::filesystem::read_symlink("/proc/self/exe", ignored);
  return s;
}

bool acceptable_update_url(std::string_view url) { return usable_address(url).has_value(); }

Updater::Updater(boost::asio::io_context& context, UpdaterSettings settings)
    : context_(context), settings_(std::move(settings)) {}

Updater::~Updater() = default;

// The two clients differ in their https_only setting, fixed at creation, hence one slot for each.
// The lock covers the creation, so simultaneous first calls make one client. A failed creation
// returns null and leaves the slot empty, so the next call tries again. The pointer is owned by
// the Updater.
core::HttpClient* Updater::client_for(bool loopback) {
  std::lock_guard lock(clients_mutex_);
  auto& client = loopback ? loopback_client_ : https_client_;
  if (!client) {
    core::HttpSettings http;
    http.total_timeout = settings_.timeout;
    // Redirections included: an https release address never leads to plain http.
    http.https_only = !loopback;
    auto made = core::HttpClient::create(context_, http);
    if (!made) return nullptr;
    client = std::move(*made);
  }
  return client.get();
}

core::Task<std::expected<std::optional<UpdateHandle>, CommandError>> Updater::check(std::string_view server) {
  std::string endpoint = std::string(server) + "/v1/updates/{{target}}/{{arch}}/{{current_version}}";
  // For linux, x86_64 and 1.4.0 the path becomes /v1/updates/linux/x86_64/1.4.0. Filling comes
  // before parsing, so the address that is checked is the one that is sent.
  fill_placeholder(endpoint, "target", settings_.target);
  fill_placeholder(endpoint, "arch", settings_.arch);
  fill_placeholder(endpoint, "current_version", settings_.current_version);
  auto address = usable_address(endpoint);
  if (!address) co_return std::unexpected(check_failed());
  auto current = SemVer::parse(settings_.current_version);
  core::HttpClient* http = client_for(address->loopback);
  // The running version must parse too, since the offer is compared with it; if it does not, no
  // request is sent.
  if (!current || !http) co_return std::unexpected(check_failed());

  core::HttpRequest request;
  request.url = address->text;
  request.total_timeout = settings_.timeout;
  // Release hosts may move files behind a redirection; the client's scheme rule still holds.
  request.follow_redirects = true;
  auto reply = co_await http->send(std::move(request));
  if (!reply) co_return std::unexpected(check_failed());
  // Tested before the general range, because 204 lies within 200 to 299 but has no manifest to
  // parse.
  if (reply->status == 204) co_return std::nullopt;
  if (reply->status < 200 || reply->status > 299) co_return std::unexpected(check_failed());
  auto manifest = json::parse(as_text(reply->body));
  if (!manifest || !manifest->is_object()) co_return std::unexpected(check_failed());

  auto version = string_member(*manifest, "version");
  // "name" stands in when "version" is absent or not a string. With the "v" removed below,
  // "v1.5.0" is handled as "1.5.0".
  if (!version) version = string_member(*manifest, "name");
  if (!version) co_return std::unexpected(check_failed());
  if (version->starts_with('v')) version->erase(0, 1);
  auto offered = SemVer::parse(*version);
  if (!offered) co_return std::unexpected(check_failed());
  // Build metadata counts: 1.4.0+2 is offered to a running 1.4.0+1.
  if (*offered == *current) co_return std::nullopt;

  // This platform's file when the manifest lists files per platform, else the manifest's own.
  const json::Value* source = &*manifest;
  if (const json::Value* platforms = member(*manifest, "platforms"); platforms && platforms->is_object()) {
    // The key looks like "linux-x86_64". Without such an entry `source` stays on the manifest,
    // whose own url and signature are then required.
    if (const json::Value* entry = member(*platforms, settings_.target + "-" + settings_.arch)) source = entry;
  }
  auto url = string_member(*source, "url");
  auto signature = string_member(*source, "signature");
  if (!url || !signature) co_return std::unexpected(check_failed());
  // Checked already here, so an offer whose file could not be fetched fails the check and is never
  // shown.
  auto file = usable_address(*url);
  if (!file) co_return std::unexpected(check_failed());

  UpdateHandle update;
  update.version = std::move(*version);
  update.url = std::move(file->text);
  update.signature = std::move(*signature);
  // `source` points into the manifest and must not be used after this move; url and signature were
  // copied out before.
  update.manifest = std::move(*manifest);
  co_return update;
}

// `update` is held by reference across the wait, so the caller must keep it alive until the task
// ends.
core::Task<std::expected<Bytes, CommandError>> Updater::download(const UpdateHandle& update, Progress progress) {
  auto address = usable_address(update.url);
  if (!address) co_return std::unexpected(download_failed());
  core::HttpClient* http = client_for(address->loopback);
  if (!http) co_return std::unexpected(download_failed());

  core::HttpRequest request;
  request.url = address->text;
  request.total_timeout = settings_.timeout;
  // Release hosts may move files behind a redirection; the client's scheme rule still holds.
  request.follow_redirects = true;
  std::uint64_t received = 0;
  // The references stay valid while the request runs because `received` and `progress` live in
  // this coroutine's frame.
  request.on_progress = [&received, &progress](std::uint16_t status, std::size_t chunk,
                                               std::optional<std::uint64_t> total) {
    // An error page is no part of the release.
    if (status < 200 || status > 299) return;
    received += chunk;
    if (progress) progress(received, total);
  };
  auto reply = co_await http->send(std::move(request));
  if (!reply || reply->status < 200 || reply->status > 299) co_return std::unexpected(download_failed());

  auto key = minisign::parse_public_key(settings_.public_key);
  if (!key) co_return std::unexpected(signature_refused());
  // The signature covers the whole file, so nothing is returned until the complete body has
  // passed.
  if (!minisign::verify(*key, reply->body, update.signature)) co_return std::unexpected(signature_refused());
  // Kept as plain bytes until the install: one copy of a release, once per update.
  co_return Bytes(reply->body.begin(), reply->body.end());
}

std::expected<void, CommandError> Updater::install(const UpdateHandle&, ByteView release) {
  // Empty when the link to the running program could not be read at start-up.
  if (settings_.program.empty()) return std::unexpected(install_failed());
  using std::filesystem::perms;
  // Mode 0755: the owner may read, write and execute (7), group and others may read and execute (5
  // each).
  constexpr perms executable = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                               perms::others_exec;
  if (!write_file_atomic(settings_.program, release, executable)) return std::unexpected(install_failed());
  return {};
}

// ---- the commands ----

core::Task<Outcome> update_check(Updater& updater, const ServerUrl& server, PendingUpdate& pending) {
  UpdateInfo info{updater.settings().current_version, std::nullopt};
  auto found = co_await updater.check(server.text);
  if (!found) co_return std::move(found.error());
  if (*found) {
    // True when this very version was downloaded earlier. `*found` is the optional offer,
    // `**found` the handle in it.
    bool ready = pending.holds_version((*found)->version);
    info.latest = AvailableUpdate::from_update(**found, ready);
  }
  co_return reply_with(info);
}

core::Task<Outcome> update_download(Updater& updater, AppHandle& app, const ServerUrl& server, PendingUpdate& pending) {
  UpdateInfo info{updater.settings().current_version, std::nullopt};
  // Asks the server again, so the file fetched is the one offered now, which may be newer than the
  // one the page last showed.
  auto found = co_await updater.check(server.text);
  if (!found) co_return std::move(found.error());
  if (!*found) co_return reply_with(info);

  // Moved into a local of this coroutine, which keeps it alive for download().
  UpdateHandle update = std::move(**found);
  auto bytes = co_await updater.download(update, [&app](std::uint64_t received, std::optional<std::uint64_t> total) {
    app.emit("update-progress", progress_payload(received, total));
  });
  if (!bytes) co_return std::move(bytes.error());
  // Must precede the store, which moves `update` away.
  info.latest = AvailableUpdate::from_update(update, true);
  pending.store({std::move(update), std::move(*bytes)});
  co_return reply_with(info);
}

core::Task<Outcome> update_install(Updater& updater, AppHandle& app, PendingUpdate& pending, SaveBeforeInstall save) {
  // Taken out before the save, so a second install arriving meanwhile finds nothing ready.
  auto release = pending.take();
  if (!release) co_return CommandError::invalid_input(texts::update_none_ready);
  // A release taken out stays out when saving fails: the next install needs a new download.
  if (save) {
    auto saved = co_await save();
    if (!saved) co_return std::move(saved.error());
  }
  // install() only reads the pair, so it is still whole when a failure puts it back for another
  // attempt without a new download.
  if (auto installed = updater.install(release->first, release->second); !installed) {
    pending.store(std::move(*release));
    co_return std::move(installed.error());
  }
  app.restart();
  co_return reply_null();
}

core::Task<std::expected<void, CommandError>> save_signed_in_state(Core& core) {
  // Declared outside the block so that the name survives leaving the gate.
  std::optional<std::string> account;
  {
    // The admission gate, as for any command that touches the account, and left again before
    // the save: locked, or without a server, there is nobody whose state could be written.
    auto unlocked = core.unlocked_api();
    if (!unlocked) co_return std::expected<void, CommandError>();
    account = co_await core.signed_in_account();
  }
  if (!account) co_return std::expected<void, CommandError>();
  co_return co_await core.save_local_state(std::move(*account));
}

void route_update_commands(Bridge& bridge, Updater& updater, SaveStepFor save_for) {
  // The inner lambda keeps a reference to the Core, which must therefore outlive the save.
  if (!save_for) save_for = [](Core& core) -> SaveBeforeInstall { return [&core] { return save_signed_in_state(core); }; };
  bridge.route("update_check", AsyncHandler([&updater](Call& call) -> core::Task<Outcome> {
    co_return co_await update_check(updater, call.server(), call.pending());
  }));
  bridge.route("update_download", AsyncHandler([&updater](Call& call) -> core::Task<Outcome> {
    co_return co_await update_download(updater, call.app(), call.server(), call.pending());
  }));
  // The only route that needs `save_for`, so it can be moved in. The step is made anew for each
  // call from that call's Core.
  bridge.route("update_install", AsyncHandler([&updater, save_for = std::move(save_for)](Call& call) -> core::Task<Outcome> {
    co_return co_await update_install(updater, call.app(), call.pending(), save_for(call.core()));
  }));
}

}  // namespace quorvelle::app
