// Two binkd nodes on 127.0.0.1: `vortel in out squash` on node A leaves a
// bundle, a packet, flow files and a poll for node B; one binkd session
// delivers them; `vortel in` on B tosses every message into B's netmail
// area. A busy flag held for B keeps vortel away from B's files, and a flag
// vortel holds (while its archiver runs) keeps binkd from sending them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/plexint/include/plexint.h"
#include "platform/loopback.h"
#include "platform/platform.h"
#include "tests/testkit.h"

namespace {

using testkit::TempDir;
namespace fs = std::filesystem;

std::string binkd_path() {
  for (const char* p : {"/usr/sbin/binkd", "/usr/bin/binkd"})
    if (fs::exists(p)) return p;
  return {};
}

void write_binkd(const fs::path& node, const std::string& me, int my_port, const std::string& peer,
                 int peer_port) {
  for (const char* d : {"out", "inbound", "inbound-ns", "tmp"}) fs::create_directories(node / d);
  const std::string n = node.string();
  testkit::write_file(node / "binkd.cfg",
                      "domain fidonet " + n + "/out 2\n"
                      "address " + me + "@fidonet\n"
                      "sysname \"Test\"\nsysop \"Test Sysop\"\nlocation \"Loopback\"\n"
                      "nodeinfo 115200,TCP,BINKP\n"
                      "listen 127.0.0.1:" + std::to_string(my_port) + "\n"
                      "inbound " + n + "/inbound\n"
                      "inbound-nonsecure " + n + "/inbound-ns\n"
                      "temp-inbound " + n + "/tmp\n"
                      "pid-file " + n + "/binkd.pid\n"
                      "log " + n + "/binkd.log\n"
                      "minfree 0\nminfree-nonsecure 0\n"
                      "node " + peer + "@fidonet 127.0.0.1:" + std::to_string(peer_port) + " secret\n");
}

void write_vortel(const fs::path& node, const std::string& addr, const std::string& route) {
  const std::string n = node.string();
  testkit::write_file(node / "vortel.cfg",
                      "Address " + addr + "\n"
                      "LogFile vortel.log\n"
                      "Compress compress.cfg\n"
                      "NetFile " + n + "/inbound\n"
                      "Outbound " + n + "/out\n"
                      "BusyFlags\n"
                      "Routing route.cfg\n"
                      "NetArea NETMAIL net/netmail -$\n"
                      "BadArea BAD bad/bad -$\n");
  testkit::write_file(node / "compress.cfg",
                      "Archiver ZIP\nAdd " + n + "/zip.sh %a %f\nExtract unzip -o -qq %a\n"
                      "Ident 0,504b0304\nEnd Archiver\n");
  // zip, slowed down while the file "slow" exists.
  testkit::write_file(node / "zip.sh",
                      "#!/bin/sh\nwhile [ -e " + n + "/slow ]; do sleep 0.1; done\n"
                      "exec zip -j -q \"$@\"\n");
  fs::permissions(node / "zip.sh", fs::perms::owner_all);
  testkit::write_file(node / "route.cfg", route);
}

void add_netmail(const fs::path& area, uint32_t attr, const msg_addr& dest, const std::string& subject,
                 const std::string& text) {
  fs::create_directories(area.parent_path());
  plexi_area* a = MSGOPENAREA(area.c_str(), PLEXI_OPEN_OR_CREATE, PLEXI_TYPE_OWN);
  ASSERT_NE(a, nullptr);
  msg_header h{};
  h.attr = attr | 0x0100;  // Local
  mb::set_field(h.from_name, "Sysop A");
  mb::set_field(h.to_name, "Sysop B");
  mb::set_field(h.subject, subject);
  mb::set_field(h.fts_date, "16 Dec 26  12:00:00");
  h.orig_addr = {2, 5020, 1, 0};
  h.dest_addr = dest;
  plexi_msg* w = a->api->open_msg(a, PLEXI_MSG_CREATE, 0);
  ASSERT_NE(w, nullptr);
  const uint32_t len = static_cast<uint32_t>(text.size());
  ASSERT_EQ(a->api->write_msg(w, 0, &h, text.data(), len, len, 1, ""), 0);
  ASSERT_EQ(a->api->close_msg(w), 0);
  a->api->close_area(a);
}

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + " ";
  return s;
}

struct Server {
  plat::Pid pid;
  ~Server() {
    if (pid.valid()) {
      (void)plat::kill_process(pid, plat::kSigTerm);
      (void)plat::wait_process(pid);
    }
  }
};

TEST(BinkdInterop, SquashedOutboundIsDeliveredAndTossedAndBusyFlagsHold) {
  const std::string binkd = binkd_path();
  if (binkd.empty()) GTEST_SKIP() << "binkd is not installed (apt-get install binkd)";
  TempDir dir;
  const fs::path A = dir / "a", B = dir / "b";
  const int pa = plat::unused_loopback_port(), pb = plat::unused_loopback_port();
  ASSERT_NE(pa, 0);
  ASSERT_NE(pb, 0);
  write_binkd(A, "2:5020/1", pa, "2:5020/2", pb);
  write_binkd(B, "2:5020/2", pb, "2:5020/1", pa);
  write_vortel(A, "2:5020/1", "Send Crash 2:5020/2\nPoll Direct 2:5020/2\n");
  write_vortel(B, "2:5020/2", "");
  fs::create_directories(B / "net");
  fs::create_directories(B / "bad");
  testkit::write_file(A / "attach.txt", "a file for B\n");

  const msg_addr b{2, 5020, 2, 0};
  constexpr int kNormal = 30;
  for (int i = 0; i < kNormal; ++i)
    add_netmail(A / "net/netmail", 0, b, "normal " + std::to_string(i),
                "normal-" + std::to_string(i) + "\r");
  add_netmail(A / "net/netmail", 0x0002 | 0x0200, b, "direct", "direct-one\r");  // Crash+Hold
  add_netmail(A / "net/netmail", 0x0010, b, (A / "attach.txt").string(), "with-file\r");
  const int total = kNormal + 2;

  // B's mailer is busy: vortel leaves B's files alone.
  testkit::write_file(A / "out/139c0002.bsy", "");
  auto r = testkit::run({testkit::bin("vortel"), "in", "out", "squash"}, A.string());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The poll is no change to B's files: it is made all the same.
  EXPECT_EQ(joined(names(A / "out")), "139c0002.bsy 139c0002.dlo ");
  fs::remove(A / "out/139c0002.bsy");

  r = testkit::run({testkit::bin("vortel"), "in", "out", "squash"}, A.string());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string listing = joined(names(A / "out"));
  // The packets went into a bundle listed in the crash flow file; the direct
  // packet waits as it is; the file attach went from the normal flow file
  // into the crash one with the bundle; the poll left a direct flow file.
  EXPECT_NE(listing.find("139c0002.clo"), std::string::npos) << listing;
  EXPECT_NE(listing.find("139c0002.dut"), std::string::npos) << listing;
  EXPECT_NE(listing.find("139c0002.dlo"), std::string::npos) << listing;
  EXPECT_NE(listing.find("0000ffff."), std::string::npos) << listing;  // the bundle
  EXPECT_NE(testkit::read_file(A / "out/139c0002.clo").find("attach.txt"), std::string::npos);

  Server server;
  plat::RunOptions quiet;
  quiet.stdout_to_null = true;
  ASSERT_TRUE(plat::spawn({binkd, "-s", (B / "binkd.cfg").string()}, quiet, &server.pid).ok());
  plat::sleep_ms(500);

  // vortel holds B's flag while its archiver runs: binkd does not send.
  add_netmail(A / "net/netmail", 0, b, "late", "late-one\r");
  testkit::write_file(A / "slow", "");
  plat::Pid squash;
  plat::RunOptions in_a = quiet;
  in_a.cwd = A.string();
  ASSERT_TRUE(plat::spawn({testkit::bin("vortel"), "squash"}, in_a, &squash).ok());
  bool held = false;
  for (int i = 0; i < 100 && !held; ++i) {
    plat::sleep_ms(50);
    held = fs::exists(A / "out/139c0002.bsy");
  }
  ASSERT_TRUE(held) << joined(names(A / "out"));
  auto call = testkit::run({binkd, "-p", "-P", "2:5020/2", (A / "binkd.cfg").string()}, A.string());
  EXPECT_TRUE(names(B / "inbound").empty()) << joined(names(B / "inbound"));
  fs::remove(A / "slow");
  (void)plat::wait_process(squash);
  EXPECT_FALSE(fs::exists(A / "out/139c0002.bsy"));

  // Released: one session delivers everything.
  call = testkit::run({binkd, "-p", "-P", "2:5020/2", (A / "binkd.cfg").string()}, A.string());
  const std::string inbound = joined(names(B / "inbound"));
  EXPECT_NE(inbound.find("attach.txt"), std::string::npos) << inbound << testkit::read_file(A / "binkd.log");
  EXPECT_FALSE(fs::exists(A / "attach.txt.keep"));

  r = testkit::run({testkit::bin("vortel"), "in"}, B.string());
  EXPECT_NE(r.exit_code, 1) << r.out << r.err;
  auto got = testkit::subjects(B / "net/netmail", PLEXI_TYPE_OWN);
  std::string all;
  for (const auto& s : got) all += s + "|";
  for (int i = 0; i < kNormal; ++i)
    EXPECT_NE(all.find("normal " + std::to_string(i) + "|"), std::string::npos) << all;
  EXPECT_NE(all.find("direct|"), std::string::npos) << all;
  EXPECT_NE(all.find("late|"), std::string::npos) << all;
  EXPECT_NE(all.find("attach.txt|"), std::string::npos) << all;
  EXPECT_EQ(got.size(), static_cast<size_t>(total + 1)) << all;
}

}  // namespace
