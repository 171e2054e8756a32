#include <cstdio>

#include "quorvelle/version.hpp"

int main() {
  std::printf("Quorvelle %s\n", quorvelle::kVersion);
  return 0;
}
