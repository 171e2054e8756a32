#pragma once
// A process out of file descriptors, for as long as the object lives: every open(), socket()
// or pipe() fails with EMFILE. The soft limit is lowered to just above the highest descriptor
// in use and the free numbers below it are taken; the destructor gives everything back.
// Descriptors already open keep working, so a connection made before still carries requests.
#include <sys/resource.h>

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

}  // namespace quorvelle::testsupport
