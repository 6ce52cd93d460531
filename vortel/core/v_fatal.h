// The four ways vortel ends early, and the allocation that must succeed.
//
// Each fatal routine prints its message, writes its last log line where it
// has one, and ends the process; none of them returns.
//   fatal_config  "\aError!  <message>"                          exit 1, no log line
//   fatal_open    "Fatal error opening <kind> file `<name>'!"  exit 1, no log line
//   fatal_nomem   "Ran out of memory!"     logs "!Ran out of memory.  Aborting
//                 abnormally. (mem=<bytes>)" and closes the log  exit 1
//   fatal_abort   closes the message-base library, logs "!Vortel exiting
//                 abnormally", closes the log                    exit `code`
#pragma once

#include <cstddef>

[[noreturn]] void fatal_config(const char* message);
[[noreturn]] void fatal_open(const char* kind, const char* name);
[[noreturn]] void fatal_nomem();
[[noreturn]] void fatal_abort(int code);

// malloc/realloc that end the run through fatal_nomem when memory is short.
// A size of 0 is served as 1 byte. Free the result with std::free.
void* alloc_or_die(size_t size);
void* realloc_or_die(void* block, size_t size);
