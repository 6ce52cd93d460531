// plexint_bench: the own message-base format through the library.
//   plexint_bench [DIR] [COUNT]
// Appends COUNT (100,000) messages of about 1.5 KB into one area under one
// area lock, reads them all back, kills every tenth, and reopens the area.
// The floor is writing the same bytes to one file with plain buffered
// writes, measured in the same run; the ratio appending/floor is printed
// with the rates and the peak resident memory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plexint.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Resident set size now and at its peak, in KiB (from /proc/self/status).
long proc_kib(const char* field) {
  // `field` must include the colon, as in "VmRSS:", because it is compared with a whole word of
  // the file. The result is -1 when the file can't be read or lacks the field.
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == field) {
      in >> value;
      return value;
    }
    // Drops the rest of the line so that the next word read is a key again, not a value.
    in.ignore(1 << 20, '\n');
  }
  return -1;
}

// Both strings carry their closing NUL inside, so size() is the length to hand to the library.
struct Sample {
  msg_header header{};
  std::string ctrl;
  std::string text;
};

// Depends on `i` alone. The floor and the append pass therefore handle the same control
// information and text, and both timings include the cost of building them.
Sample sample(uint32_t i) {
  Sample s;
  std::snprintf(s.header.from_name, sizeof s.header.from_name, "Sender %u", i % 97);
  std::snprintf(s.header.to_name, sizeof s.header.to_name, "All");
  std::snprintf(s.header.subject, sizeof s.header.subject, "Benchmark message %u", i);
  s.header.orig_addr = {2, 280, 5, 0};
  char ctrl[64];
  std::snprintf(ctrl, sizeof ctrl, "\001MSGID: 2:280/5 %08x\001PID: bench", i);
  s.ctrl.assign(ctrl, std::strlen(ctrl) + 1);
  // 1400 to 1599 characters, to which the NUL is added.
  s.text.assign(1400 + i % 200, static_cast<char>('a' + i % 26));
  s.text.push_back('\0');
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "plexint_bench";
  uint32_t count = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 100000;
  // Deletes everything already in DIR, and the end of a successful run deletes it again, so it
  // must be a directory that holds nothing else.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string base = (dir / "area").string();

  // Floor: the same bytes (frame header, message header, control, text)
  // written to one file with buffered writes.
  uint64_t bytes = 0;
  auto t0 = Clock::now();
  {
    std::FILE* f = std::fopen((dir / "floor.dat").c_str(), "wb");
    if (f == nullptr) return 1;
    std::vector<char> head(28 + 238, 'h');
    for (uint32_t i = 0; i < count; ++i) {
      Sample s = sample(i);
      std::fwrite(head.data(), 1, head.size(), f);
      std::fwrite(s.ctrl.data(), 1, s.ctrl.size(), f);
      std::fwrite(s.text.data(), 1, s.text.size(), f);
      bytes += head.size() + s.ctrl.size() + s.text.size();
    }
    // Closing comes before the clock is read, so the floor includes flushing the last buffer.
    std::fclose(f);
  }
  double floor_s = seconds_since(t0);

  plexi_area* a = MSGOPENAREA(base.c_str(), PLEXI_CREATE, PLEXI_TYPE_OWN);
  if (a == nullptr) {
    std::fprintf(stderr, "cannot create %s (err %u)\n", base.c_str(), _plexierr);
    return 1;
  }
  // Taken with the area already open, so the growth printed at the end leaves out what creating it
  // cost.
  long rss_before = proc_kib("VmRSS:");
  t0 = Clock::now();
  a->api->lock_area(a);
  for (uint32_t i = 0; i < count; ++i) {
    Sample s = sample(i);
    plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_CREATE, 0);
    uint32_t tl = static_cast<uint32_t>(s.text.size());
    // The tests run in order and stop at the first failure, so a null message never reaches
    // write_msg. Closing counts as part of the write and is checked as well.
    if (m == nullptr ||
        a->api->write_msg(m, 0, &s.header, s.text.data(), tl, tl,
                          static_cast<uint32_t>(s.ctrl.size()), s.ctrl.data()) != 0 ||
        a->api->close_msg(m) != 0) {
      std::fprintf(stderr, "write %u failed (err %u)\n", i, _plexierr);
      return 1;
    }
  }
  a->api->unlock_area(a);
  double append_s = seconds_since(t0);
  long rss_after_append = proc_kib("VmRSS:");

  t0 = Clock::now();
  // Larger than any sample, whose text is at most 1600 bytes and whose control information is
  // under 64, so nothing is cut off.
  std::vector<char> text(4096), ctrl(256);
  uint64_t read_bytes = 0;
  // Nothing has been killed yet, so each number up to high_msg has to open; a gap is an error
  // here, not something to skip.
  for (uint32_t n = 1; n <= a->high_msg; ++n) {
    plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_READ, n);
    msg_header h;
    int32_t got = m ? a->api->read_msg(m, &h, 0, static_cast<uint32_t>(text.size()), text.data(),
                                       static_cast<uint32_t>(ctrl.size()), ctrl.data())
                    : -1;
    if (got < 0) {
      std::fprintf(stderr, "read %u failed (err %u)\n", n, _plexierr);
      return 1;
    }
    read_bytes += static_cast<uint64_t>(got);
    a->api->close_msg(m);
  }
  double read_s = seconds_since(t0);

  t0 = Clock::now();
  a->api->lock_area(a);
  uint32_t killed = 0;
  // Starts at the highest multiple of ten and goes down, so the numbers still to come stay valid
  // even if a kill shifts those above it. With 25 messages it kills 20 and 10; with fewer than
  // ten, none. The unsigned n stops at 0 and can't wrap.
  for (uint32_t n = (a->num_msg / 10) * 10; n >= 10; n -= 10, ++killed) {
    if (a->api->kill_msg(a, n) != 0) {
      std::fprintf(stderr, "kill %u failed (err %u)\n", n, _plexierr);
      return 1;
    }
  }
  a->api->unlock_area(a);
  double kill_s = seconds_since(t0);
  a->api->close_area(a);

  t0 = Clock::now();
  a = MSGOPENAREA(base.c_str(), PLEXI_OPEN, PLEXI_TYPE_OWN);
  double reopen_s = seconds_since(t0);
  // Checks that the kills were kept across closing: 100,000 messages less 10,000 killed must leave
  // 90,000.
  if (a == nullptr || a->num_msg != count - killed) {
    std::fprintf(stderr, "reopen failed or wrong count\n");
    return 1;
  }
  a->api->close_area(a);

  std::printf("messages:        %u (%.0f bytes each on average)\n", count,
              static_cast<double>(bytes) / count);
  std::printf("floor (fwrite):  %.3f s  %.0f msgs/s\n", floor_s, count / floor_s);
  std::printf("append:          %.3f s  %.0f msgs/s  ratio to floor %.2f (target <= 2)\n",
              append_s, count / append_s, append_s / floor_s);
  std::printf("read back:       %.3f s  %.0f msgs/s  (%.1f MB of text)\n", read_s,
              count / read_s, static_cast<double>(read_bytes) / 1e6);
  std::printf("kill every 10th: %.3f s  %.0f kills/s\n", kill_s, killed / kill_s);
  std::printf("reopen:          %.4f s  (%u messages)\n", reopen_s, count - killed);
  // The index figure is worked out as 12 bytes per message, not measured: 1171 KiB for 100,000.
  // The peak covers the whole run up to here.
  std::printf("memory:          peak RSS %ld KiB; RSS grew %ld KiB while appending (index: %u KiB)\n",
              proc_kib("VmHWM:"), rss_after_append - rss_before, count * 12 / 1024);
  fs::remove_all(dir);
  return 0;
}
