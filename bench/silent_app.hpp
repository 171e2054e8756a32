#pragma once
// The shell as a benchmark's commands see it: events go nowhere and the desktop is absent.
#include <string>
#include <string_view>

#include "lib/app_handle.hpp"

namespace quorvelle::bench {

class SilentApp final : public app::AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  void restart() override {}
  void focus_main_window() override {}
  bool request_attention() override { return false; }
  bool open_uri(std::string_view) override { return false; }
  bool show_notification(std::string_view, std::string_view) override { return false; }
};

}  // namespace quorvelle::bench
