// Stand-ins until netmail packing and the outbound step are built: each says
// so and reports nothing done.
#include "vortel/squash/v_squash.h"

#include "vortel/core/v_log.h"

void squash_netmail() { log_not_built("Netmail packing"); }
void process_outbound(const char*, const char*) { log_not_built("Outbound processing"); }
int file_command(uint16_t, char* const* args) {
  if (args == nullptr || args[0] == nullptr) return kFileCommandUsage;
  log_not_built("SEND, GET, UPDATE and POLL");
  return 1;
}
