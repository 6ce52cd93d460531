// The linker on a generated area: the input decides the messages (subject
// picked from a small set so that runs form, MSGID and REPLY serials from a
// small range so that keys collide and loops appear, damaged kludge text),
// then the area is linked by subject and by MSGID. Must never crash; every
// link names a message of the area, and the text is never touched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/format/msg_header.h"
#include "msgbase/plexint/include/plexint.h"
#include "fuzz/scratch_root.h"
#include "platform/platform.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"
#include "vortel/link/v_link.h"

namespace fs = std::filesystem;

namespace {

scratch_root scratch;
fs::path root;

const char* const kSubjects[] = {"Hello", "Re: Hello", "re:hello", "RE: HELLO", "Re:",
                                 "", "A subject that is far longer than the kept part",
                                 "A subject that is far longer than the kept text"};

// Reads the input as a stream of small numbers.
struct input {
  const uint8_t* p;
  size_t n;
  uint8_t next() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "link_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (root.empty()) {
    root = scratch.get("link-fuzz");
    console_set_quiet(true);
  }
  scratch.reset();
  set_config_defaults();
  AREA area;
  area.tag = "FUZZ";
  area.type = AREA_TYPE_OWN | AREA_TYPE_ECHO;
  area.path = (root / "fuzz").string();

  input in{data, size};
  plexi_area* h = MSGOPENAREA(area.path.c_str(), PLEXI_CREATE, area.type);
  if (h == nullptr) return 0;
  h->api->lock_area(h);
  const size_t count = in.next() % 64;
  for (size_t i = 0; i < count; ++i) {
    msg_header hdr{};
    uint8_t pick = in.next();
    mb::set_field(hdr.subject, kSubjects[pick % std::size(kSubjects)]);
    // Stale links from an earlier linking, to messages of the area (ids from 1).
    hdr.reply_to = in.next() % 4 == 0 ? in.next() % (count + 1) : 0;
    for (uint32_t& r : hdr.replies) r = in.next() % 8 == 0 ? in.next() % (count + 1) : 0;
    std::string ctrl;
    uint8_t k = in.next();
    char buf[80];
    if (k & 1) {
      std::snprintf(buf, sizeof buf, "\x01MSGID: 2:5020/1 %x", in.next() % 8);
      ctrl += buf;
    }
    if (k & 2) {
      std::snprintf(buf, sizeof buf, "\x01REPLY: 2:5020/1 %x", in.next() % 8);
      ctrl += buf;
    }
    if (k & 4) ctrl += "\x01MSGID:";         // no blank, no serial
    if (k & 8) ctrl += "\x01REPLY: x zz";    // no number
    if (k & 16) {
      // Raw kludge text from the input.
      size_t len = in.next() % 24;
      ctrl += '\x01';
      for (size_t j = 0; j < len; ++j) {
        char c = static_cast<char>(in.next());
        ctrl += c == 0 ? ' ' : c;
      }
    }
    plexi_msg* m = h->api->open_msg(h, PLEXI_MSG_CREATE, 0);
    if (m == nullptr) break;
    const char text[] = "text\r";
    h->api->write_msg(m, 0, &hdr, text, sizeof text, sizeof text,
                      static_cast<uint32_t>(ctrl.size() + 1), ctrl.c_str());
    h->api->close_msg(m);
  }
  h->api->unlock_area(h);
  h->api->close_area(h);

  for (bool by_msgid : {false, true}) {
    config.flag2 = by_msgid ? FLAG2_LINKMSGID : 0;
    link_area(area);
    plexi_area* a = MSGOPENAREA(area.path.c_str(), PLEXI_OPEN, area.type);
    check(a != nullptr, "area gone after linking");
    std::vector<uint32_t> uids;
    for (uint32_t n = 1; n <= a->high_msg; ++n) uids.push_back(a->api->msgn_to_uid(a, n));
    for (uint32_t n = 1; n <= a->high_msg; ++n) {
      plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_READ, n);
      check(m != nullptr, "message lost");
      msg_header hdr{};
      char text[16] = {};
      check(a->api->read_msg(m, &hdr, 0, sizeof text - 1, text, 0, nullptr) >= 0, "unreadable");
      check(std::string(text) == std::string("text\r") + '\0' || std::string(text) == "text\r",
            "text changed");
      auto known = [&](uint32_t uid) {
        return uid == 0 || std::find(uids.begin(), uids.end(), uid) != uids.end();
      };
      check(known(hdr.reply_to), "reply_to names no message");
      for (uint32_t r : hdr.replies) check(known(r), "a reply names no message");
      a->api->close_msg(m);
    }
    a->api->close_area(a);
  }
  return 0;
}
