// The toss's table of open areas (see v_areas_open.h).
#include "vortel/base/v_areas_open.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "msgbase/plexint/include/plexint.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"

namespace {

struct open_entry {
  const AREA* area = nullptr;
  plexi_area* handle = nullptr;
  uint64_t serial = 0;
};

uint64_t opened = 0;  // areas opened so far: the serial of the last one
void (*close_hook)(const AREA*, plexi_area*) = nullptr;

// Most recently used first; the current area is table[0] when its handle
// is set (a failed open leaves an empty entry there).
std::array<open_entry, kOpenAreasMax> table;

void close_entry(open_entry& e) {
  if (e.handle != nullptr) {
    if (close_hook != nullptr) close_hook(e.area, e.handle);
    e.handle->api->unlock_area(e.handle);
    e.handle->api->close_area(e.handle);
  }
  e = open_entry{};
}

}  // namespace

int open_area(const AREA* area) {
  if (table[0].area == area && table[0].handle != nullptr) return 1;
  auto found = std::find_if(table.begin(), table.end(),
                            [&](const open_entry& e) { return e.area == area && e.handle; });
  if (found != table.end()) {
    std::rotate(table.begin(), found, found + 1);
  } else {
    close_entry(table.back());
    std::rotate(table.begin(), table.end() - 1, table.end());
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
    table[0] = open_entry{area, h, ++opened};
  }
  return 1;
}

const AREA* current_area() { return table[0].handle != nullptr ? table[0].area : nullptr; }
plexi_area* current_handle() { return table[0].handle; }
plexi_area* open_handle_of(const AREA* area) {
  for (const open_entry& e : table)
    if (e.area == area && e.handle != nullptr) return e.handle;
  return nullptr;
}
uint64_t current_open_serial() { return table[0].handle != nullptr ? table[0].serial : 0; }
void set_area_close_hook(void (*hook)(const AREA*, plexi_area*)) { close_hook = hook; }

void close_open_areas() {
  for (open_entry& e : table) close_entry(e);
}

size_t open_area_count() {
  return static_cast<size_t>(
      std::count_if(table.begin(), table.end(), [](const open_entry& e) { return e.handle; }));
}
