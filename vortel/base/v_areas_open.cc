// The toss's table of open areas (see v_areas_open.h).
#include "vortel/base/v_areas_open.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"

namespace {

struct open_entry {
  const AREA* area = nullptr;
  plexi_area* handle = nullptr;
  uint64_t serial = 0;
  uint64_t last_use = 0;
  size_t bytes = 0;  // what the library holds for it, as estimated at opening
};

// Files one open area may hold (an own-format area: data, index, lock), and
// descriptors kept free for packets, tables, logs and archivers.
constexpr uint64_t kFilesPerArea = 3;
constexpr uint64_t kFilesReserved = 64;
// The library keeps an own-format area's index in memory (12 bytes a
// message) and a frame buffer: the table may grow past kOpenAreasMin only
// while all of it stays within this.
constexpr size_t kOpenAreasBudget = 6u << 20;
size_t budget = kOpenAreasBudget;  // set_open_areas_budget (tests)
constexpr size_t kBytesPerArea = 4096;
constexpr size_t kBytesPerMsg = 12;

uint64_t opened = 0;  // areas opened so far: the serial of the last one
uint64_t use_clock = 0;
void (*close_hook)(const AREA*, bool) = nullptr;
size_t limit_set = 0;  // set_open_area_limit; 0: from the descriptor limit
size_t limit_now = 0;  // worked out at the first opening
size_t held_bytes = 0;

std::vector<open_entry> table;  // in no order
std::unordered_map<const AREA*, size_t> where;  // area -> index in table
size_t current = SIZE_MAX;  // index of the current area, SIZE_MAX when none

size_t capacity() {
  if (limit_set != 0) return limit_set;
  if (limit_now == 0) {
    uint64_t files = plat::raise_open_files_limit(kFilesReserved + kFilesPerArea * kOpenAreasMax);
    uint64_t fit = files > kFilesReserved ? (files - kFilesReserved) / kFilesPerArea : 0;
    limit_now = static_cast<size_t>(std::clamp<uint64_t>(fit, kOpenAreasMin, kOpenAreasMax));
  }
  return limit_now;
}

void close_at(size_t i) {
  open_entry& e = table[i];
  bool written = VORTELWRITEAREA(e.handle) == 0;
  if (!written) log_printf("!Can't write %s (%d)", e.area->path.c_str(), _plexierr);
  if (close_hook != nullptr) close_hook(e.area, written);
  e.handle->api->unlock_area(e.handle);
  e.handle->api->close_area(e.handle);
  held_bytes -= e.bytes;
  where.erase(e.area);
  if (i != table.size() - 1) {
    table[i] = table.back();
    where[table[i].area] = i;
    if (current == table.size() - 1) current = i;
  }
  table.pop_back();
}

void close_lru() {
  auto lru = std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
    return a.last_use < b.last_use;
  });
  close_at(static_cast<size_t>(lru - table.begin()));
}

// Closes the least recently used areas until one more fits.
void make_room() {
  while (!table.empty() && (table.size() >= capacity() ||
                            (table.size() >= kOpenAreasMin && held_bytes > budget)))
    close_lru();
}

// An area grows while it is open: what the library holds for the area
// being left is counted again, and areas past the budget are closed (the
// one in use last is the most recent and stays).
void recount_current() {
  if (current == SIZE_MAX) return;
  open_entry& e = table[current];
  const size_t now = kBytesPerArea + size_t{e.handle->high_msg} * kBytesPerMsg;
  held_bytes = held_bytes - e.bytes + now;
  e.bytes = now;
  while (table.size() > kOpenAreasMin && held_bytes > budget) close_lru();
}

}  // namespace

int open_area(const AREA* area) {
  if (current != SIZE_MAX && table[current].area == area) return 1;
  if (auto found = where.find(area); found != where.end()) {
    table[found->second].last_use = ++use_clock;  // the newest: recount_current keeps it
    recount_current();
    current = where.at(area);
    return 1;
  }
  recount_current();
  current = SIZE_MAX;
  make_room();
  plexi_area* h = MSGOPENAREA(area->path.c_str(), PLEXI_OPEN_OR_CREATE, area->type);
  if (h == nullptr) {
    log_printf("!Can't create area %s", area->path.c_str());
    return 0;
  }
  if ((area->type & AREA_TYPE_FORMAT) == AREA_TYPE_OWN &&
      (area->keep_msgs != 0 || area->skip_msgs != 0 || area->keep_days != 0)) {
    VORTELSETMAXMSG(h, area->keep_msgs ? area->keep_msgs : -1,
                    area->skip_msgs ? area->skip_msgs : -1,
                    area->keep_days ? area->keep_days : -1);
  }
  // Held for as long as the area stays in the table. A lock another
  // program holds makes the writes wait and fail, which the tosser reports.
  h->api->lock_area(h);
  // New messages are written in large writes; the toss's unit counts them
  // stored only once VORTELWRITEAREA (here at the close, or its commit)
  // returned 0.
  VORTELHOLDWRITES(h);
  size_t bytes = kBytesPerArea + size_t{h->high_msg} * kBytesPerMsg;
  held_bytes += bytes;
  table.push_back(open_entry{area, h, ++opened, ++use_clock, bytes});
  current = table.size() - 1;
  where[area] = current;
  return 1;
}

const AREA* current_area() { return current != SIZE_MAX ? table[current].area : nullptr; }
plexi_area* current_handle() { return current != SIZE_MAX ? table[current].handle : nullptr; }
plexi_area* open_handle_of(const AREA* area) {
  auto found = where.find(area);
  return found == where.end() ? nullptr : table[found->second].handle;
}
uint64_t current_open_serial() { return current != SIZE_MAX ? table[current].serial : 0; }
void set_area_close_hook(void (*hook)(const AREA*, bool)) { close_hook = hook; }

void close_area(const AREA* area) {
  auto found = where.find(area);
  if (found == where.end()) return;
  size_t i = found->second;
  if (current == i) current = SIZE_MAX;
  close_at(i);
}

void close_open_areas() {
  current = SIZE_MAX;
  while (!table.empty()) close_at(table.size() - 1);
}

size_t open_area_count() { return table.size(); }
size_t open_areas_held_bytes() { return held_bytes; }
void set_open_areas_budget(size_t bytes) { budget = bytes != 0 ? bytes : kOpenAreasBudget; }
size_t open_area_limit() { return capacity(); }
void set_open_area_limit(size_t n) {
  close_open_areas();
  limit_set = n;
}
