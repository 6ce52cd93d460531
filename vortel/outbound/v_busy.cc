// Busy flags (see v_busy.h).
#include "vortel/outbound/v_busy.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>
#include <utility>

#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"
#include "vortel/outbound/v_outnames.h"

namespace {

bool busy_flags_on() { return (cfg().flag & FLAG_BUSYFLAGS) != 0; }

// What vortel writes into its own flags: who made it, so that a flag left
// behind by a run that was killed can be told from a mailer's flag.
std::string own_mark() {
  return "vortel " + std::to_string(plat::process_id()) + " " + plat::host_name() + "\n";
}

// The flag `name` was made by a vortel on this machine that no longer runs:
// deleted (only while it is still that file). True when it is gone.
bool remove_if_stale(const std::string& name) {
  plat::File f;
  if (!f.open(name, plat::OpenMode::kReadRegular).ok()) return false;
  std::array<uint8_t, 300> buf{};
  size_t got = 0;
  if (!f.read_at(0, buf, &got).ok()) return false;
  std::string text(reinterpret_cast<const char*>(buf.data()), got);
  int pid = 0;
  char host[257] = {};
  if (text.size() < 8 || text.compare(0, 7, "vortel ") != 0 || text.back() != '\n' ||
      std::sscanf(text.c_str(), "vortel %d %256s", &pid, host) != 2)
    return false;
  if (host != plat::host_name() || pid <= 0 || plat::process_exists(pid)) return false;
  plat::FileId was, now;
  if (!f.id(&was).ok() || !plat::file_id(name, &now).ok() || !(was == now)) return false;
  return plat::remove_file(name).ok();
}

}  // namespace

busy_flag::busy_flag(busy_flag&& other) noexcept
    : name_(std::move(other.name_)), id_(std::exchange(other.id_, std::nullopt)) {}

busy_flag& busy_flag::operator=(busy_flag&& other) noexcept {
  if (this != &other) {
    release();
    name_ = std::move(other.name_);
    id_ = std::exchange(other.id_, std::nullopt);
  }
  return *this;
}

bool busy_flag::acquire(const fido_addr& a) {
  release();
  if (!busy_flags_on()) return true;
  return take(busy_flag_name(current_layout(), a, find_or_make_dir));
}

bool busy_flag::acquire_path(const std::string& path) {
  release();
  if (!busy_flags_on()) return true;
  return take(busy_flag_name_of_path(current_layout(), path));
}

bool busy_flag::take(std::string name) {
  name_ = std::move(name);
  // A flag the mailer wrote in another letter case keeps us away as well.
  if (std::optional<std::string> there = plat::find_case_blind(name_)) {
    if (!remove_if_stale(*there)) return false;
  }
  plat::File f;
  if (!f.open(name_, plat::OpenMode::kCreateExclusive, 0644).ok()) return false;
  plat::FileId id;
  if (f.id(&id).ok()) id_ = id;
  (void)f.write(own_mark());
  (void)f.close();
  // Without an identity the flag could not be told from a later one: do not
  // claim it, but also never delete it.
  return id_.has_value();
}

void busy_flag::release() {
  if (!id_) return;
  // Someone may have removed our flag and made their own under the name.
  plat::FileId now;
  if (plat::file_id(name_, &now).ok() && now == *id_) (void)plat::remove_file(name_);
  id_.reset();
}

bool busy_test(const fido_addr& a) {
  if (!busy_flags_on() || (cfg().flag & FLAG_ARCMAILATTACH)) return false;
  return plat::find_case_blind(busy_flag_name(current_layout(), a, find_dir)).has_value();
}

void clear_stale_busy_flags() {
  if (!busy_flags_on()) return;
  const out_layout L = current_layout();
  std::vector<std::string> dirs{hold_dir_name(L, find_dir)};
  for (uint16_t z : zone_table()) dirs.push_back(outbound_dir_name(L, z, find_dir));
  for (const std::string& dir : dirs) {
    std::vector<plat::FileInfo> found;
    if (!plat::list_dir(dir, "*.bsy", &found).ok()) continue;
    for (const plat::FileInfo& f : found)
      if (!f.is_dir && remove_if_stale(dir + f.name))
        log_printf("*Removed busy flag %s left by an interrupted run", (dir + f.name).c_str());
  }
}
