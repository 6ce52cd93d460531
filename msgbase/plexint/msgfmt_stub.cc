// Placeholder for the *.MSG backend so that the library links while that
// backend is being written. plexint-msg: delete this file in the same commit
// that adds your make_msgfmt_area.
#include "backend.h"

namespace plexi {

std::unique_ptr<Area> make_msgfmt_area(const std::string&, int) {
  fail(PLEXI_ENOTFOUND);
  return nullptr;
}

}  // namespace plexi
