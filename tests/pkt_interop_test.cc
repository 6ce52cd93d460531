// Packets we write, tossed by crashmail (a black box on this machine): the
// header with its password and the packed messages must be what another
// tosser reads.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "common/le.h"
#include "msgbase/format/msg_header.h"
#include "platform/platform.h"
#include "tests/testkit.h"
#include "vortel/core/v_config.h"
#include "vortel/pkt/v_pkt.h"
#include "vortel/pkt/v_pkt_read.h"
#include "vortel/pkt/v_pkt_report.h"

namespace {

// Builds a packet in memory, drops it into the inbound of a throwaway crashmail setup, runs the
// real tosser and reads back the *.MSG files it stored. Two cases share that path: with the
// password crashmail expects, the echo and netmail messages must arrive; with a wrong one, both
// areas must stay empty. The header takes its password from the global config, so the config has
// to be filled before the header is written, and it is released once the packet is complete.
msg_header make_msg(const char* from, const char* to, const char* subject, msg_addr orig,
                    msg_addr dest) {
  msg_header h{};
  mb::set_field(h.from_name, from);
  mb::set_field(h.to_name, to);
  mb::set_field(h.subject, subject);
  mb::set_field(h.fts_date, "16 Dec 26  07:08:09");
  h.orig_addr = orig;
  h.dest_addr = dest;
  return h;
}

// The *.MSG files of an area directory: from, to, subject and text.
struct stored {
  std::string from, to, subject, text;
};

// A directory that cannot be listed gives an empty result, just like one without messages.
std::vector<stored> read_area(const std::string& dir) {
  std::vector<stored> out;
  std::vector<plat::FileInfo> files;
  if (!plat::list_dir(dir, "*.msg", &files).ok()) return out;
  for (const plat::FileInfo& f : files) {
    std::vector<uint8_t> b = testkit::read_bytes(dir + "/" + f.name);
    // The 190 bytes are the fixed header in front of the text; a shorter file is skipped, since
    // the text iterator would otherwise start past its end.
    if (b.size() < 190) continue;
    std::string text(b.begin() + 190, b.end());
    // The fields lie back to back: from at 0, to at 36, subject at 72. The text ends at its first
    // NUL; without one, find returns npos and substr keeps everything.
    out.push_back({get_str(b, 0, 36), get_str(b, 36, 36), get_str(b, 72, 72),
                   text.substr(0, text.find('\0'))});
  }
  return out;
}

TEST(PktInterop, CrashmailTossesOurPackets) {
  if (!plat::is_file("/usr/bin/crashmail")) GTEST_SKIP() << "crashmail is not installed";
  struct Case {
    const char* sent_password;
    bool accepted;
  } cases[] = {{"SECRET", true}, {"wrong", false}};
  for (const Case& c : cases) {
    testkit::TempDir dir;
    std::string d = dir.str();
    for (const char* sub : {"log", "in", "out", "tmp", "pkt", "mb"}) plat::make_dirs(d + "/" + sub);
    // The node entry for 2:5020/100, the packet's sender, holds the password SECRET, which the
    // packet header is checked against.
    testkit::write_file(dir.path() / "cm.cfg",
                        "SYSOP \"Test Sysop\"\n"
                        "LOGFILE \"" + d + "/log/crashmail.log\"\n"
                        "LOGLEVEL 3\n"
                        "DUPEFILE \"" + d + "/log/dupes\" 200000\n"
                        "DUPEMODE BAD\n"
                        "INBOUND \"" + d + "/in\"\n"
                        "OUTBOUND \"" + d + "/out\"\n"
                        "TEMPDIR \"" + d + "/tmp\"\n"
                        "CREATEPKTDIR \"" + d + "/tmp\"\n"
                        "PACKETDIR \"" + d + "/pkt\"\n"
                        "AKA 2:5020/1\n"
                        "NODE 2:5020/100 \"\" \"SECRET\"\n"
                        "NETMAIL \"NETMAIL\" 2:5020/1 MSG \"" + d + "/mb/netmail\"\n"
                        "AREA \"BAD\" 2:5020/1 MSG \"" + d + "/mb/bad\"\n"
                        "AREA \"TEST.ECHO\" 2:5020/1 MSG \"" + d + "/mb/echo\"\n"
                        "EXPORT 2:5020/100\n");

    // Our header, with the password from the configuration, and two messages.
    set_config_defaults();
    // Keyed by 2:5020/1, the packet's destination, because this is the sending side's view of the
    // link.
    config.passwords = {{{2, 5020, 1, 0}, c.sent_password}};
    pkt_header h;
    write_pkt_header(h, {2, 5020, 100, 0}, 2, 5020, 1, 0);
    std::vector<uint8_t> p(kPktHeaderSize);
    // Fills the bytes already reserved at the front of p; the messages and the terminator are then
    // appended behind them.
    encode(h, std::span<uint8_t, kPktHeaderSize>(p.data(), kPktHeaderSize));
    append_packed_msg(p, make_msg("Joe Smith", "All", "Echo subject", {2, 5020, 100, 0},
                                  {2, 5020, 1, 0}),
                      "AREA:TEST.ECHO\r\x01MSGID: 2:5020/100 00000001\rEcho body\r"
                      "--- test\r * Origin: here (2:5020/100)\rSEEN-BY: 5020/100\r"
                      "\x01PATH: 5020/100\r");
    msg_header net = make_msg("Ann", "Sysop", "Net subject", {2, 5020, 100, 0}, {2, 5020, 1, 0});
    net.attr = 0x0001;
    // INTL names the destination first, then the origin.
    append_packed_msg(p, net, "\x01INTL 2:5020/1 2:5020/100\rNet body\r");
    append_pkt_terminator(p);
    release_config();
    testkit::write_bytes(dir.path() / "in/5a000001.pkt", p);

    auto r = testkit::run({"/usr/bin/crashmail", "SETTINGS", d + "/cm.cfg", "TOSS"}, d);
    // Other exit codes pass; what was stored in the areas decides the result in both cases.
    ASSERT_NE(r.exit_code, -1) << r.out << r.err;
    std::vector<stored> echo = read_area(d + "/mb/echo");
    std::vector<stored> netmail = read_area(d + "/mb/netmail");
    if (!c.accepted) {
      EXPECT_TRUE(echo.empty());
      EXPECT_TRUE(netmail.empty());
      continue;
    }
    // Stops here on a wrong count, so that echo[0] below exists, and shows crashmail's own log as
    // the reason.
    ASSERT_EQ(echo.size(), 1u) << testkit::read_file(dir.path() / "log/crashmail.log");
    EXPECT_EQ(echo[0].from, "Joe Smith");
    EXPECT_EQ(echo[0].to, "All");
    EXPECT_EQ(echo[0].subject, "Echo subject");
    EXPECT_NE(echo[0].text.find("Echo body\r"), std::string::npos);
    EXPECT_NE(echo[0].text.find("\x01MSGID: 2:5020/100 00000001"), std::string::npos);
    ASSERT_EQ(netmail.size(), 1u);
    EXPECT_EQ(netmail[0].subject, "Net subject");
    EXPECT_NE(netmail[0].text.find("Net body\r"), std::string::npos);
  }
}

}  // namespace
