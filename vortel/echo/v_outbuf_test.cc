// The outbound buffer writing real packets into a scratch hold area:
// grouping by destination, appending to a waiting packet, flushing when the
// buffer fills, a message larger than the buffer, and a full disk.
#include "vortel/echo/v_outbuf.h"

#include <gtest/gtest.h>

#include "msgbase/format/msg_header.h"
#include "tests/scan_testutil.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_testutil.h"
#include "vortel/outbound/v_hole.h"
#include "vortel/outbound/v_outnames.h"

namespace {

namespace fs = std::filesystem;
fido_addr A(uint16_t z, uint16_t n, uint16_t f, uint16_t p = 0) { return {z, n, f, p}; }

class Outbuf : public ::testing::Test {
 protected:
  void SetUp() override {
    set_config_defaults();
    config.addrs = {A(1, 2, 1)};
    config.def_addr = A(1, 2, 1);
    config.flag2 |= FLAG2_QUIET;
    config.outbounds = {{dir.str() + "/out", 0}};
    area.tag = "A";
    area.addr = A(1, 2, 1);
    hold_begin_cycle();
  }
  void TearDown() override {
    free_outbuf();
    hold_end_cycle();
    release_config();
  }
  void queue(const fido_addr& to, const std::string& subject, size_t body_size = 20) {
    msg_header h{};
    mb::set_field(h.subject, subject);
    mb::set_field(h.fts_date, "01 Jan 26  12:00:00");
    build_packed_msg(to, h, "AREA:A\r" + std::string(body_size, 'x'), 0, area, false);
  }
  // Subjects of the packets in the hold area, by destination node.
  std::map<uint16_t, std::vector<std::string>> held() {
    std::map<uint16_t, std::vector<std::string>> out;
    for (const auto& [name, msgs] : scan_test::packets_in(hold_dir()))
      for (const auto& m : msgs) out[m.header.dest_node].push_back(m.subject());
    return out;
  }
  size_t packet_files() {
    return fs::exists(hold_dir()) ? std::distance(fs::directory_iterator(hold_dir()), {}) : 0;
  }
  vt_test::scratch_dir dir;
  AREA area;
};

TEST_F(Outbuf, OnePacketPerNodeInBufferOrderAndAppendingToTheWaitingOne) {
  queue(A(1, 2, 3), "a1");
  queue(A(1, 2, 4), "b1");
  queue(A(1, 2, 3), "a2");
  queue(A(1, 2, 4), "b2");
  queue(A(1, 2, 3), "a3");
  flush_outbuf();
  using V = std::vector<std::string>;
  EXPECT_EQ(held(), (std::map<uint16_t, V>{{3, V{"a1", "a2", "a3"}}, {4, V{"b1", "b2"}}}));
  EXPECT_EQ(packet_files(), 2u);
  queue(A(1, 2, 3), "a4");
  flush_outbuf();
  EXPECT_EQ(packet_files(), 2u);  // appended, one terminator (read_packet checks)
  EXPECT_EQ(held()[3], (V{"a1", "a2", "a3", "a4"}));
}

TEST_F(Outbuf, FullBufferFlushesFirstAndAHugeMessageGoesStraightToItsPacket) {
  config.outbuf = 16384;
  alloc_outbuf();
  ASSERT_EQ(outbuf_capacity(), 16384u);
  queue(A(1, 2, 3), "m1", 6000);
  queue(A(1, 2, 3), "m2", 6000);
  EXPECT_EQ(packet_files(), 0u);
  queue(A(1, 2, 3), "m3", 6000);  // would cross the end: the first two go out
  EXPECT_EQ(held()[3], (std::vector<std::string>{"m1", "m2"}));
  queue(A(1, 2, 3), "huge", 100000);
  EXPECT_EQ(held()[3], (std::vector<std::string>{"m1", "m2", "m3", "huge"}));
  auto msgs = scan_test::packets_in(hold_dir()).begin()->second;
  EXPECT_EQ(msgs.back().text.size(), std::string("AREA:A\r").size() + 100000);
}

// One packing queued for several nodes shares its bytes in the buffer; a
// flush between two of them (no room left for the second one's entry) must
// not leave the later ones pointing at bytes that are gone, nor may the
// next packing overwrite what is still queued.
TEST_F(Outbuf, OnePackingQueuedForManyNodesSurvivesAFlushBetweenThem) {
  config.outbuf = 16384;
  alloc_outbuf();
  msg_header h{};
  mb::set_field(h.fts_date, "01 Jan 26  12:00:00");
  std::map<std::string, size_t> bodies;
  auto pack = [&](const std::string& subject, size_t body) {
    mb::set_field(h.subject, subject);
    bodies[subject] = body;
    pack_msg(h, "AREA:A\r", std::string(body, 'x'));
  };
  // 16,250 bytes packed: the first entry fits, a second one does not.
  pack("full", 16250 - 48);
  queue_packed_msg(A(1, 2, 3), 0, area, false);
  queue_packed_msg(A(1, 2, 4), 0, area, false);
  queue_packed_msg(A(1, 2, 5), 0, area, false);
  pack("next", 3000);
  queue_packed_msg(A(1, 2, 3), 0, area, false);
  queue_packed_msg(A(1, 2, 5), 0, area, false);
  pack("last", 10);
  queue_packed_msg(A(1, 2, 4), 0, area, false);
  flush_outbuf();
  using V = std::vector<std::string>;
  EXPECT_EQ(held(), (std::map<uint16_t, V>{
                        {3, V{"full", "next"}}, {4, V{"full", "last"}}, {5, V{"full", "next"}}}));
  for (const auto& [name, msgs] : scan_test::packets_in(hold_dir()))
    for (const auto& m : msgs)
      EXPECT_TRUE(m.text == "AREA:A\r" + std::string(bodies[m.subject()], 'x')) << name << " " << m.subject();
}

// A packet of the hold-area table found too short to hold its header (its
// making was cut short) is made anew by the next flush to its node, instead
// of failing that node's flushes.
TEST_F(Outbuf, AWaitingPacketWithoutItsHeaderIsMadeAnew) {
  for (size_t left : {0, 30}) {
    SCOPED_TRACE(left);
    queue(A(1, 2, 3), "first");
    flush_outbuf();
    free_outbuf();  // closes the packet
    ASSERT_EQ(packet_files(), 1u);
    const fs::path packet = fs::directory_iterator(hold_dir())->path();
    fs::resize_file(packet, left);
    queue(A(1, 2, 3), "after");
    {
      vt_test::log_capture log;
      flush_outbuf();
      EXPECT_NE(log.text().find("left unfinished; made anew"), std::string::npos);
    }
    EXPECT_EQ(held(), (std::map<uint16_t, std::vector<std::string>>{{3, {"after"}}}));
    free_outbuf();
    fs::remove(packet);
  }
}

TEST_F(Outbuf, HookSaysWhetherEveryPacketWasWritten) {
  std::vector<bool> calls;
  set_outbuf_flushed_hook([&](bool all) { calls.push_back(all); });
  // A file where the hold area should be: no packet can be created.
  std::string hold = hold_dir();
  hold.pop_back();
  fs::remove_all(hold);
  vt_test::write_file(hold, "in the way");
  queue(A(1, 2, 9), "lost");
  {
    vt_test::log_capture log;
    flush_outbuf();
    EXPECT_NE(log.text().find("Can't create packet"), std::string::npos);
  }
  fs::remove(hold);
  queue(A(1, 2, 3), "ok");
  flush_outbuf();
  set_outbuf_flushed_hook({});
  EXPECT_EQ(calls, (std::vector<bool>{false, true}));
  EXPECT_EQ(held()[3], std::vector<std::string>{"ok"});
}

TEST_F(Outbuf, FullDiskEndsTheRun) {
  queue(A(1, 2, 3), "one");
  EXPECT_EXIT(
      {
        plat::testing::FailWritesAfter full(0);
        flush_outbuf();
      },
      ::testing::ExitedWithCode(1), "");
}

// A unit a killed run left noted its staged packets; the next start cuts
// each back to its noted length. A line it cannot read leaves the packet
// whole: earlier units' forwards are in it.
TEST_F(Outbuf, DiscardStagedCutsBackOnlyWhatTheLineSays) {
  const std::string staged = dir.str() + "/p.out.fw~";
  const std::string bytes(200, 'x');
  struct Case {
    std::string line;
    long long left;  // size after, -1: removed
  } cases[] = {
      {"120 " + staged, 120},
      {"0 " + staged, -1},
      {staged, -1},                             // made by the unit
      {"99999999999999999999999 " + staged, 200},  // does not fit
      {"120 " + dir.str() + "/p.out", 200},      // not a name we make
      {"500 " + staged, 200},                    // longer than the file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    vt_test::write_file(staged, bytes);
    vt_test::write_file(dir.str() + "/p.out", bytes);
    discard_staged(c.line);
    if (c.left < 0) {
      EXPECT_FALSE(fs::exists(staged));
    } else {
      ASSERT_TRUE(fs::exists(staged));
      EXPECT_EQ(static_cast<long long>(fs::file_size(staged)), c.left);
    }
    EXPECT_EQ(fs::file_size(dir.str() + "/p.out"), 200u);
  }
}

}  // namespace
