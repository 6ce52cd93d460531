// The packet reader on arbitrary bytes: the header, then messages until the
// reader says the packet has ended. Must never crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "vortel/core/v_config.h"
#include "vortel/pkt/v_pkt.h"
#include "vortel/pkt/v_pkt_read.h"
#include "vortel/pkt/v_pkt_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    set_config_defaults();
    config.def_addr = {2, 5020, 1, 0};
    config.passwords = {{{2, 5020, 100, 0}, "secret"}};
    return true;
  }();
  (void)ready;

  std::span<const uint8_t> in(data, size);
  pkt_context pc;
  pc.path = "fuzz.pkt";
  if (decode(in, &pc.header) != mb::Status::kOk) return 0;
  normalize_pkt_header(pc.header);
  check_pkt_password(pc.header);
  report_pkt_header(pc.path, pc.header);

  // The smallest text area, so that long texts and refills are reached.
  static pkt_reader reader(pkt_reader::kMinCapacity);
  pkt_memory_source src(in.subspan(kPktHeaderSize));
  reader.reset(&src, kPktHeaderSize);
  pc.reader = &reader;
  for (int i = 0; i < 100000; ++i) {
    int rc = read_packed_msg(pc);
    if (rc < 0) break;
    if (rc == 0) {
      // Touch what the tosser will read.
      volatile char sink = pc.text[pc.text_len];
      (void)sink;
      if (pc.msg_end > size) __builtin_trap();
    }
  }
  return 0;
}
