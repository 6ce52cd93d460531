// v_area_walk: the choice of areas that the scan and the reply linker visit,
// from an echotoss log, from one area tag, or from the whole configuration.
//
// Reports (console): "Unknown area: `%s'\n" for a log line that names no
// area; "Can't find `%s'; no areas scanned.\n" with the log line
// "#Can't read echotoss log `%s'; scan aborted" when the name is neither a
// readable file nor an area tag.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct AREA;

struct area_walk {
  // The echotoss log (or single area tag); null or empty: every area.
  const char* echotoss_name = nullptr;
  // Without a log: only the areas this accepts (null: all of them).
  std::function<bool(const AREA&)> only;
  // Without a log: leave out the netmail, bad-message and duplicate areas.
  bool skip_special = false;
  // Areas are skipped until the one with this tag (case ignored); empty: none.
  std::string resume_tag;
};

// Calls `visit` for each area the walk selects, in log order or tag order.
// Stops early when `visit` returns false.
void walk_areas(const area_walk& w, const std::function<bool(const AREA&)>& visit);

// The tags of an echotoss log text as its reader takes them: lines of up to
// 119 characters, from the end of each one line feed, then one carriage
// return, one blank, one tab and one blank removed when present; empty lines
// dropped. (Exposed for tests.)
std::vector<std::string> echotoss_tags(const std::string& text);
