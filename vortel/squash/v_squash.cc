// The squash step's entries: the outbound scan and the single file commands
// (netmail packing is v_netmail.cc).
#include "vortel/squash/v_squash.h"

#include <string>

#include "common/text.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"
#include "vortel/core/v_options.h"
#include "vortel/outbound/v_outnames.h"
#include "vortel/squash/v_filetoken.h"
#include "vortel/squash/v_route.h"

// Starts the outbound routing and turns a single file command into a request, a send or a poll.
// Routing uses the named route file, or an empty script when there is none. A file command becomes
// a netmail header whose attributes say what is wanted, and process_file_token acts on it together
// with the file name.
void process_outbound(const char* route_file, const char* sched_tag) {
  const std::string tag = sched_tag != nullptr ? sched_tag : "";
  if (route_file == nullptr || *route_file == '\0') {
    route_text({}, tag);
    return;
  }
  route_outbound(route_file, tag);
}

// Expects a file name (not for POLL), an optional `to` or `from`, an address and an optional
// flavour, as in `a.zip to 1:2/10 Crash`.
int file_command(uint16_t command, char* const* args) {
  if (args == nullptr || args[0] == nullptr) return kFileCommandUsage;
  const fido_addr def = cfg().def_addr;
  msg_header h{};
  h.orig_addr = {cfg().addrs.front().zone, cfg().addrs.front().net, cfg().addrs.front().node,
                 cfg().addrs.front().point};
  h.attr = kAttrLocal | (command == CMD_GET      ? kAttrFileReq
                         : command == CMD_UPDATE ? kAttrUpdateReq
                                                 : kAttrFile);
  size_t i = 0;
  std::string subject;
  if (command != CMD_POLL) {
    subject = args[i++];
    if (args[i] == nullptr) return kFileCommandUsage;
    if (text_compare(args[i], "to") == 0 || text_compare(args[i], "from") == 0) ++i;
  }
  // Needed after the check above, since `to` may have been the last word.
  if (args[i] == nullptr) return kFileCommandUsage;
  fido_addr node = def;
  parse_address(args[i++], node, false);
  h.dest_addr = {node.zone, node.net, node.node, node.point};
  // Only the first letter of the flavour word is used.
  if (args[i] != nullptr) h.attr |= flavour_attr(args[i][0]);
  const char* what = command == CMD_GET      ? "Request file from"
                     : command == CMD_UPDATE ? "Update request file from"
                     : command == CMD_POLL   ? "Poll"
                                             : "Send file to";
  console_printf("%s %s: ", what, format_address(node).c_str());
  process_file_token(h, subject, true, false);
  console_printf("\n");
  return 0;
}
