// Stand-in until the scan is built: it says so and reports nothing done.
#include "vortel/scan/v_scan.h"

#include "vortel/core/v_log.h"

scan_result scan_mail(const char*, const fido_addr*, int64_t) {
  log_not_built("Scanning");
  return {};
}
