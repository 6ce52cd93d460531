// The netmail attach table (see v_attach_table.h).
#include "vortel/squash/v_attach_table.h"

#include <cstring>

#include "common/text.h"

namespace {

// `needle` inside `hay`, ASCII case ignored.
bool contains_blind(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  // Adding on the left avoids `hay.size() - needle.size()`, which would wrap around when the
  // needle is longer.
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (text_compare_n(hay.substr(i, needle.size()), needle, needle.size()) == 0) return true;
  return false;
}

}  // namespace

attach_flags attach_flags_of(const char* token) {
  attach_flags f;
  if (token == nullptr) return f;
  // Plain substring searches, so the flags may stand in any order; upper case is required.
  f.truncate = std::strstr(token, "TFS") != nullptr;
  f.kill = std::strstr(token, "KFS") != nullptr;
  f.direct = std::strstr(token, "DIR") != nullptr;
  return f;
}

bool attach_table::add_scanned(attach_entry e, size_t limit) {
  if (entries_.size() >= limit) return false;
  entries_.push_back(std::move(e));
  return true;
}

bool attach_table::add_created(attach_entry e, size_t limit) {
  // With limit 2, a third entry is accepted and a fourth refused.
  if (entries_.size() > limit) return false;
  entries_.push_back(std::move(e));
  return true;
}

bool attach_table::announces(std::string_view file, const fido_addr& dest) const {
  for (const attach_entry& e : entries_)
    if (e.name.size() == file.size() && text_compare(e.name, file) == 0 &&
        addr_match(e.dest, dest, false))
      return true;
  return false;
}

bool attach_table::mentions(std::string_view file_name) const {
  // The destination does not matter here: one entry for any node is enough to keep a bundle.
  for (const attach_entry& e : entries_)
    if (contains_blind(e.name, file_name)) return true;
  return false;
}

bundle_attach attach_for_bundle(std::string_view file, char flavour) {
  bundle_attach b;
  bool kill = false, truncate = false, direct = false;
  // The order of the two checks sets the prefix order: "^#/o/b.mo0" loses both, while "#^/o/b.mo0"
  // loses only the '#' and keeps '^' in its name.
  if (!file.empty() && file.front() == '^') {
    kill = true;
    file.remove_prefix(1);
  }
  if (!file.empty() && file.front() == '#') {
    truncate = true;
    file.remove_prefix(1);
  }
  b.name = std::string(file);
  switch (flavour) {
    case 'C': case 'c': b.attr |= kAttachCrash; break;
    case 'H': case 'h': b.attr |= kAttachHold; break;
    case 'D': case 'd': direct = true; break;
    // Other letters, such as 'F' or 'N', keep the base attributes.
    default: break;
  }
  if (kill || truncate || direct) {
    // Two literals, because in one the hex escape would take the F as a digit and read \x1F.
    b.ctrl = "\x01" "FLAGS";
    if (kill) b.ctrl += " KFS";
    if (truncate) b.ctrl += " TFS";
    if (direct) b.ctrl += " DIR";
    b.ctrl += '\x01';
  }
  return b;
}

bool nuke_candidate(std::string_view name) {
  size_t dot = name.rfind('.');
  // Counts the characters after the last dot: "x.mo0" has 5 - 1 - 1 = 3 and passes, "x.mon0" has
  // 4.
  if (dot == std::string_view::npos || name.size() - dot - 1 != 3) return false;
  std::string_view ext = name.substr(dot + 1, 2);
  for (const char* day : {"mo", "tu", "we", "th", "fr", "sa", "su"})
    if (text_compare_n(ext, day, 2) == 0) return true;
  return false;
}
