// v_busy: busy flags, the empty files by which vortel and a mailer (or a
// second vortel) keep each other away from a node's outbound files.
//
// Owns: nothing beyond the flags each busy_flag object created.
// Exposes: busy_flag, a scope guard that acquires the flag of an address or
// of a file with exclusive creation and, when it goes out of scope, deletes
// the flag only when it created it and the name still stands for that file;
// busy_test for a look without taking the flag.
// Reports: nothing; the callers log ":%s busy - ..." in their own words.
//
// vortel's flags hold "vortel <pid> <host>", so that a flag left by a run that
// was killed is known as such and removed by the next run; any other flag
// (the mailer's, or a live vortel's) keeps the node busy until its owner
// removes it.
//
// Without BusyFlags nothing is created and nothing is ever busy. A flag in
// any letter case counts (a mailer may write upper-case names); vortel's own
// flags are lower case like the rest of the outbound.
#pragma once

#include <optional>
#include <string>

#include "common/fido_addr.h"
#include "platform/platform.h"

class busy_flag {
 public:
  busy_flag() = default;
  ~busy_flag() { release(); }
  busy_flag(busy_flag&& other) noexcept;
  busy_flag& operator=(busy_flag&& other) noexcept;
  busy_flag(const busy_flag&) = delete;
  busy_flag& operator=(const busy_flag&) = delete;

  // Takes the flag of the node `a` (any flag held so far is released first).
  // True when this object now holds the node (also when BusyFlags is off, with
  // nothing created); false when the node is busy.
  bool acquire(const fido_addr& a);
  // The same for the flag of the file `path`.
  bool acquire_path(const std::string& path);
  // Deletes the flag if this object created it and it was not replaced since.
  void release();

  // A flag file exists because of this object.
  bool created() const { return id_.has_value(); }
  // The flag's name (empty before an acquire, and without BusyFlags).
  const std::string& name() const { return name_; }

 private:
  bool take(std::string name);
  std::string name_;
  std::optional<plat::FileId> id_;
};

// True when BusyFlags is on, ArcmailAttach is off and the flag of `a` exists.
bool busy_test(const fido_addr& a);

// Deletes the flags in the hold area and the zone directories of the current
// zone table that a vortel on this machine made and left behind when it was
// killed (its process is gone). Flags of anyone else are never touched.
void clear_stale_busy_flags();
