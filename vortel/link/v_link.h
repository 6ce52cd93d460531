// The link step: rebuilds the reply chains of message areas, by subject or
// (with `linkmsgid`) by the MSGID and REPLY control lines.
//
// Reports: "#Linking messages"; "!Not enough memory to link area %s" and
// "!Not enough mem to read link data for %s" (the area is left unchanged);
// "!Can't lock area %s to link it" when another program holds the area
// past the library's wait (the area is left unchanged). The console shows
// "Linking area <tag>" per area; its read and write counters appear on a
// terminal only.
#pragma once

#include <cstdint>
#include <functional>

struct AREA;

// Relinks the reply chains of the areas listed in `echotoss_name` (an echotoss
// log, or one area tag). Without a name every area except the netmail,
// bad-message and duplicate areas, and of those only the ones `only` accepts
// when it is given (the areas that received mail in a run that also tossed).
void link_mail(const char* echotoss_name, const std::function<bool(const AREA&)>& only);

// What linking one area did.
struct link_area_result {
  bool opened = false;     // the area was opened and had messages
  bool locked = false;     // its lock was taken (else nothing was changed)
  uint32_t read = 0;       // link records read
  uint32_t rewritten = 0;  // headers written back
};

// Links one area (open, lock, read, link, write back, unlock, close).
link_area_result link_area(const AREA& area);
