// vtfix: rebuilds a damaged own-format area without trusting its links,
// counts or index. Finds the frames of the raw data file (stepping from
// frame to frame, searching for signatures only where damage breaks that
// run), copies every stored message found into a fresh area built through
// the message-base library, orders the messages by date with a new chain,
// index and unique ids, moves the users' lastread positions, limits and
// high-water mark along, and then gives the new files the area's names
// (keeping the old ones as .xxd/.xxi/.xxl).
//
// Exposes vtfix_main (argv without the program name; returns the exit
// status) and scan_frames (the frame scan, also run by the fuzz target).
// Nothing here ends the process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "msgbase/format/msg_header.h"
#include "platform/platform.h"
#include "tools/lib/toolio.h"

namespace tools {

struct ScanCounts {
  long free_headers = 0;     // signature found, type 1
  long damaged_headers = 0;  // signature found, but no frame: unknown type, or rejected
  long repaired = 0;         // messages handed on (and written)
};

// A stored message as the scan found it. Every byte comes from bytes read
// from the file; control information and text end at their first NUL.
struct FoundMessage {
  uint64_t offset = 0;  // of its frame in the data file
  msg_header header{};
  std::string ctrl;  // without its NUL; empty when there is none
  std::string text;  // without its NUL
};

// Finds the frames of the whole data file (see vtfix.cc for how a frame is
// told from bytes that look like one), in file order. Each stored-message
// frame whose message header lies within the file is handed to `take`,
// which returns false to stop the scan (a write failed). Free frames and
// rejected or damaged frame headers are only counted. Returns false when
// `take` stopped it.
bool scan_frames(const plat::File& data, ScanCounts* counts,
                 const std::function<bool(const FoundMessage&)>& take);

int vtfix_main(const std::vector<std::string>& args, Console& con);

}  // namespace tools
