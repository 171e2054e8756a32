#pragma once
// The UI test host: serves the web interface (the program's embedded table, or a folder) on
// 127.0.0.1 with the shell's headers and policy, injects the shell's page script with the host's
// own call address and event source, and carries the page's calls to a real Core and Bridge
// routed exactly as the program routes them.
//
//   GET  /<path>           a file; HTML pages get the page script and the content security policy
//   POST /ipc/<command>    a command call in the shell's format (JSON or raw bytes, x- headers);
//                          the reply kind in X-Quorvelle-Reply
//   GET  /ipc/events       the events, as server-sent events {"event", "payload"}
//   GET  /_host/record     what the AppHandle recorded (restarts, attention, notifications,
//                          opened links) and the number of event listeners, for the driver
//   POST /_host/clock?advance=<seconds>
//                          moves the core's clock forward (whole seconds, 0 to 86,400 at a
//                          time); answers {"offset": seconds ahead of the system clock}
//
// Every request must name the host's own address in Host; calls and the event stream are taken
// only from the host's own origin.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/assets.hpp"
#include "lib/app_handle.hpp"
#include "lib/bridge.hpp"
#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/clock.hpp"

namespace quorvelle::uihost {

// The events of the page, fanned out to every open event stream.
class EventHub {
 public:
  struct Subscriber {
    std::deque<std::string> queue;
    bool closed = false;
  };
  std::shared_ptr<Subscriber> subscribe();
  void unsubscribe(const std::shared_ptr<Subscriber>& s);
  void publish(std::string message);
  // Waits until the subscriber has messages or is closed, at most `timeout`; takes them.
  std::vector<std::string> take(const std::shared_ptr<Subscriber>& s, std::chrono::milliseconds timeout);
  void close_all();
  std::size_t count();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::shared_ptr<Subscriber>> subscribers_;
};

// The shell as the application sees it, recorded for the driver.
class RecordingApp final : public app::AppHandle {
 public:
  explicit RecordingApp(EventHub& events) : events_(events) {}
  void emit(std::string_view event, std::string payload) override;
  void restart() override;
  void focus_main_window() override;
  bool request_attention() override;
  bool open_uri(std::string_view uri) override;
  bool show_notification(std::string_view title, std::string_view body) override;
  // {"restarts", "focus", "attention", "notifications": [{title, body}], "links": [uri]}
  std::string record_json();

 private:
  EventHub& events_;
  std::mutex mutex_;
  int restarts_ = 0;
  int focus_ = 0;
  int attention_ = 0;
  std::vector<std::pair<std::string, std::string>> notifications_;
  std::vector<std::string> links_;
};

// The core's clock: the system clock moved ahead by what the driver asked for, so that a test
// reaches a later time (a scheduled message's) without waiting for it. Thread-safe.
class HostClock final : public Clock {
 public:
  std::int64_t now_millis() const override { return system_clock().now_millis() + offset_.load(); }
  // The new offset in seconds.
  std::int64_t advance_seconds(std::int64_t seconds) { return (offset_.fetch_add(seconds * 1000) + seconds * 1000) / 1000; }

 private:
  std::atomic<std::int64_t> offset_{0};
};

// Where the files come from.
class FileSource {
 public:
  struct File {
    std::string mime;
    Bytes bytes;
  };
  virtual ~FileSource() = default;
  virtual std::optional<File> get(const std::string& path) const = 0;
};
std::unique_ptr<FileSource> table_source(const app::AssetTable& table);
std::unique_ptr<FileSource> folder_source(std::filesystem::path folder);

// The HTTP side: one thread per connection, all of them ended by stop().
class HttpHost {
 public:
  HttpHost(const FileSource& files, app::Bridge& bridge, RecordingApp& app, EventHub& events, HostClock& clock);
  ~HttpHost();
  // Listens on 127.0.0.1:port (0: a free one); false with the reason in `error`. The policy's
  // media origins are `media_origins` when given (origins separated by spaces, as a build
  // configured with them would have), else the build's.
  bool listen(std::uint16_t port, std::string& error, std::optional<std::string> media_origins = std::nullopt);
  std::uint16_t port() const { return port_; }
  void start();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace quorvelle::uihost
