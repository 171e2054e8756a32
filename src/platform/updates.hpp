#pragma once
// Signed application updates: the release manifest the service publishes for this platform and
// version, the download of the release file with its progress shown to the page, the minisign
// check against the build's public key, the verified release kept until the user installs it,
// and the installation itself (the program file replaced, then the program restarted).
//
// Release addresses are https, or http on a loopback host only (the local test service): the
// manifest is not signed, and what it says (which version, which file, critical or not) must not
// be open to whoever sits on the network path.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "lib/bridge.hpp"
#include "lib/command_error.hpp"
#include "quorvelle/base/bytes.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {
class HttpClient;
}

namespace quorvelle::app {

class AppHandle;

// An offered release, as the check found it: what the commands read of it (the version and the
// whole manifest) and what downloading it needs.
struct UpdateHandle {
  std::string version;   // as the manifest gives it
  json::Value manifest;  // the manifest as it came, members unknown to the updater included
  std::string url;       // the release file
  std::string signature; // its minisign signature: the .minisig text, or that text in base64
};

struct AvailableUpdate {
  std::string version;
  bool critical = false;
  json::Value notes;  // the manifest's "notes_by_lang", whatever it holds; null without one
  bool ready = false;

  // `critical` and `notes` from a manifest that is an object; false and null otherwise.
  static AvailableUpdate from_update(const UpdateHandle& update, bool ready);
};
QV_RECORD(AvailableUpdate,
          req("version", &Self::version),
          req("critical", &Self::critical),
          req("notes", &Self::notes),
          req("ready", &Self::ready))

struct UpdateInfo {
  std::string current;
  std::optional<AvailableUpdate> latest;  // written as null when none
};
QV_RECORD(UpdateInfo, req("current", &Self::current), opt("latest", &Self::latest))

// The downloaded and verified release, kept until it is installed: at most one, the last
// download's. Every member is a short critical section, never held across a wait.
struct PendingUpdate {
  using Release = std::pair<UpdateHandle, Bytes>;

  // Whether it holds a release of exactly this version text.
  bool holds_version(std::string_view version) const;
  // Keeps the release, discarding the one held before.
  void store(Release release);
  // Takes the release out, leaving nothing.
  std::optional<Release> take();

 private:
  mutable std::mutex mutex_;
  std::optional<Release> held_;
};

// The server base URL (no trailing slash) from which the manifest address is built.
struct ServerUrl {
  std::string text;
};

struct UpdaterSettings {
  std::string current_version;  // the running version
  std::string public_key;       // minisign public key: the key file's text in base64, or the text
  std::string target;           // {{target}} of the manifest address, e.g. "linux"
  std::string arch;             // {{arch}}, e.g. "x86_64"
  std::chrono::milliseconds timeout{30'000};  // for the manifest and for the download
  std::filesystem::path program;  // the program file that an installation replaces
};

// This build's settings: its version, its public key (QV_UPDATER_PUBKEY), its platform, and
// the running program's file.
UpdaterSettings default_updater_settings();

// Whether an address may be used for the manifest or a release file: an absolute https URL, or
// http with a loopback host.
bool acceptable_update_url(std::string_view url);

class Updater {
 public:
  // Requests run on `context`. Lifetime: as an HTTP client's, destroyed when none of its
  // requests is in flight or once the runtime has stopped.
  Updater(boost::asio::io_context& context, UpdaterSettings settings);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  const UpdaterSettings& settings() const { return settings_; }

  // The manifest at `server` + "/v1/updates/{{target}}/{{arch}}/{{current_version}}" with the
  // three filled in. None when the service has no release (204) or offers the running version
  // (equal in all five parts); any other version, a lower one included, is offered. Every
  // failure is the "update_check" error.
  core::Task<std::expected<std::optional<UpdateHandle>, CommandError>> check(std::string_view server);

  // Downloads the release file and checks its signature with the configured key. `progress`
  // gets the bytes received so far and the announced size (none without one) after each piece.
  // Failures: "update_signature" when the key or the signature cannot be read or does not
  // verify; "update_download" for everything else.
  using Progress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;
  core::Task<std::expected<Bytes, CommandError>> download(const UpdateHandle& update, Progress progress);

  // Replaces the program file with the release, atomically: a reader (or a crash) sees the old
  // program or the whole new one, executable. The caller restarts the program.
  [[nodiscard]] std::expected<void, CommandError> install(const UpdateHandle& update, ByteView release);

 private:
  // The HTTP client for an address: an https-only one, or for a loopback host one that also
  // speaks http. Made on first use.
  core::HttpClient* client_for(bool loopback);

  boost::asio::io_context& context_;
  UpdaterSettings settings_;
  std::mutex clients_mutex_;
  std::unique_ptr<core::HttpClient> https_client_;
  std::unique_ptr<core::HttpClient> loopback_client_;
};

// ---- the commands ----

// Saves what must be saved before the program is replaced; nothing to do succeeds.
using SaveBeforeInstall = std::function<core::Task<std::expected<void, CommandError>>()>;

core::Task<Outcome> update_check(Updater& updater, const ServerUrl& server, PendingUpdate& pending);
// Emits "update-progress" [received, total or null] through `app` as the file arrives.
core::Task<Outcome> update_download(Updater& updater, AppHandle& app, const ServerUrl& server, PendingUpdate& pending);
// Takes the pending release, saves through `save`, installs it and asks `app` to restart. The
// release goes back to `pending` when installing fails, and is dropped when saving fails.
core::Task<Outcome> update_install(Updater& updater, AppHandle& app, PendingUpdate& pending, SaveBeforeInstall save);

// What is saved before an installation: the local state of the signed-in account. Nothing is
// saved, and nothing fails, while nobody is signed in, the app is locked or no server is
// configured.
core::Task<std::expected<void, CommandError>> save_signed_in_state(Core& core);

// What update_install saves, given the managed Core.
using SaveStepFor = std::function<SaveBeforeInstall(Core&)>;

// Routes update_check, update_download and update_install to `updater`, which must outlive the
// bridge's calls. Without `save_for`, update_install saves with save_signed_in_state.
void route_update_commands(Bridge& bridge, Updater& updater, SaveStepFor save_for = {});

}  // namespace quorvelle::app
