#pragma once
// A process out of file descriptors, for as long as the object lives: every open(), socket()
// or pipe() fails with EMFILE. The soft limit is lowered to just above the highest descriptor
// in use and the free numbers below it are taken; the destructor gives everything back.
// Descriptors already open keep working, so a connection made before still carries requests.
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace quorvelle::testsupport {

class DescriptorsExhausted {
 public:
  DescriptorsExhausted();
  ~DescriptorsExhausted();
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// The ways a file that exists can fail to be read, for the readers that must tell that apart
// from a file that was read and did not open. `arrange` makes the file at the path unreadable
// and gives what keeps it so (descriptors taken) for as long as the caller holds it.
struct UnreadableFileCase {
  std::string name;
  std::function<std::unique_ptr<DescriptorsExhausted>(const std::filesystem::path& file)> arrange;
  std::errc error;  // what the read reports
};
std::vector<UnreadableFileCase> unreadable_file_cases();

// The names of the entries of a folder.
std::set<std::string> names_in(const std::filesystem::path& folder);

}  // namespace quorvelle::testsupport
