// Stand-ins for the steps of the run that are not built yet.
//
// Rule: whoever implements one of these steps deletes its stub from this file
// in the same commit. Each stub says plainly that the step is missing and
// returns a neutral result; none of them pretends to have done the work.
#include "vortel/v_steps.h"

#include <cstdio>

#include "vortel/v_hole.h"
#include "vortel/v_link.h"
#include "vortel/v_log.h"
#include "vortel/v_scan.h"
#include "vortel/v_squash.h"
#include "vortel/v_toss.h"
#include "vortel/v_toss_msg.h"
#include "vortel/vortel.h"

namespace {

void not_built(const char* step) {
  std::printf("%s is not built yet.\n", step);
  log_printf(":%s is not built yet", step);
}

}  // namespace

// One-pass forwarding comes with the scan's export.
bool echo_forwarding_ready() { return false; }
int forward_echo_msg(AREA&, pkt_context&, std::string&) { return kForwardNone; }
void scan_mail(const char*, const fido_addr*, int64_t) { not_built("Scanning"); }
void squash_netmail() { not_built("Netmail packing"); }
void process_outbound(const char*, const char*) { not_built("Outbound processing"); }
int file_command(uint16_t, char* const* args) {
  if (args == nullptr || args[0] == nullptr) {
    show_usage();
    return 1;
  }
  not_built("SEND, GET, UPDATE and POLL");
  return 1;
}
void hold_begin_cycle() {}
void hold_list_leftovers() {}
void hold_move_to_outbound() {}
void hold_end_cycle() {}
void link_mail(const char*) { not_built("Reply linking"); }
