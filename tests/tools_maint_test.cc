// vtset, vtreidx and vtconv on real areas: the limit fields edited in place,
// the index rebuilt from the chain, and areas converted between the *.MSG
// format and the own format with long texts, read back through the library.
#include <gtest/gtest.h>

#include <cstring>

#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"
#include "tests/testkit.h"
#include "tests/tools_fixture.h"

namespace {

using namespace toolfix;

// Run with no values, vtset only prints the limits. Each value given after the area name then
// replaces one limit, in the order max_msg, skip_msg, keep_days.
TEST(VtsetTest, ShowsAndSetsTheLimits) {
  testkit::TempDir dir;
  Area a;
  a.add_msgs(2);
  a.max_msg = 9, a.skip_msg = 1, a.keep_days = 30;
  a.write(dir / "area");
  auto before = testkit::read_bytes(dir / "area.vtd");

  // The area can be named bare or with its extension in either case; all three forms must reach
  // the same area.vtd.
  for (std::string name : {"area", "area.vtd", "area.VTD"}) {
    auto r = run_tool("vtset", dir, {name});
    EXPECT_EQ(r.exit_code, 0) << name;
    EXPECT_NE(r.out.find("Settings:  Max Messages   = 9\n           Protected Msgs = 1\n"
                         "           Days to keep   = 30\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Done."), std::string::npos);
  }
  // Showing the limits must not write to the file, even with the same values.
  EXPECT_EQ(testkit::read_bytes(dir / "area.vtd"), before);

  // Values are cut to the width of their field. -5 wraps in 32 bits to 4294967296 - 5 =
  // 4294967291, a leading plus is accepted, and 70000 in 16 bits leaves 70000 - 65536 = 4464.
  auto r = run_tool("vtset", dir, {"area", "-5", "+3", "70000"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Max Messages   = 4294967291\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Days to keep   = 4464\nDone.\n"), std::string::npos) << r.out;
  auto after = testkit::read_bytes(dir / "area.vtd");
  EXPECT_EQ(get_u32(after, 124), 4294967291u);
  EXPECT_EQ(get_u32(after, 12), 3u);
  EXPECT_EQ(get_u16(after, 128), 4464u);
  // Only three fields may differ: skip_msg in bytes 12 to 15, max_msg in 124 to 127 and keep_days
  // in 128 and 129. Every other byte must match the copy taken before.
  for (size_t i = 0; i < after.size(); ++i)
    if (i < 12 || (i >= 16 && i < 124) || i >= 130) {
      ASSERT_EQ(after[i], before[i]) << i;
    }

  run_tool("vtset", dir, {"area", "100"});  // only max_msg changes
  EXPECT_EQ(get_u32(testkit::read_bytes(dir / "area.vtd"), 124), 100u);
  EXPECT_EQ(get_u32(testkit::read_bytes(dir / "area.vtd"), 12), 3u);

  // An extension other than vtd counts as part of the name, so .Vtd is added after area.dat and no
  // such file exists.
  auto other = run_tool("vtset", dir, {"area.dat"});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_NE(other.out.find("Fatal error opening `area.dat.Vtd'!\n"), std::string::npos);
  // Four bytes cannot hold the header. vtset must stop at the failed read and leave the file as it
  // is, not write a header over it.
  testkit::write_file(dir / "short.vtd", "tiny");
  auto s = run_tool("vtset", dir, {"short", "5"});
  EXPECT_EQ(s.exit_code, 1);
  EXPECT_NE(s.out.find("Error reading vortelfile!\n"), std::string::npos);
  EXPECT_EQ(testkit::read_file(dir / "short.vtd"), "tiny");
  EXPECT_EQ(run_tool("vtset", dir, {}).exit_code, 1);
}

// vtset waits for the area lock the library takes to rewrite the header.
TEST(VtsetTest, WaitsForTheAreaLock) {
  testkit::TempDir dir;
  Area a;
  a.add_msgs(1);
  a.write(dir / "area");
  plat::File library;
  ASSERT_TRUE(library.open((dir / "area.vtd").string(), plat::OpenMode::kReadWrite).ok());
  // The test plays the part of the library here by holding byte 0 of the .vtd exclusively. kNoWait
  // makes a lock that cannot be had fail at once and not hang the test.
  ASSERT_TRUE(library.lock_range(0, 1, plat::LockKind::kExclusive, plat::LockWait::kNoWait).ok());
  plat::Pid pid;
  plat::RunOptions opts;
  opts.cwd = dir.str();
  opts.stdout_to_null = true;
  ASSERT_TRUE(plat::spawn({testkit::bin("vtset"), "area", "42"}, opts, &pid).ok());
  // Gives the child time to reach the lock. A child that starts late also leaves the old limit in
  // place, so a slow machine cannot fail the next check.
  plat::sleep_ms(600);
  EXPECT_EQ(peek_u32(dir / "area.vtd", 124), 0u);  // still waiting
  // Closing the file releases the lock. It has to come before wait_process, or the test and the
  // child would wait for each other.
  library.close();
  EXPECT_EQ(plat::wait_process(pid).exit_code, 0);
  EXPECT_EQ(peek_u32(dir / "area.vtd", 124), 42u);
}

TEST(VtreidxTest, RebuildsAWreckedIndexFromTheChain) {
  struct Case {
    const char* name;
    std::vector<uint32_t> ids;       // the messages' own unique ids
    std::vector<uint32_t> expected;  // in the rebuilt index
  };
  // In the second case the ids hold a duplicate, a zero and a step down. All messages are then
  // numbered afresh from 1, so even the 3, which is fine by itself, becomes 4.
  std::vector<Case> cases = {
      {"own_ids_kept", {10, 20, 30, 40}, {10, 20, 30, 40}},
      {"unusable_ids_numbered", {7, 7, 0, 3}, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    Area a;
    for (size_t i = 0; i < c.ids.size(); ++i) {
      Msg m;
      m.umsgid = c.ids[i];
      m.to = "Reader " + std::to_string(i);
      // Only the second message is marked received, which must show up as the top bit of its hash
      // in the index.
      m.attr = i == 1 ? 4 : 0;
      a.add(m);
      // A free frame after each message keeps the messages from lying back to back, so their
      // offsets have to come from the frames themselves.
      a.add_free(16);
    }
    a.uid = 100;
    a.write(dir / "area");
    // Five bytes are not even one 12-byte index record, so nothing of the old index can be reused.
    testkit::write_file(dir / "area.vti", std::string(5, 'x'));  // wrecked
    auto r = run_tool("vtreidx", dir, {"area"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Rebuilding index for area area\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nDone!\n"), std::string::npos);
    auto x = testkit::read_bytes(dir / "area.vti");
    ASSERT_EQ(x.size(), c.ids.size() * 12);
    // An index record is three 32-bit words: the frame offset at 0, the unique id at 4 and the
    // hash of the addressee at 8. Record 2, for example, starts at byte 24.
    for (size_t i = 0; i < c.ids.size(); ++i) {
      EXPECT_EQ(get_u32(x, i * 12), a.msgs[i]);
      EXPECT_EQ(get_u32(x, i * 12 + 4), c.expected[i]);
      std::string to = "Reader " + std::to_string(i);
      EXPECT_EQ(get_u32(x, i * 12 + 8), VORTELHASH(to.c_str()) | (i == 1 ? 0x80000000u : 0));
    }
    // The temporary index must be gone after a successful run.
    EXPECT_FALSE(fs::exists(dir / "$$temp$$.vti"));
    EXPECT_EQ(run_tool("vtinfo", dir, {"area", "-e"}).exit_code, 0);
  }
  testkit::TempDir dir;
  auto missing = run_tool("vtreidx", dir, {"nothere"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.out.find("Error opening area `nothere' for read!\n"), std::string::npos);
  EXPECT_EQ(run_tool("vtreidx", dir, {}).exit_code, 1);
}

// A chain vtreidx cannot read whole: it ends with status 1 and the area
// (index included) is as it was, byte for byte; nothing is cut, nothing
// created.
TEST(VtreidxTest, FailureLeavesTheAreaAsItWas) {
  struct Case {
    const char* name;
    // Gets the area path without extension, and the Area for its frame offsets. A lambda used here
    // cannot capture anything, as it has to convert to a plain function pointer.
    void (*damage)(const fs::path& base, const Area& a);
  };
  const Case cases[] = {
      {"link_past_end_frame", [](const fs::path& b, const Area& a) {
         // The word at offset 4 of a frame is its link to the next one. Here the fifth message
         // points 1 MiB into the file, far past its end.
         poke_u32(b.string() + ".vtd", a.msgs[4] + 4, 0x00100000);
       }},
      {"link_flipped_low_byte", [](const fs::path& b, const Area& a) {
         // Flipping the lowest bit moves the link by a single byte, so it still lands inside the
         // file but not on the start of a frame.
         poke_u32(b.string() + ".vtd", a.msgs[2] + 4, a.msgs[3] ^ 0x01);
       }},
      {"prev_link_wrong", [](const fs::path& b, const Area& a) {
         // The word at offset 8 links back. The forward chain stays whole, so this is noticed only
         // if the back links are checked too.
         poke_u32(b.string() + ".vtd", a.msgs[6] + 8, a.msgs[1]);
       }},
      {"index_cut_and_chain_broken", [](const fs::path& b, const Area& a) {
         poke_u32(b.string() + ".vtd", a.msgs[7] + 4, 0xFFFFFF00u);
         // One zeroed record stands for twelve messages, so the index is no help in getting round
         // the broken chain.
         testkit::write_file(b.string() + ".vti", std::string(12, '\0'));
       }},
      {"index_deleted_and_chain_broken", [](const fs::path& b, const Area& a) {
         // The link leads 28 bytes into the message's own frame, where no frame starts.
         poke_u32(b.string() + ".vtd", a.msgs[9] + 4, a.msgs[9] + 28);
         fs::remove(b.string() + ".vti");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    Area a;
    a.add_msgs(12);
    a.write(dir / "area");
    c.damage(dir / "area", a);
    auto vtd = testkit::read_bytes(dir / "area.vtd");
    // One case removes the index. A failed run must then leave it missing and not create an empty
    // or partial one.
    bool had_vti = fs::exists(dir / "area.vti");
    auto vti = had_vti ? testkit::read_bytes(dir / "area.vti") : std::vector<uint8_t>{};
    auto r = run_tool("vtreidx", dir, {"area"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.out.find("Done!"), std::string::npos) << r.out;
    EXPECT_EQ(testkit::read_bytes(dir / "area.vtd"), vtd);
    EXPECT_EQ(fs::exists(dir / "area.vti"), had_vti);
    if (had_vti) {
      EXPECT_EQ(testkit::read_bytes(dir / "area.vti"), vti);
    }
    EXPECT_FALSE(fs::exists(dir / "area.~~i"));
    // The damage is still there for vtinfo to name and vtfix to mend, with
    // every message.
    EXPECT_EQ(run_tool("vtinfo", dir, {"area", "-e"}).exit_code, 1);
    ASSERT_EQ(run_tool("vtfix", dir, {"area"}).exit_code, 0);
    EXPECT_EQ(walk_chain(dir / "area.vtd").size(), 12u);
  }

  // A sound chain whose index was deleted: rebuilt, every message there.
  testkit::TempDir dir;
  Area a;
  a.add_msgs(12);
  a.write(dir / "area");
  auto x = testkit::read_bytes(dir / "area.vti");
  fs::remove(dir / "area.vti");
  auto r = run_tool("vtreidx", dir, {"area"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  auto y = testkit::read_bytes(dir / "area.vti");
  ASSERT_EQ(y.size(), x.size());
  // Only the offset and the id are compared here; the hash word is covered by the rebuild test
  // above.
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(get_u32(y, i * 12), get_u32(x, i * 12));          // frame
    EXPECT_EQ(get_u32(y, i * 12 + 4), get_u32(x, i * 12 + 4));  // unique id
  }
}

// New files that replace an area's files keep their permission bits and
// group (as root, any group; else the user's own).
TEST(ToolFilesTest, NewFilesKeepModeAndGroup) {
  struct Tool {
    const char* name;
    std::vector<std::string> args;
    // The files the tool writes anew, and so the ones that could lose their mode or group.
    std::vector<std::string> replaced;
  };
  const Tool tools[] = {
      {"vtpack", {"area.vtd"}, {"area.vtd", "area.vti"}},
      {"vtfix", {"area"}, {"area.vtd", "area.vti", "area.vtl"}},
      {"vtreidx", {"area"}, {"area.vti"}},
  };
  for (const auto& t : tools) {
    SCOPED_TRACE(t.name);
    testkit::TempDir dir;
    Area a;
    a.add_msgs(3).add_free(40);
    a.lastread = {1, 2};
    a.write(dir / "area");
    // A group other than the default where the system lets us give one.
    auto chgrp = testkit::run({"/bin/chgrp", "4242", "area.vtd", "area.vti", "area.vtl"}, dir.str());
    for (const char* f : {"area.vtd", "area.vti", "area.vtl"})
      fs::permissions(dir / f, fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::group_write);
    // Read after chgrp, so it holds the group the files really have whether or not the change
    // succeeded.
    plat::FileInfo before;
    ASSERT_TRUE(plat::stat_path((dir / "area.vtd").string(), &before).ok());
    auto r = run_tool(t.name, dir, t.args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    for (const auto& f : t.replaced) {
      plat::FileInfo info;
      ASSERT_TRUE(plat::stat_path((dir / f).string(), &info).ok()) << f;
      EXPECT_EQ(info.mode, 0660u) << f;
      EXPECT_EQ(info.gid, before.gid) << f;
      if (chgrp.exit_code == 0) {
        EXPECT_EQ(info.gid, 4242u) << f;
      }
    }
  }
}

// Stores the messages in vector order, which expect_converted relies on. It returns void because
// the ASSERT macros need that; a failure ends only this function, and the calling test goes on.
void write_area(const fs::path& path, int type, const std::vector<Stored>& msgs) {
  plexi_area* a = MSGOPENAREA(path.c_str(), PLEXI_CREATE, type);
  ASSERT_NE(a, nullptr) << path << " " << _plexierr;
  for (const auto& s : msgs) {
    plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_CREATE, 0);
    ASSERT_NE(m, nullptr);
    // Both lengths count the closing NUL. The text goes out in one call, so len serves as the
    // length of this piece and of the whole.
    uint32_t len = uint32_t(s.text.size() + 1);
    ASSERT_EQ(a->api->write_msg(m, 0, &s.h, s.text.c_str(), len, len,
                                uint32_t(s.ctrl.size() + 1), s.ctrl.c_str()),
              0);
    ASSERT_EQ(a->api->close_msg(m), 0);
  }
  ASSERT_EQ(a->api->close_area(a), 0);
}

std::vector<Stored> sample_messages() {
  std::vector<Stored> v;
  for (int i = 0; i < 3; ++i) {
    Stored s{};
    std::strcpy(s.h.from_name, "Ann Sender");
    std::strcpy(s.h.to_name, "Bob Reader");
    std::strcpy(s.h.subject, ("Subject " + std::to_string(i)).c_str());
    // Both addresses are in zone 2, the same default zone the conversions are run with.
    s.h.orig_addr = {2, 5020, 1, 0};
    s.h.dest_addr = {2, 5020, 2, 3};
    s.h.attr = 0x0100;
    s.h.date_written = stamp_of(2022, 5, i + 1);
    s.h.date_arrived = stamp_of(2022, 5, i + 2);
    // The reply links are set to nonzero values so that a conversion that copies them is caught.
    s.h.reply_to = 77;
    s.h.replies[0] = 78;
    // The text must name the same day as date_written, because a *.MSG area gives that date back
    // from the text: for i = 2 both say 3 May 2022. The fixed leading zero suits one-digit days
    // only.
    std::strcpy(s.h.fts_date, ("0" + std::to_string(i + 1) + " May 22  12:00:00").c_str());
    s.ctrl = "\001MSGID: 2:5020/1 0000000" + std::to_string(i);
    // The middle one is longer than the copy's 4096-byte pieces.
    s.text = i == 1 ? std::string(10000, 'L') + "\rend\r" : "Short text " + std::to_string(i) + "\r";
    v.push_back(s);
  }
  return v;
}

// The *.MSG format keeps only the FTS-0001 attribute word (no "exported"
// bit) and takes the written date from the date text.
void expect_converted(const std::vector<Stored>& in, const std::vector<Stored>& out,
                      bool to_msg_format = false) {
  // Has to stop here on a mismatch, as the loop indexes out by the size of in.
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    SCOPED_TRACE(i);
    const msg_header &a = in[i].h, &b = out[i].h;
    EXPECT_EQ(b.attr, to_msg_format ? a.attr : a.attr | ATTR_SCANNED);
    EXPECT_STREQ(b.from_name, a.from_name);
    EXPECT_STREQ(b.to_name, a.to_name);
    EXPECT_STREQ(b.subject, a.subject);
    EXPECT_EQ(std::memcmp(&b.orig_addr, &a.orig_addr, sizeof a.orig_addr), 0);
    EXPECT_EQ(std::memcmp(&b.dest_addr, &a.dest_addr, sizeof a.dest_addr), 0);
    EXPECT_EQ(b.date_written, a.date_written);
    // Reply links must come out as zero in both directions.
    EXPECT_EQ(b.reply_to, 0u);
    EXPECT_EQ(b.replies[0], 0u);
    EXPECT_EQ(out[i].text, in[i].text);
    EXPECT_EQ(out[i].ctrl, in[i].ctrl);
  }
}

TEST(VtconvTest, ConvertsBothWaysWithLongTexts) {
  testkit::TempDir dir;
  auto msgs = sample_messages();
  write_area(dir / "msgarea", PLEXI_TYPE_MSG, msgs);
  auto r = run_tool("vtconv", dir, {"msgarea", "*.MSG", "own", "vortel", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Converting area msgarea...\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nDone!\n"), std::string::npos);
  expect_converted(msgs, read_area(dir / "own", PLEXI_TYPE_OWN));
  EXPECT_EQ(run_tool("vtinfo", dir, {"own", "-e"}).exit_code, 0);

  write_area(dir / "own2", PLEXI_TYPE_OWN, msgs);
  // Types can be given by number as well as by name: 1 is *.MSG and 2 is the own format. The last
  // argument is the default zone, not a type.
  auto back = run_tool("vtconv", dir, {"own2", "2", "back", "1", "2"});
  ASSERT_EQ(back.exit_code, 0) << back.out;
  expect_converted(msgs, read_area(dir / "back", PLEXI_TYPE_MSG), true);
}

// The high-water record 1.msg of a *.MSG area is not a message: it is not
// copied, so a round trip adds nothing. A 1.msg with a text is a message.
TEST(VtconvTest, HighWaterRecordIsNotCopied) {
  testkit::TempDir dir;
  auto msgs = sample_messages();
  write_area(dir / "msgarea", PLEXI_TYPE_MSG, msgs);
  plexi_area* m = MSGOPENAREA((dir / "msgarea").c_str(), PLEXI_OPEN, PLEXI_TYPE_MSG);
  ASSERT_NE(m, nullptr);
  // Setting the mark is what creates 1.msg, and the three messages must still be the only ones
  // converted.
  ASSERT_EQ(m->api->set_high_water(m, 3), 0);
  ASSERT_EQ(m->api->close_area(m), 0);
  ASSERT_TRUE(fs::exists(dir / "msgarea" / "1.msg"));

  ASSERT_EQ(run_tool("vtconv", dir, {"msgarea", "*.msg", "own", "vortel", "2"}).exit_code, 0);
  expect_converted(msgs, read_area(dir / "own", PLEXI_TYPE_OWN));
  // The round trip goes on from the converted area: a record copied by mistake on either way would
  // make the final count more than three.
  ASSERT_EQ(run_tool("vtconv", dir, {"own", "vortel", "back", "*.msg", "2"}).exit_code, 0);
  ASSERT_EQ(run_tool("vtconv", dir, {"back", "*.msg", "own2", "vortel", "2"}).exit_code, 0);
  EXPECT_EQ(read_area(dir / "own2", PLEXI_TYPE_OWN).size(), msgs.size());

  // A real message that happens to be 1.msg.
  testkit::TempDir other;
  fs::create_directories(other / "msgarea");
  // The first sample message is stored as 2.msg, since number 1 is kept for the high-water record.
  // Under the name 1.msg its text must mark it as a real message.
  fs::copy_file(dir / "msgarea" / "2.msg", other / "msgarea" / "1.msg");
  ASSERT_EQ(run_tool("vtconv", other, {"msgarea", "*.msg", "own", "vortel", "2"}).exit_code, 0);
  auto one = read_area(other / "own", PLEXI_TYPE_OWN);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].text, msgs[0].text);
}

TEST(VtconvTest, ArgumentAndAreaErrors) {
  testkit::TempDir dir;
  // The default zone is left out, which is enough for the usage text and status 1.
  auto usage = run_tool("vtconv", dir, {"a", "*.msg", "b", "vortel"});
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_NE(usage.out.find("format:  vtconv <from_name> <from_type>  <to_name> <to_type> "
                           "<default_zone>\n"),
            std::string::npos);
  // The error names the type by its number, so vortel appears as type 2.
  auto missing = run_tool("vtconv", dir, {"nothere", "vortel", "b", "*.msg", "2"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.out.find("Error opening area `nothere' (type 2) for read!\n"),
            std::string::npos);
}

}  // namespace
