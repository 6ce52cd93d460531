// The fatal exits and the allocation that must succeed (see v_fatal.h).
#include "vortel/core/v_fatal.h"

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "vortel/core/v_log.h"
#include "vortel/core/v_thunk.h"

void fatal_config(const char* message) {
  std::printf("\aError!  %s\n", message);
  std::fflush(stdout);
  std::exit(1);
}

// The name is shown as given: its letter case is part of a Linux path.
void fatal_open(const char* kind, const char* name) {
  std::printf("Fatal error opening %s file `%s'!\n", kind, name);
  std::fflush(stdout);
  std::exit(1);
}

void fatal_nomem() {
  std::printf("\nRan out of memory!\n");
  log_printf("!Ran out of memory.  Aborting abnormally. (mem=%ld)",
             static_cast<long>(plat::free_memory()));
  log_close();
  std::fflush(stdout);
  std::exit(1);
}

void fatal_abort(int code) {
  close_message_base();
  log_printf("!Vortel exiting abnormally");
  log_close();
  std::fflush(stdout);
  std::exit(code);
}

void* alloc_or_die(size_t size) {
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) fatal_nomem();
  return p;
}

void* realloc_or_die(void* block, size_t size) {
  void* p = std::realloc(block, size != 0 ? size : 1);
  if (p == nullptr) fatal_nomem();
  return p;
}
