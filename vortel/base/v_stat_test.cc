// The statistics file: whole runs written to a real file and read back
// record by record.
#include "vortel/base/v_stat.h"

#include <gtest/gtest.h>

#include "common/le.h"
#include "msgbase/format/msg_header.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_testutil.h"

namespace {

using vt_test::log_capture;
using vt_test::scratch_dir;

// One record as read back from the file.
struct rec {
  uint16_t type;
  std::vector<uint8_t> body;
};

// Walks the file by the length in each header, so one wrong length shifts everything after it.
// EXPECT_LE only reports a short record; the break is what keeps the copy inside the buffer. The
// last check fails when stray bytes, too few for a header, are left at the end.
std::vector<rec> read_records(const std::string& path) {
  std::vector<uint8_t> all = vt_test::read_bytes(path);
  std::vector<rec> out;
  size_t off = 0;
  while (off + kStatHeaderSize <= all.size()) {
    stat_rec_header h;
    decode(std::span(all).subspan(off), &h);
    off += kStatHeaderSize;
    EXPECT_LE(off + h.length, all.size()) << "record cut short";
    if (off + h.length > all.size()) break;
    out.push_back({h.type, std::vector<uint8_t>(all.begin() + off, all.begin() + off + h.length)});
    off += h.length;
  }
  EXPECT_EQ(off, all.size());
  return out;
}

std::vector<uint16_t> types_of(const std::vector<rec>& r) {
  std::vector<uint16_t> t;
  for (const rec& x : r) t.push_back(x.type);
  return t;
}

class StatRun : public ::testing::Test {
 protected:
  void SetUp() override {
    set_config_defaults();
    config.stats_file = dir / "vortel.stt";
    config.flag |= FLAG_STATISTICS;
  }
  // stat_close returns at once when the test has already ended its run, so calling it again adds
  // no second end record.
  void TearDown() override {
    stat_close();
    release_config();
  }
  // The map owns the area and the returned pointer stays good while its entry does. Counters are
  // keyed by this address and copy the links at the first count, so the links have to be complete
  // before anything is counted.
  AREA* add_area(const std::string& tag, std::vector<fido_addr> links, uint16_t flag = 0) {
    auto a = std::make_unique<AREA>();
    a->tag = tag;
    a->flag = flag;
    a->links = links;
    AREA* p = a.get();
    config.areas[tag] = std::move(a);
    return p;
  }
  scratch_dir dir;
};

TEST_F(StatRun, OffMeansNoFile) {
  config.flag &= static_cast<uint16_t>(~FLAG_STATISTICS);
  AREA* a = add_area("ECHO", {{2, 5020, 2, 0}});
  stat_open();
  stat_packet({2, 5020, 2, 0}, "x.pkt", 10);
  stat_count_in(*a, 100);
  // The node is linked to the area, so false can only come from statistics being off.
  EXPECT_FALSE(stat_count_out(*a, fido_addr{2, 5020, 2, 0}, 10));
  stat_count_dupe(*a);
  stat_flush();
  stat_close();
  EXPECT_FALSE(plat::exists(config.stats_file));
  // Nothing was counted either: switched on, a flush has nothing to write.
  config.flag |= FLAG_STATISTICS;
  // The first run created no file, so the records read below belong to this run alone.
  stat_open();
  stat_flush();
  stat_close();
  EXPECT_EQ(types_of(read_records(config.stats_file)), (std::vector<uint16_t>{STAT_BEGIN, STAT_END}));
}

TEST_F(StatRun, PacketsAreasNodesAndDupes) {
  // n2 is linked but gets no message, which shows that a flush leaves such a link out of the node
  // entries.
  fido_addr n1{2, 5020, 2, 0}, n2{2, 5020, 3, 0}, n3{2, 5020, 4, 0};
  AREA* busy = add_area("BUSY", {n1, n2, n3}, AFLAG_PASSTHRU);
  AREA* quiet = add_area("QUIET", {n1});
  AREA* dupes_only = add_area("DUPED", {});
  AREA* untouched = add_area("UNTOUCHED", {n1});
  (void)untouched;

  stat_open();
  stat_packet({2, 5020, 2, 0}, "/in/dir/0000ABCD.PKT", 1234);
  msg_header h{};
  mb::set_field(h.from_name, "Joe");      // 3
  mb::set_field(h.to_name, "All");        // 3
  mb::set_field(h.subject, "Hi there");   // 8
  uint32_t bytes = stat_msg_bytes(h, "\x01MSGID: x", 10);  // 9 + 4 + 10
  EXPECT_EQ(bytes, 3u + 3 + 8 + 9 + 4 + 10);
  // BUSY ends with 2 messages and 37 + 7 = 44 bytes.
  stat_count_in(*busy, bytes);
  stat_count_in(*busy, 7);
  stat_count_in(*quiet, 5);                  // no node got anything: n = 0
  stat_count_out(*busy, n3, 50);             // node order is the area's, not the call order
  EXPECT_TRUE(stat_count_out(*busy, n1, 40));
  stat_count_out(*busy, n1, 2);
  // An address outside the area's links adds to no counter, so BUSY still reports two nodes.
  EXPECT_FALSE(stat_count_out(*busy, fido_addr{9, 9, 9, 9}, 1));
  // Duplicates don't mark the area as changed, so DUPED gets a duplicate record and no area
  // record.
  stat_count_dupe(*dupes_only);
  stat_count_dupe(*dupes_only);
  stat_flush();
  stat_flush();  // nothing new: every counter was cleared by the first flush
  stat_retoss();
  stat_close();

  std::vector<rec> r = read_records(config.stats_file);
  // This has to be an ASSERT, as the checks below index r[0] to r[6]. UNTOUCHED adds no record
  // because it was never counted.
  ASSERT_EQ(types_of(r), (std::vector<uint16_t>{STAT_BEGIN, STAT_PACKET, STAT_AREA, STAT_DUPES,
                                                STAT_AREA, STAT_RETOSS, STAT_END}));
  EXPECT_EQ(r[0].body.size(), 4u);
  uint32_t start = get_u32(r[0].body, 0);
  // Taken as doubles, a difference in either direction stays small instead of wrapping round as
  // unsigned.
  EXPECT_NEAR(double(start), double(plat::now_seconds()), 60.0);

  stat_packet_rec p;
  ASSERT_EQ(decode(r[1].body, &p), mb::Status::kOk);
  EXPECT_EQ(p.orig, (fido_addr{2, 5020, 2, 0}));
  EXPECT_EQ(p.name, "0000ABCD.PKT");
  EXPECT_EQ(p.size, 1234u);

  // Areas in tag order: BUSY, DUPED (dupes only), QUIET.
  stat_area_rec a;
  ASSERT_EQ(decode(r[2].body, &a), mb::Status::kOk);
  EXPECT_EQ(a.tag, "BUSY");
  EXPECT_EQ(a.msgs, 2u);
  EXPECT_EQ(a.bytes, bytes + 7);
  EXPECT_EQ(a.passthru, 1);
  ASSERT_EQ(a.nodes, 2);
  // The entries follow the fixed part without gaps, n3 directly after n1. The size must hold
  // before the subspan calls below, whose offsets may not pass the end of the body.
  ASSERT_EQ(r[2].body.size(), kStatAreaSize + 2 * kStatNodeSize);
  stat_node_rec e1, e2;
  decode(std::span(r[2].body).subspan(kStatAreaSize), &e1);
  decode(std::span(r[2].body).subspan(kStatAreaSize + kStatNodeSize), &e2);
  EXPECT_EQ(e1.addr, n1);
  EXPECT_EQ(e1.msgs, 2u);
  // 40 + 2 from the two calls for n1.
  EXPECT_EQ(e1.bytes, 42u);
  EXPECT_EQ(e2.addr, n3);
  EXPECT_EQ(e2.msgs, 1u);

  stat_dupes_rec d;
  ASSERT_EQ(decode(r[3].body, &d), mb::Status::kOk);
  EXPECT_EQ(d.tag, "DUPED");
  EXPECT_EQ(d.dupes, 2);

  ASSERT_EQ(decode(r[4].body, &a), mb::Status::kOk);
  EXPECT_EQ(a.tag, "QUIET");
  EXPECT_EQ(a.nodes, 0);
  EXPECT_EQ(r[4].body.size(), kStatAreaSize);
  EXPECT_EQ(a.passthru, 0);

  EXPECT_EQ(r[5].body.size(), 0u);
  // Both times are in whole seconds, so a quick run may start and end on the same value.
  EXPECT_GE(get_u32(r[6].body, 0), start);
}

// The second stat_open must add to the file, not truncate it, so both runs' records are expected
// in sequence.
TEST_F(StatRun, TwoRunsAppend) {
  for (int run = 0; run < 2; ++run) {
    stat_open();
    stat_packet({2, 5020, 2, 0}, "a.pkt", 1);
    stat_close();
  }
  EXPECT_EQ(types_of(read_records(config.stats_file)),
            (std::vector<uint16_t>{STAT_BEGIN, STAT_PACKET, STAT_END, STAT_BEGIN, STAT_PACKET,
                                   STAT_END}));
}

TEST_F(StatRun, FailuresAreLoggedAndTheRunGoesOn) {
  log_capture log;
  // The missing parent directories make the open fail. The later calls then return early, and the
  // only trace is the log line.
  config.stats_file = dir / "no/such/dir/vortel.stt";
  stat_open();
  EXPECT_FALSE(stat_is_open());
  stat_packet({2, 5020, 2, 0}, "a.pkt", 1);
  stat_close();
  EXPECT_NE(log.text().find("Can't open " + config.stats_file), std::string::npos);

  config.stats_file = dir / "vortel.stt";
  AREA* a = add_area("ECHO", {{2, 5020, 2, 0}});
  stat_open();
  // Counting has to come after stat_open, which clears the counters.
  stat_count_in(*a, 10);
  stat_count_out(*a, fido_addr{2, 5020, 2, 0}, 10);
  {
    // The write failure is confined to this block, because the end record written by stat_close
    // must still reach the file.
    plat::testing::FailWritesAfter full(0, 28, plat::testing::kOpDefault, true);
    stat_flush();
  }
  stat_flush();  // nothing: the counters were cleared as if written
  stat_close();
  EXPECT_NE(log.text().find("Error writing to statistics file!"), std::string::npos);
  // The lost area record leaves no partial bytes either, as read_records checks that the file ends
  // on a record boundary.
  EXPECT_EQ(types_of(read_records(config.stats_file)),
            (std::vector<uint16_t>{STAT_BEGIN, STAT_END}));
}

}  // namespace
