#pragma once
// What the notice-socket tests share: waiting for what a background task or the service makes
// true, running a task of the runtime to a future, and the service's socket controls.
#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "client_fixture.hpp"

namespace quorvelle::app::testing {

// Polls a condition that another thread makes true; gives up after a long bound rather than
// hanging the suite.
inline bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 4000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

template <class T>
std::future<T> spawn_on(core::Runtime& runtime, core::Task<T> task) {
  auto done = std::make_shared<std::promise<T>>();
  auto future = done->get_future();
  boost::asio::co_spawn(runtime.executor(), std::move(task), [done](std::exception_ptr e, T value) {
    if (e) done->set_exception(e);
    else done->set_value(std::move(value));
  });
  return future;
}

inline std::future<void> spawn_on(core::Runtime& runtime, core::Task<void> task) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  boost::asio::co_spawn(runtime.executor(), std::move(task), [done](std::exception_ptr e) {
    if (e) done->set_exception(e);
    else done->set_value();
  });
  return future;
}

// How many notice sockets of the device are open at the service.
inline std::size_t open_sockets(testsupport::ServiceProcess& at, const std::string& device_id) {
  auto r = at.call("GET", "/_test/sockets?device_id=" + device_id);
  return Json::parse(r.body)["open"].get<std::size_t>();
}

// Sends a frame (see /_test/notify) to the device's one open socket.
inline void notify_device(testsupport::ServiceProcess& at, const std::string& device_id, Json what) {
  what["device_id"] = device_id;
  auto r = at.call("POST", "/_test/notify", what.dump());
  ASSERT_EQ(r.status, 200u) << r.body;
  ASSERT_EQ(Json::parse(r.body)["delivered"], 1) << what.dump();
}

// The events once at least `count` have arrived (fewer when they never do).
inline std::vector<RecordingApp::Event> events_of_app(RecordingApp& app, std::size_t count) {
  std::vector<RecordingApp::Event> seen;
  eventually([&] {
    for (auto& e : app.take()) seen.push_back(std::move(e));
    return seen.size() >= count;
  });
  return seen;
}
inline std::vector<RecordingApp::Event> events_of(Client& c, std::size_t count) { return events_of_app(c.app(), count); }

inline std::string device_of(Client& c) {
  auto tokens = core::block_on(c.core().runtime(), c.core().api()->get().session_tokens());
  return tokens ? tokens->device_id.to_string() : std::string();
}

}  // namespace quorvelle::app::testing
