// Busy flags (see v_busy.h).
#include "vortel/outbound/v_busy.h"

#include <cerrno>
#include <utility>

#include "vortel/core/v_config.h"
#include "vortel/outbound/v_outnames.h"

namespace {

bool busy_flags_on() { return (cfg().flag & FLAG_BUSYFLAGS) != 0; }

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
  if (plat::find_case_blind(name_)) return false;
  plat::File f;
  if (!f.open(name_, plat::OpenMode::kCreateExclusive, 0644).ok()) return false;
  plat::FileId id;
  if (f.id(&id).ok()) id_ = id;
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
