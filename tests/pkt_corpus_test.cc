// The benchmark corpus read back: every packet corpus_bench writes is read
// to its end by the packet reader, and the duplicate database finds exactly
// the duplicates the generator put in.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <sstream>

#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"
#include "tests/testkit.h"
#include "vortel/core/v_config.h"
#include "vortel/base/v_dupe.h"
#include "vortel/pkt/v_pkt.h"
#include "vortel/pkt/v_pkt_read.h"
#include "vortel/pkt/v_pkt_report.h"

namespace {

// "corpus: P packets, M messages (D duplicates, N netmail), B bytes"
struct summary {
  // The zeros remain if the line does not parse, so the test's own count checks then fail as well.
  long packets = 0, msgs = 0, dupes = 0, netmail = 0;
};

summary parse_summary(const std::string& out) {
  summary s;
  unsigned long long bytes = 0;
  // Five conversions mean that the whole line matched up to the byte count. That count is read
  // only for this check and then dropped.
  EXPECT_EQ(std::sscanf(out.c_str(), "corpus: %ld packets, %ld messages (%ld duplicates, %ld netmail), %llu",
                        &s.packets, &s.msgs, &s.dupes, &s.netmail, &bytes),
            5)
      << out;
  return s;
}

TEST(PktCorpus, GeneratedPacketsReadBackWithTheirDuplicates) {
  testkit::TempDir dir;
  auto run = testkit::run({testkit::bin("corpus_bench"), "--out", dir.str() + "/in", "--msgs",
                           "3000", "--areas", "7", "--packets", "9", "--dupes", "10", "--netmail",
                           "4", "--size", "3000", "--password", "pw", "--area-list",
                           dir.str() + "/areas.txt", "--seed", "42"},
                          dir.str());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  summary s = parse_summary(run.out);
  EXPECT_EQ(s.packets, 9);
  EXPECT_EQ(s.msgs, 3000);
  EXPECT_GT(s.dupes, 200);
  EXPECT_GT(s.netmail, 50);

  // `config` is global, so it is set to defaults first and released at the end of the test.
  set_config_defaults();
  config.def_addr = {2, 5020, 1, 0};
  // The generator lists one tag per line. Each becomes an area owned by config.areas under its
  // tag, which is where find_area() gets it for the duplicate check.
  std::istringstream tags(testkit::read_file(dir.path() / "areas.txt"));
  for (std::string tag; std::getline(tags, tag);) {
    auto a = std::make_unique<AREA>();
    a->tag = tag;
    a->type = AREA_TYPE_OWN | AREA_TYPE_ECHO;
    a->path = dir.str() + "/" + tag;
    config.areas[tag] = std::move(a);
  }
  EXPECT_EQ(config.areas.size(), 7u);

  std::vector<plat::FileInfo> pkts;
  ASSERT_TRUE(plat::list_dir(dir.str() + "/in", "*.pkt", &pkts).ok());
  ASSERT_EQ(pkts.size(), 9u);
  // One reader serves all the packets; reset() points it at the next file.
  pkt_reader reader(8000);
  long msgs = 0, netmail = 0, dupes = 0, netmail_dupes = 0;
  std::map<std::pair<uint32_t, uint32_t>, int> netmail_ids;
  for (const plat::FileInfo& fi : pkts) {
    plat::File f;
    ASSERT_TRUE(f.open(dir.str() + "/in/" + fi.name, plat::OpenMode::kRead).ok());
    std::array<uint8_t, kPktHeaderSize> hb{};
    ASSERT_TRUE(f.read_exact_at(0, hb).ok());
    // The header was read separately, so the source has to start at the first message. reset()
    // gets the same offset, which lets msg_end be compared with the file size below.
    ASSERT_TRUE(f.seek(kPktHeaderSize).ok());
    pkt_context pc;
    pc.path = fi.name;
    pc.reader = &reader;
    ASSERT_EQ(decode(hb, &pc.header), mb::Status::kOk);
    ASSERT_EQ(normalize_pkt_header(pc.header), 1);
    // The explicit length of 3 keeps the zero byte in the comparison, so a longer password
    // starting with "pw" would fail.
    EXPECT_EQ(std::string(pc.header.password.begin(), pc.header.password.begin() + 3),
              std::string("pw\0", 3));
    pkt_file_source src(f);
    reader.reset(&src, kPktHeaderSize);
    int rc;
    // 0 means a message was read. The loop stops on anything else, and the check after it accepts
    // only -1.
    while ((rc = read_packed_msg(pc)) == 0) {
      ++msgs;
      uint32_t hash, serial;
      ASSERT_TRUE(msgid_of_ctrl(pc.ctrl.get(), &hash, &serial));
      // A message without an AREA token is counted as netmail.
      char* area = GETCTRLTOKEN(pc.ctrl.get(), "AREA");
      if (area == nullptr) {
        ++netmail;
        EXPECT_EQ(pc.msg.dest_addr.zone, 2);
        // The old count is tested: 0 at first sight, so only the second and later copies count as
        // duplicates.
        if (netmail_ids[{hash, serial}]++) ++netmail_dupes;
        continue;
      }
      // Skips the five characters of "AREA:". The tag is copied before the token is freed.
      std::string tag(area + 5);
      MSGFREECTRLTOKEN(area);
      std::string text(pc.text, pc.text_len);
      EXPECT_NE(text.find("\rSEEN-BY: "), std::string::npos);
      EXPECT_NE(text.find("\r\x01PATH: "), std::string::npos);
      const AREA* a = find_area(tag);
      ASSERT_NE(a, nullptr) << tag;
      // Nothing else here records messages, so this call must both look up and remember, or a
      // later copy would not be found.
      dupes += is_dupe(a, pc.msg, pc.ctrl.get(), 0);
    }
    EXPECT_EQ(rc, -1);
    EXPECT_FALSE(pc.bad) << fi.name;
    EXPECT_FALSE(pc.long_msg) << fi.name;
    // Exactly two bytes, the packet's end marker, may follow the last message.
    EXPECT_EQ(pc.msg_end + 2, fi.size) << fi.name;
  }
  save_dupes();
  EXPECT_EQ(msgs, s.msgs);
  EXPECT_EQ(netmail, s.netmail);
  // Netmail never reaches is_dupe(), so its repeats are added from the map.
  EXPECT_EQ(dupes + netmail_dupes, s.dupes);
  release_config();
}

}  // namespace
