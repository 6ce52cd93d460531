// For fuzz targets over code that prints to the screen: the messages are not
// what is being tested, and would bury the fuzzer's own report. Include it in
// one target source; it defines the target's start-up hook.
#pragma once

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}
