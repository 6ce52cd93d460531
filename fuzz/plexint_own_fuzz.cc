// Fuzz target: the library on own-format area files of arbitrary content.
// The input is split into a data file and an index file; the area is opened,
// every message read, and one message added and one killed. Whatever the
// files hold, the library must fail cleanly (no crash, no undefined
// behaviour, no unbounded work).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plexint.h"
#include "platform/platform.h"

namespace {

void write(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    auto d = std::filesystem::temp_directory_path() /
             ("plexint_own_fuzz_" + std::to_string(plat::process_id()));
    std::filesystem::create_directories(d);
    return d.string();
  }();
  const std::string base = dir + "/area";
  // First two bytes: how much of the rest is the index file.
  size_t vti_len = size >= 2 ? (data[0] | data[1] << 8) : 0;
  const uint8_t* rest = data + (size >= 2 ? 2 : size);
  size_t rest_len = size >= 2 ? size - 2 : 0;
  if (vti_len > rest_len) vti_len = rest_len;
  write(base + ".vti", rest, vti_len);
  write(base + ".vtd", rest + vti_len, rest_len - vti_len);

  plexi_area* a = MSGOPENAREA(base.c_str(), PLEXI_OPEN, PLEXI_TYPE_OWN);
  if (a == nullptr) return 0;
  std::vector<char> text(512), ctrl(128);
  uint32_t high = a->high_msg < 2000 ? a->high_msg : 2000;
  for (uint32_t n = 1; n <= high; ++n) {
    plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_READ, n);
    if (m == nullptr) continue;
    msg_header h;
    a->api->read_msg(m, &h, 3, static_cast<uint32_t>(text.size()), text.data(),
                     static_cast<uint32_t>(ctrl.size()), ctrl.data());
    a->api->get_text_len(m);
    a->api->close_msg(m);
  }
  a->api->uid_to_msgn(a, 5, PLEXI_UID_PREV);
  plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_CREATE, 0);
  if (m != nullptr) {
    msg_header h{};
    a->api->write_msg(m, 0, &h, "hi", 3, 3, 0, nullptr);
    a->api->close_msg(m);
  }
  if (a->num_msg > 0) a->api->kill_msg(a, 1);
  a->api->close_area(a);
  return 0;
}
