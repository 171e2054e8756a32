#include "quorvelle/testsupport/descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quorvelle::testsupport {

namespace {

// The undefined-behaviour sanitizer checks each virtual call's object the first time it sees
// its type, and that check needs a free descriptor (it probes the memory through a pipe). The
// error-code comparisons that a failed open() leads to are made once here, while descriptors are
// still free, so that the sanitizer knows those types before they run out.
void make_error_code_calls() {
  for (const std::error_category* category : {&std::system_category(), &std::generic_category()}) {
    std::error_code code(EMFILE, *category);
    volatile bool same = code == std::errc::no_such_file_or_directory || code == std::errc::too_many_files_open;
    (void)same;
    volatile std::size_t length = code.message().size();
    (void)length;
    volatile int value = code.default_error_condition().value();
    (void)value;
  }
}

}  // namespace

DescriptorsExhausted::DescriptorsExhausted() {
  make_error_code_calls();
  if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
  int highest = 2;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  // The iterator's own descriptor is closed again; `highest` may name it, which only leaves
  // one more free number below the limit, taken like the others.
  rlimit lowered = saved_;
  lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
  if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) throw std::runtime_error("setrlimit failed");
  for (;;) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    taken_.push_back(fd);
  }
}

DescriptorsExhausted::~DescriptorsExhausted() {
  for (int fd : taken_) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved_);
}

std::vector<UnreadableFileCase> unreadable_file_cases() {
  return {
      {"out of descriptors", [](const std::filesystem::path&) { return std::make_unique<DescriptorsExhausted>(); },
       std::errc::too_many_files_open},
      {"a folder in its place",
       [](const std::filesystem::path& file) {
         std::filesystem::remove(file);
         std::filesystem::create_directories(file / "inner");
         return std::unique_ptr<DescriptorsExhausted>();
       },
       std::errc::invalid_argument},
  };
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

}  // namespace quorvelle::testsupport
