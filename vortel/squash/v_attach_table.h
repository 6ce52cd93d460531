// v_attach_table: the netmail attach table of ArcmailAttach mode, without
// the message base: the file-attach messages of the first netmail area,
// what a FLAGS token says, the attach message written for a bundle, and
// which bundles Nuke may remove.
//
// Exposes: attach_entry, attach_table, attach_flags_of, attach_for_bundle,
// nuke_candidate. No reports: the callers log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/fido_addr.h"

inline constexpr uint32_t kAttachPrivate = 0x0001;
inline constexpr uint32_t kAttachCrash = 0x0002;
inline constexpr uint32_t kAttachSent = 0x0008;
inline constexpr uint32_t kAttachFile = 0x0010;
inline constexpr uint32_t kAttachKillSent = 0x0080;
inline constexpr uint32_t kAttachLocal = 0x0100;
inline constexpr uint32_t kAttachHold = 0x0200;
// Private, File attached, Kill/sent, Local.
inline constexpr uint32_t kAttachBundleAttr = 0x0191;

struct attach_entry {
  fido_addr orig;
  fido_addr dest;
  std::string name;   // the subject: the path of the attached file
  uint32_t attr = 0;
  bool truncate = false;  // FLAGS TFS
  bool kill = false;      // FLAGS KFS
};

// What a FLAGS token ("FLAGS KFS DIR", null for none) says.
struct attach_flags {
  bool truncate = false, kill = false, direct = false;
};
attach_flags attach_flags_of(const char* flags_token);

class attach_table {
 public:
  // The scan's entry: refused (false) when the table already holds `limit`.
  bool add_scanned(attach_entry e, size_t limit);
  // A created message's entry: refused only when the table already holds
  // more than `limit` (so it takes one more than the scan would).
  bool add_created(attach_entry e, size_t limit);
  // An entry names `file` (case ignored) for `dest`.
  bool announces(std::string_view file, const fido_addr& dest) const;
  // Some entry's name contains `file_name` (case ignored).
  bool mentions(std::string_view file_name) const;
  size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }
  const std::vector<attach_entry>& entries() const { return entries_; }

 private:
  std::vector<attach_entry> entries_;
};

// The attach message for a bundle: `file` as the route commands give it,
// with its '^' (delete after sending) and then '#' (truncate) prefixes.
struct bundle_attach {
  std::string name;   // without the prefixes
  uint32_t attr = kAttachBundleAttr;
  std::string ctrl;   // "\x01FLAGS KFS TFS DIR\x01" as they apply, else ""
};
bundle_attach attach_for_bundle(std::string_view file, char flavour);

// A hold-area file name Nuke looks at: a three-character extension that
// starts with a weekday code (mo tu we th fr sa su, any case).
bool nuke_candidate(std::string_view name);
