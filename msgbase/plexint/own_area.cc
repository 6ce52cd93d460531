// The own indexed format backend (being written).
#include "backend.h"

namespace plexi {

std::unique_ptr<Area> make_own_area(const std::string&, int) {
  fail(PLEXI_ENOTFOUND);
  return nullptr;
}

}  // namespace plexi
