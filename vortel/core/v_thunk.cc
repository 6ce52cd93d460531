// The binding to the message-base library (see v_thunk.h).
//
// The library allocates the blocks it hands over, and its handles, through
// callbacks. Ours are plain malloc/free/realloc: a block the library cannot
// get makes that one call fail with its out-of-memory code, which the caller
// reports, instead of ending the run from inside the library while it is in
// the middle of writing an area.
#include "vortel/core/v_thunk.h"

#include <cstdlib>

#include "msgbase/plexint/include/plexint.h"

namespace {

void* thunk_alloc(size_t size) { return std::malloc(size != 0 ? size : 1); }
void thunk_free(void* block) { std::free(block); }
void* thunk_resize(void* block, size_t size) { return std::realloc(block, size != 0 ? size : 1); }

bool library_open = false;

}  // namespace

int open_message_base(uint16_t default_zone) {
  plexi_startup startup{};
  startup.version = 1;
  startup.def_zone = default_zone;
  startup.mem_alloc = thunk_alloc;
  startup.mem_free = thunk_free;
  startup.mem_resize = thunk_resize;
  startup.big_alloc = thunk_alloc;
  startup.big_free = thunk_free;
  startup.big_resize = thunk_resize;
  if (MSGOPENAPI(&startup) != 0) return -1;
  library_open = true;
  return 0;
}

void close_message_base() {
  if (!library_open) return;
  library_open = false;
  MSGCLOSEAPI();
}
