// v_remote: remote updates. A message carrying an ACUPDATE kludge from a node
// on the area's -u list replaces (MODIFY) or removes (DELETE) the message of
// the area whose MSGID it names.
//
// Reports (log): "!Insecure ACUPDATE message from %s!" (once per run),
// "!Invalid ^aACUPDATE line in area %s (uid %lu)", "*  Remote modify: %s:%ld",
// "!Error opening %s:%ld for update!", "*  Remote delete: %s:%ld",
// "!Error deleting %s:%ld".
#pragma once

#include <cstdint>
#include <string_view>

struct AREA;
struct msg_header;
struct plexi_area;

struct remote_outcome {
  bool consumed = false;  // the update message itself is not kept
  bool insecure = false;  // from a node not on -u: nothing is forwarded
};

// Looks at `ctrl` for an ACUPDATE kludge and carries it out in `handle`.
// `text` is the update message's text (written over the target on MODIFY).
// `cur_msgn` (may be null) is moved back when a DELETE removes a message
// before it.
remote_outcome remote_update(plexi_area* handle, const AREA& area, const msg_header& h,
                             const char* ctrl, std::string_view text, uint32_t uid,
                             uint32_t* cur_msgn);

// Forgets that the insecure warning was logged (a new run).
void reset_remote_update_warning();
