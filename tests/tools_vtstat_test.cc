// vtstat, the real program, over statistics files built record by record:
// the exact report, the configuration's edge cases, and bad input
// (truncated and garbage files, unknown keywords, missing files).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>

#include "tests/testkit.h"
#include "vortel/records/v_stat_records.h"

namespace {

namespace fs = std::filesystem;

// A statistics file built in memory.
class stat_file {
 public:
  // Appends a header with the type and the true body length, then the body, and returns the object
  // so that calls can be chained. Tests that need a lying record change the bytes afterwards. The
  // length has 16 bits, so a body must stay below 65536 bytes.
  stat_file& rec(uint16_t type, const std::vector<uint8_t>& body) {
    std::array<uint8_t, kStatHeaderSize> h;
    encode(stat_rec_header{type, static_cast<uint16_t>(body.size())}, h);
    bytes.insert(bytes.end(), h.begin(), h.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return *this;
  }
  // Stores the time as four bytes, lowest first: 5 becomes 5, 0, 0, 0.
  stat_file& time(uint16_t type, uint32_t seconds) {
    return rec(type, {uint8_t(seconds), uint8_t(seconds >> 8), uint8_t(seconds >> 16),
                      uint8_t(seconds >> 24)});
  }
  // What was sent to one link from the area, as opposed to the incoming figures given to area
  // directly.
  struct node {
    fido_addr addr;
    uint32_t msgs, bytes;
  };
  // The body is the fixed part followed by one entry per node, entry i at kStatAreaSize + i *
  // kStatNodeSize. The count in the fixed part is taken from the list, so the record is consistent
  // until a test alters it.
  stat_file& area(const std::string& tag, uint32_t msgs, uint32_t bytes_in,
                  const std::vector<node>& nodes) {
    std::vector<uint8_t> body(kStatAreaSize + kStatNodeSize * nodes.size());
    stat_area_rec a;
    a.tag = tag;
    a.msgs = msgs;
    a.bytes = bytes_in;
    a.nodes = static_cast<uint16_t>(nodes.size());
    encode(a, std::span<uint8_t, kStatAreaSize>(body.data(), kStatAreaSize));
    for (size_t i = 0; i < nodes.size(); ++i) {
      stat_node_rec n{nodes[i].addr, nodes[i].msgs, nodes[i].bytes};
      encode(n, std::span<uint8_t, kStatNodeSize>(body.data() + kStatAreaSize + i * kStatNodeSize,
                                                  kStatNodeSize));
    }
    return rec(STAT_AREA, body);
  }
  // The contents are fixed because the tests need a packet record merely as something the report
  // must pass over.
  stat_file& packet() {
    std::vector<uint8_t> body(kStatPacketSize);
    stat_packet_rec p;
    p.orig = {2, 5020, 9, 0};
    p.name = "0000abcd.pkt";
    p.size = 1234;
    encode(p, std::span<uint8_t, kStatPacketSize>(body.data(), kStatPacketSize));
    return rec(STAT_PACKET, body);
  }
  stat_file& dupes(const std::string& tag, uint16_t n) {
    std::vector<uint8_t> body(kStatDupesSize);
    encode(stat_dupes_rec{tag, n}, std::span<uint8_t, kStatDupesSize>(body.data(), kStatDupesSize));
    return rec(STAT_DUPES, body);
  }
  // Open to the tests, which cut, join and overwrite finished records.
  std::vector<uint8_t> bytes;
};

// The sample sends to all three links, but the report test tracks k1 and k2, so k9's 3 messages
// and 300 bytes must appear nowhere in it.
const fido_addr k1{2, 5020, 1, 0}, k2{2, 5020, 2, 0}, k9{2, 5020, 9, 0};

// 16 Dec 2026 12:00 UTC and the day after.
constexpr uint32_t kDay1 = 1797422400, kDay2 = kDay1 + 86400;

// Two runs on two days. ECHO1 comes in two spellings that must share one tally, QUIET has no
// outbound entries, and packet, dupes and retoss records lie in between without affecting the
// figures.
stat_file sample() {
  stat_file f;
  f.time(STAT_BEGIN, kDay1).packet();
  f.area("ECHO1", 10, 1999, {{k1, 4, 500}, {k9, 3, 300}});
  f.dupes("ECHO1", 2);
  f.area("echo1", 5, 1001, {{k2, 6, 250}});
  f.time(STAT_END, kDay1 + 60).time(STAT_BEGIN, kDay2);
  f.area("ECHO2", 20, 3000, {{k1, 2, 1000}});
  f.rec(STAT_RETOSS, {});
  f.area("QUIET", 7, 700, {});
  f.time(STAT_END, kDay2 + 60);
  return f;
}

// Bytes count in whole hundreds per record: ECHO1 has 1900 + 1000 = 2900 in, and k2's 250 become
// 200. QUIET sent nothing to a tracked link, so the totals leave it out: 2900 + 3000 = 5900 bytes
// and 15 + 20 = 35 messages, against which QUIET's own 700 show as 11.86%. Shares are cut off,
// 42.857 giving 42.85, while the cost columns are rounded. For k1 the byte cost in ECHO1 is
// 500/700 of 2900/5900, or 35.11%; with 50.85% from ECHO2 this makes the 85.96% in the totals.
const char* kSampleReport =
    "\nArea QUIET\n"
    "  BYTES IN :      700 (11.86% of total bytes in)\n"
    "  BYTES OUT:        0\n"
    "   MSGS IN :        7 (20.00% of total msgs in)\n"
    "   MSGS OUT:        0\n\n"
    "   (No outbound traffic for specified nodes.)\n"
    "\nArea ECHO2\n"
    "  BYTES IN :     3000 (50.84% of total bytes in)\n"
    "  BYTES OUT:     1000\n"
    "   MSGS IN :       20 (57.14% of total msgs in)\n"
    "   MSGS OUT:        2\n\n"
    "   Node            Byte Out MsgOut % Bytes %  Msgs % TBCst % TMCst\n"
    "   --------------- -------- ------ ------- ------- ------- -------\n"
    "   2:5020/1            1000      2 100.00% 100.00%  50.85%  57.14%\n"
    "\nArea ECHO1\n"
    "  BYTES IN :     2900 (49.15% of total bytes in)\n"
    "  BYTES OUT:      700\n"
    "   MSGS IN :       15 (42.85% of total msgs in)\n"
    "   MSGS OUT:       10\n\n"
    "   Node            Byte Out MsgOut % Bytes %  Msgs % TBCst % TMCst\n"
    "   --------------- -------- ------ ------- ------- ------- -------\n"
    "   2:5020/2             200      6  28.57%  60.00%  14.04%  25.71%\n"
    "   2:5020/1             500      4  71.42%  40.00%  35.11%  17.14%\n"
    "\nNODE TOTALS:\n\n"
    "   Node             %Bytes % Msgs\n"
    "   ---------------- ------ ------\n"
    "   2:5020/2         14.04% 25.71%\n"
    "   2:5020/1         85.96% 74.29%\n";

// Runs in dir, so with no arguments the program finds its default VTSTAT.CFG and VORTEL.STT there.
testkit::RunResult vtstat(const testkit::TempDir& dir, std::vector<std::string> args = {}) {
  args.insert(args.begin(), testkit::bin("vtstat"));
  return testkit::run(args, dir.str());
}

// Sorted because a directory iterator promises no order, and two listings are compared for
// equality.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Vtstat, ReportColumnsCostsAndTotals) {
  testkit::TempDir dir;
  // The file also exercises the syntax: a comment line, a CR before the line feed, keywords in any
  // case, a comma between addresses, and a bare 2 that takes zone and net from 2:5020/1 before it.
  testkit::write_file(dir / "VTSTAT.CFG", "; the hub's report\r\nArea all\nTRACK 2:5020/1, 2 ; two links\n");
  testkit::write_bytes(dir / "VORTEL.STT", sample().bytes);
  auto r = vtstat(dir);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kSampleReport);
  EXPECT_EQ(r.err, "");
}

TEST(Vtstat, ConfigurationChoices) {
  // Without a track line each area is shown but has no outbound traffic. Without an area line the
  // totals remain, and the shares of a zero total print as 00.00%. In the last case the 1 after
  // 2:5020/3 means 2:5020/1, while the 2 on a line of its own must not become 2:5020/2.
  struct Case {
    const char* name;
    std::string cfg;
    std::vector<std::string> want, absent;
  } cases[] = {
      {"areas by tag, any case", "area echo2 quiet\ntrack 2:5020/1\n",
       {"Area ECHO2", "Area QUIET", "2:5020/1            1000"}, {"Area ECHO1"}},
      {"no track line", "area all\n",
       {"Area ECHO1", "(No outbound traffic for specified nodes.)"}, {"Node            Byte"}},
      {"no area line", "track 2:5020/1 2\n",
       {"NODE TOTALS:", "2:5020/1         00.00% 00.00%"}, {"Area "}},
      {"address defaults on one line only", "area all\ntrack 2:5020/3 1\ntrack 2\n",
       {"2:5020/1             500"}, {"2:5020/2  "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    testkit::write_file(dir / "my.cfg", c.cfg);
    testkit::write_bytes(dir / "VORTEL.STT", sample().bytes);
    auto r = vtstat(dir, {"my.cfg"});
    EXPECT_EQ(r.exit_code, 0);
    // On a failure the text searched for and the whole output are shown, since the case name alone
    // does not tell which string was at fault.
    for (const std::string& w : c.want) EXPECT_NE(r.out.find(w), std::string::npos) << w << "\n" << r.out;
    for (const std::string& a : c.absent) EXPECT_EQ(r.out.find(a), std::string::npos) << a << "\n" << r.out;
  }
}

TEST(Vtstat, HundredsAndOtherRecordTypes) {
  testkit::TempDir dir;
  testkit::write_file(dir / "VTSTAT.CFG", "area all\n");
  stat_file f;
  f.area("A", 1, 199, {}).area("a", 1, 199, {});  // 1 + 1 hundreds, not 3
  testkit::write_bytes(dir / "VORTEL.STT", f.bytes);
  auto plain = vtstat(dir);
  EXPECT_NE(plain.out.find("BYTES IN :      200"), std::string::npos) << plain.out;
  // The same file grows by one record of each other type. The report must stay the same to the
  // byte, so neither duplicates nor run times may leak into it.
  f.packet().dupes("A", 9).rec(STAT_RETOSS, {}).time(STAT_BEGIN, 5).time(STAT_END, 6);
  testkit::write_bytes(dir / "VORTEL.STT", f.bytes);
  EXPECT_EQ(vtstat(dir).out, plain.out);
}

// Many tags (the lookup table grows several times), each met in two
// spellings, and a tag field with bytes after its NUL: one tally per tag.
TEST(Vtstat, EveryTagSpellingCountsForItsArea) {
  testkit::TempDir dir;
  testkit::write_file(dir / "VTSTAT.CFG", "area all\n");
  stat_file f;
  // Upper case going up, lower case coming down: each spelling pair is met at a different
  // distance, and the second pass looks up tags stored before the table had grown to its final
  // size.
  for (int i = 0; i < 1500; ++i) f.area("TAG." + std::to_string(i), 1, 100, {});
  for (int i = 1499; i >= 0; --i) f.area("tag." + std::to_string(i), 2, 200, {});
  // Start of the next record's body, so it must be taken before area appends that record.
  const size_t at = f.bytes.size() + kStatHeaderSize;
  f.area("TAG.7", 4, 400, {});
  // The five letters of TAG.7 fill bytes 0 to 4 and the NUL is byte 5, so byte 6 is the first one
  // a tag comparison must ignore.
  f.bytes[at + 6] = 'x';  // after "TAG.7" and its NUL
  testkit::write_bytes(dir / "VORTEL.STT", f.bytes);
  auto r = vtstat(dir);
  size_t areas = 0;
  for (size_t p = r.out.find("\nArea "); p != std::string::npos; p = r.out.find("\nArea ", p + 1)) ++areas;
  EXPECT_EQ(areas, 1500u);
  // The line feed in the pattern keeps TAG.70 and TAG.700 from matching.
  size_t p = r.out.find("\nArea TAG.7\n");
  ASSERT_NE(p, std::string::npos) << r.out;
  // 1 + 2 + 4 = 7 messages from three records. The 120 characters reach the MSGS IN line of this
  // area but keep the search out of later ones.
  EXPECT_NE(r.out.substr(p, 120).find("MSGS IN :        7"), std::string::npos) << r.out.substr(p, 120);
  p = r.out.find("\nArea TAG.1499\n");
  ASSERT_NE(p, std::string::npos);
  EXPECT_NE(r.out.substr(p, 120).find("MSGS IN :        3"), std::string::npos) << r.out.substr(p, 120);
}

TEST(Vtstat, YearSizedCountsDoNotWrap) {
  testkit::TempDir dir;
  testkit::write_file(dir / "VTSTAT.CFG", "area all\ntrack 1:1/1\n");
  stat_file f;
  // Each figure fits in 32 bits by itself, but 3 * 4000000000 = 12000000000 is beyond 4294967295,
  // so the sums need a wider type. Both areas send to the tracked 1:1/1; without that they would
  // not count in the totals.
  for (int i = 0; i < 3; ++i) f.area("BIG", 4000000, 4000000000u, {{{1, 1, 1, 0}, 1000, 1000000000u}});
  f.area("SMALL", 1000000, 1000000000u, {{{1, 1, 1, 0}, 10, 1000}});
  testkit::write_bytes(dir / "VORTEL.STT", f.bytes);
  auto r = vtstat(dir);
  // 12e9 of 13e9 bytes in, 12e6 of 13e6 messages: 92.30%.
  EXPECT_NE(r.out.find("BYTES IN : 12000000000 (92.30% of total bytes in)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MSGS IN : 12000000 (92.30% of total msgs in)"), std::string::npos) << r.out;
}

TEST(Vtstat, DayByDayTableBehindItsSwitch) {
  testkit::TempDir dir;
  testkit::write_file(dir / "VTSTAT.CFG", "area echo1 echo2\ntrack 2:5020/1\n");
  testkit::write_bytes(dir / "VORTEL.STT", sample().bytes);
  auto plain = vtstat(dir);
  EXPECT_EQ(plain.out.find("DAILY"), std::string::npos);
  auto r = vtstat(dir, {"-d"});
  EXPECT_EQ(r.exit_code, 0);
  // The switch adds to the report and changes nothing before the table. This is asserted first
  // because the next check cuts the output at the length of the plain one.
  ASSERT_EQ(r.out.substr(0, plain.out.size()), plain.out);
  // Both runs begin at noon UTC, so the date is the same in a time zone less than twelve hours
  // away. ECHO1 shows 10 + 5 messages in from both spellings, but 4 out, because here k1 alone is
  // tracked.
  EXPECT_EQ(r.out.substr(plain.out.size()),
            "\nDAILY TRAFFIC:\n"
            "\nArea ECHO2\n"
            "   Date         Msgs in   Bytes in   Msgs out  Bytes out\n"
            "   ----------  --------  ---------  ---------  ---------\n"
            "   2026-12-17        20       3000          2       1000\n"
            "\nArea ECHO1\n"
            "   Date         Msgs in   Bytes in   Msgs out  Bytes out\n"
            "   ----------  --------  ---------  ---------  ---------\n"
            "   2026-12-16        15       2900          4        500\n");
  auto help = vtstat(dir, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Usage: vtstat [-d] [config file]"), std::string::npos);
  // A wrong switch ends with 2 and reports on the error stream; a file that cannot be opened ends
  // with 1 and reports on standard output.
  auto bad = vtstat(dir, {"-x"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("unknown switch `-x'"), std::string::npos);
}

TEST(Vtstat, MissingFilesAndUnknownKeywords) {
  testkit::TempDir dir;
  auto no_cfg = vtstat(dir, {"nothere.cfg"});
  EXPECT_EQ(no_cfg.exit_code, 1);
  EXPECT_EQ(no_cfg.out, "Error opening `nothere.cfg'!\n");
  EXPECT_EQ(vtstat(dir).out, "Error opening `VTSTAT.CFG'!\n");

  // Two lines with unknown keywords, one starting with a control character that must come out as
  // `?'. They are reported and skipped, and the lines after them still count.
  testkit::write_file(dir / "vtstat.cfg", "area all\nplot yes\n\x01weird\ntrack 2:5020/1\n");
  auto no_stats = vtstat(dir);  // the configuration is found case-blind
  EXPECT_EQ(no_stats.exit_code, 1);
  EXPECT_NE(no_stats.out.find("Error!  No statistics file to read!\n"), std::string::npos);
  EXPECT_NE(no_stats.out.find("Invalid keyword in config file: `plot'\n"), std::string::npos);
  EXPECT_NE(no_stats.out.find("Invalid keyword in config file: `?weird'\n"), std::string::npos);
  // The warning gives the name that was asked for, VTSTAT.CFG, although the file on disk is in
  // lower case.
  EXPECT_NE(no_stats.err.find("vtstat: VTSTAT.CFG, line 2: unknown keyword `plot' ignored"),
            std::string::npos);

  // vortel writes the file in lower case.
  testkit::write_bytes(dir / "vortel.stt", sample().bytes);
  auto r = vtstat(dir);
  EXPECT_EQ(r.exit_code, 0);
  // 2:5020/1 is the one tracked link, so it carries the full cost of ECHO1 and ECHO2: 29/59 +
  // 30/59 of the bytes and 15/35 + 20/35 of the messages.
  EXPECT_NE(r.out.find("2:5020/1         100.00% 100.00%"), std::string::npos) << r.out;
}

// Cuts all through the sample file (every third byte): the complete records
// before the cut are reported, the cut is named, nothing is written.
TEST(Vtstat, TruncatedFilesReportWhatWasRead) {
  testkit::TempDir dir;
  testkit::write_file(dir / "VTSTAT.CFG", "area all\ntrack 2:5020/1 2\n");
  const std::vector<uint8_t> whole = sample().bytes;
  // The first cut is at 0, an empty file, which must give a report as well.
  for (size_t cut = 0; cut < whole.size(); cut += 3) {
    testkit::write_bytes(dir / "VORTEL.STT", std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
    // Taken after the statistics file is written, so a difference later can come from vtstat
    // alone.
    auto before = listing(dir);
    auto r = vtstat(dir);
    // A cut file is no failure: the status stays 0 and the notice goes to the error stream.
    ASSERT_EQ(r.exit_code, 0) << cut;
    EXPECT_NE(r.out.find("NODE TOTALS:"), std::string::npos) << cut;
    EXPECT_EQ(listing(dir), before);
    // A cut at a record boundary is a complete (shorter) file.
    if (!r.err.empty()) {
      EXPECT_NE(r.err.find("VORTEL.STT: the record at offset"), std::string::npos) << r.err;
    }
  }
}

TEST(Vtstat, GarbageRecordsAreNamedNotFatal) {
  testkit::TempDir dir;
  testkit::write_file(dir / "VTSTAT.CFG", "area all\ntrack 2:5020/1\n");
  stat_file f = sample();
  f.rec(99, {1, 2, 3});
  f.rec(STAT_AREA, {1, 2, 3});                       // shorter than an area record
  // Built on its own so that the byte to change can be counted from the start of the record, and
  // then joined to the sample.
  stat_file liar;
  liar.area("LIAR", 1, 100, {{k1, 1, 100}});
  liar.bytes[4 + 38] = 200;                           // claims 200 node entries
  f.bytes.insert(f.bytes.end(), liar.bytes.begin(), liar.bytes.end());
  testkit::write_bytes(dir / "VORTEL.STT", f.bytes);
  auto r = vtstat(dir);
  EXPECT_EQ(r.exit_code, 0);
  // The two are the 3-byte area record and LIAR. LIAR is still reported with the one entry that is
  // really there, as the last two checks on this output show.
  EXPECT_NE(r.err.find("VORTEL.STT: 2 area record(s) whose length does not match"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("VORTEL.STT: 1 record(s) of unknown type skipped"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Area LIAR"), std::string::npos);
  EXPECT_NE(r.out.find("   2:5020/1             100      1 100.00%"), std::string::npos) << r.out;

  // Random bytes: no crash, a report.
  std::mt19937 rng(15);
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> junk(1 + rng() % 4000);
    for (uint8_t& b : junk) b = static_cast<uint8_t>(rng());
    testkit::write_bytes(dir / "VORTEL.STT", junk);
    auto g = vtstat(dir);
    ASSERT_EQ(g.exit_code, 0) << round;
    EXPECT_NE(g.out.find("NODE TOTALS:"), std::string::npos);
  }
}

// A hub's statistics file of about `size` bytes: many areas, tags spelled
// in two cases, links in several nets, a bad length now and then.
stat_file hub_file(size_t size) {
  // Values are drawn with rng() and a remainder, not with the library's distributions, whose
  // results may differ between implementations. Adding or dropping a draw shifts those that follow
  // and so changes the pinned reports.
  std::mt19937 rng(2015);
  std::vector<fido_addr> addrs;
  for (int i = 0; i < 150; ++i)
    addrs.push_back({2, static_cast<uint16_t>(5020 + rng() % 25), static_cast<uint16_t>(1 + rng() % 40),
                     static_cast<uint16_t>(rng() % 6 == 0 ? 1 : 0)});
  // Three addresses that the configurations below track join the random pool, so tracked links are
  // among those that can be drawn, a point included.
  for (const fido_addr& a : {fido_addr{2, 5020, 1, 0}, fido_addr{2, 5021, 7, 0}, fido_addr{2, 5030, 1, 1}})
    addrs.push_back(a);
  stat_file f;
  uint32_t t = 1767225600;
  // The size is checked between runs, so the file ends with a complete run and may exceed size by
  // part of one.
  while (f.bytes.size() < size) {
    f.time(STAT_BEGIN, t).packet();
    for (int k = 0; k < 30; ++k) {
      const int a = static_cast<int>(rng() % 700);
      // The prefix depends on the number alone, so each of the 700 numbers has one tag; the case
      // below is the sole variation.
      std::string tag = (a % 2 ? "FIDO.TAG." : "RU.TAG.") + std::to_string(a);
      if (rng() % 3 == 0) std::transform(tag.begin(), tag.end(), tag.begin(), ::tolower);
      std::vector<stat_file::node> nodes(rng() % 41);
      for (auto& n : nodes)
        n = {addrs[rng() % addrs.size()], static_cast<uint32_t>(1 + rng() % 30),
             static_cast<uint32_t>(rng() % 70000)};
      f.area(tag, static_cast<uint32_t>(1 + rng() % 40), static_cast<uint32_t>(rng() % 100000), nodes);
      // The record just added ends with its node entries, so the count is found by stepping back
      // over them and 4 bytes more. It then claims 3 entries too many; at most 40 + 3, it cannot
      // overflow the byte. This must precede dupes, which would move the end.
      if (rng() % 50 == 0) f.bytes[f.bytes.size() - kStatNodeSize * nodes.size() - 4] += 3;
      if (rng() % 10 == 0) f.dupes(tag, static_cast<uint16_t>(1 + rng() % 4));
    }
    f.time(STAT_END, t + 300);
    // Runs start eight to nine hours apart, so a day usually holds several and the day table has
    // to add them up.
    t += 8 * 3600 + rng() % 3600;
  }
  return f;
}

// A hub's file in miniature, generated with a fixed seed: 700 tags in two
// spellings, up to 40 node entries per area record among 150 addresses
// (points too), a dozen tracked, runs over 40 days, now and then an area
// record whose node count overstates its length. The report and the day
// table are pinned by their digests.
TEST(Vtstat, GeneratedHubFileReportIsPinned) {
  testkit::TempDir dir;
  testkit::write_file(dir / "VTSTAT.CFG",
                      "area all\ntrack 2:5020/1 2 3 17 5021/4 7 2:5030/1.1 9 11 2:5040/33 34 35\n");
  stat_file f = hub_file(1500000);
  testkit::write_bytes(dir / "VORTEL.STT", f.bytes);
  // Condenses a text to its length and a 64-bit value into which each byte is mixed by xor and
  // multiplication, so a swap of two rows shows too. At most 20 digits, a colon, 16 hex digits and
  // the NUL fit in the 40 bytes.
  auto digest = [](const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%zu:%016llx", s.size(), static_cast<unsigned long long>(h));
    return std::string(buf);
  };
  auto r = vtstat(dir);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("area record(s) whose length does not match"), std::string::npos) << r.err;
  // On a mismatch the first 2000 characters are shown, as the whole report would be over 264000.
  EXPECT_EQ(digest(r.out), "264543:a7c93e233331b4ab") << r.out.substr(0, 2000);
  auto d = vtstat(dir, {"-d"});
  EXPECT_EQ(d.out.substr(0, r.out.size()), r.out);
  EXPECT_EQ(digest(d.out), "576225:f533e97cb15b602b");
}

// A file larger than the window mapped at a time, whose records straddle
// window edges, reads the same mapped as through a pipe (which cannot be
// mapped and is read instead).
TEST(Vtstat, MappedAndReadFilesReportAlike) {
  testkit::TempDir dir;
  testkit::write_file(dir / "VTSTAT.CFG", "area all\ntrack 2:5020/1 2 3 17 5021/4 7 2:5030/1.1\n");
  testkit::write_bytes(dir / "VORTEL.STT", hub_file(70u << 20).bytes);
  auto mapped = vtstat(dir);
  ASSERT_EQ(mapped.exit_code, 0) << mapped.err;
  // Frees the name VORTEL.STT for the pipe, while the data stays at hand as hub.stt.
  fs::rename(dir / "VORTEL.STT", dir / "hub.stt");
  // cat has to run in the background, since opening a pipe for writing waits for a reader. The
  // program path is passed as $0, which spares quoting it in the script, and exec makes the exit
  // status that of vtstat itself.
  auto piped = testkit::run({"sh", "-c", "mkfifo VORTEL.STT && { cat hub.stt >VORTEL.STT & } && exec \"$0\"",
                             testkit::bin("vtstat")},
                            dir.str());
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  // A plain comparison with the sizes as message: EXPECT_EQ would print both long reports.
  EXPECT_TRUE(piped.out == mapped.out) << piped.out.size() << " bytes piped, " << mapped.out.size() << " mapped";
  EXPECT_EQ(piped.err, mapped.err);
  // Equal error texts could both be empty; this shows that the damaged records were met and
  // reported.
  EXPECT_NE(mapped.err.find("area record(s) whose length does not match"), std::string::npos);
}

}  // namespace
