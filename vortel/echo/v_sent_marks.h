// v_sent_marks: what the scan has sent, remembered only once the packets
// holding it are safe.
//
// A message the scan exported is marked sent (ATTR_SCANNED, or in a *.MSG
// area its rewritten text), a pass-through or consumed message deleted, and
// the area's high-water mark moved, only after the packets holding them are
// on disk (the scan step syncs their filesystem first) or, in the one-pass
// toss, after the toss's unit that staged them stands. Until then the marks
// wait here: a run that ends before sends those messages again, and never
// loses one whose mark reached the disk before its packet.
//
// Owns: the waiting marks of the run, by area, in the order they came.
// Reports: "!Can't mark %s#%ld as sent (err#%d)", "!Error deleting %s:%ld",
// "!Can't mark %s as sent (err#%d)" (the area would not open).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/format/msg_header.h"

struct AREA;
struct plexi_area;

// What a *.MSG message's mark writes: the message as the export rewrote it.
struct sent_rewrite {
  msg_header header{};  // as scanned, to know the message again
  std::string ctrl;
  std::string text;
};

// Small for the own format, which only adds a bit: a scan moves one per
// message sent.
struct sent_mark {
  uint32_t uid = 0;
  bool mark = false;     // ATTR_SCANNED (own format) or the rewritten text (*.MSG)
  bool remove = false;   // pass-through, or consumed by a remote update
  std::unique_ptr<sent_rewrite> rewrite;  // *.MSG marks only
  // What the mark holds, in bytes.
  size_t bytes() const {
    return sizeof *this + (rewrite ? sizeof *rewrite + rewrite->ctrl.size() + rewrite->text.size() : 0);
  }
};

// Takes `marks` of `area` (left empty). `kept_uid`: the unique id of the
// last message scanned and kept, where the high-water mark goes (0: none);
// `scanned_uid`: the last one looked at (0: none).
void sent_marks_add(const AREA& area, std::vector<sent_mark>& marks, uint32_t kept_uid,
                    uint32_t scanned_uid);

// Whether marks of `area` wait.
bool sent_marks_wait_for(const AREA& area);

// What the waiting marks hold, in bytes, and how many wait.
size_t sent_marks_bytes();
size_t sent_marks_count();
bool sent_marks_empty();

// The area's high-water mark counting what waits for it: a scan of the area
// starts there, so that nothing waiting is sent twice in one run.
uint32_t sent_high_water(const AREA& area, plexi_area* h);

// Writes every waiting mark and moves the high-water marks. `handle_of`
// gives an area the caller holds open and locked (null: opened, locked and
// closed here, which must not happen to an area the process holds open);
// what the library defers of such an area is written back here too.
void sent_marks_apply(const std::function<plexi_area*(const AREA*)>& handle_of);

// Forgets every waiting mark: those messages go again.
void sent_marks_drop();
