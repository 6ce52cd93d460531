// Test helpers for the toss: packets built message by message, a system
// configuration in a scratch directory, and the messages of an area read
// back through the message-base library. Scratch directories, files and
// log capture: v_testutil.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/fido_addr.h"
#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"
#include "tests/testkit.h"
#include "vortel/pkt/v_pkt.h"
#include "vortel/pkt/v_pkt_read.h"
#include "vortel/pkt/v_pkt_report.h"
#include "vortel/core/v_testutil.h"

namespace toss_test {

// One packed message. `area` empty: netmail; `kludges` are lines without
// the 0x01 (each gets one), placed before the body.
struct test_msg {
  std::string area;
  std::string body = "Hello\r";
  std::string subject = "Test";
  std::string from = "Sender";
  std::string to = "All";
  std::vector<std::string> kludges;
  uint16_t attr = 0;
  fido_addr orig{2, 5020, 100, 0};
  fido_addr dest{2, 5020, 1, 0};
  std::string date = "01 Jan 26  12:00:00";
};

// An echo message for `area` with a MSGID whose serial follows from the
// subject, so that messages of different subjects are never duplicates.
inline test_msg echo(const std::string& area, const std::string& subject,
                     const std::string& body = "Hello\r") {
  test_msg m;
  m.area = area;
  m.subject = subject;
  m.body = body;
  m.kludges = {"MSGID: 2:5020/100 " + std::to_string(std::hash<std::string>{}(subject) & 0xffffff)};
  return m;
}

// The text of a packed message: AREA line, kludges, body.
inline std::string packed_text(const test_msg& m) {
  std::string t;
  if (!m.area.empty()) t += "AREA:" + m.area + "\r";
  for (const std::string& k : m.kludges) t += "\x01" + k + "\r";
  return t + m.body;
}

// A whole packet from `from` to `to` with `password`, holding `msgs`.
inline std::vector<uint8_t> make_packet(const std::vector<test_msg>& msgs,
                                        const std::string& password = "",
                                        fido_addr from = {2, 5020, 100, 0},
                                        fido_addr to = {2, 5020, 1, 0}) {
  pkt_header h;
  plat::TimeParts t;
  t.year = 2026;
  fill_pkt_header(h, from, to, t, password);
  std::vector<uint8_t> out(kPktHeaderSize);
  encode(h, std::span<uint8_t, kPktHeaderSize>(out.data(), kPktHeaderSize));
  for (const test_msg& m : msgs) {
    msg_header mh{};
    mb::set_field(mh.from_name, m.from);
    mb::set_field(mh.to_name, m.to);
    mb::set_field(mh.subject, m.subject);
    mb::set_field(mh.fts_date, m.date);
    mh.orig_addr = {m.orig.zone, m.orig.net, m.orig.node, m.orig.point};
    mh.dest_addr = {m.dest.zone, m.dest.net, m.dest.node, m.dest.point};
    mh.attr = m.attr;
    append_packed_msg(out, mh, packed_text(m));
  }
  append_pkt_terminator(out);
  return out;
}

// Areas read back through the one area reader of tests/testkit.h.
using stored_msg = testkit::StoredMsg;

// Every message of the area at `path` (own format when `own`), in number
// order; empty when the area does not exist.
inline std::vector<stored_msg> read_area(const std::string& path, bool own) {
  return testkit::read_area(path, own ? PLEXI_TYPE_OWN : PLEXI_TYPE_MSG, testkit::IfMissing::empty);
}

// Subjects of an area's messages, in order.
inline std::vector<std::string> subjects(const std::string& path, bool own) {
  return testkit::subjects(path, own ? PLEXI_TYPE_OWN : PLEXI_TYPE_MSG, testkit::IfMissing::empty);
}

// A small system configuration with absolute paths under `root`: netmail,
// bad and dupe areas in the own format, echo areas ECHO.A (own, linked to
// 2:5020/100) and ECHO.B (*.MSG, linked to 2:5020/100 and 2:5020/2), the
// inbound root/in, `extra` appended.
inline std::string system_config(const std::string& root, const std::string& extra = "") {
  return "Address 2:5020/1\n"
         "LogFile " + root + "/vortel.log\n"
         "Compress " + root + "/compress.cfg\n"
         "NetFile " + root + "/in\n"
         "Outbound " + root + "/out 2\n"
         "NetArea NETMAIL " + root + "/msgs/netmail -$\n"
         "BadArea BAD " + root + "/msgs/bad -$\n"
         "DupeArea DUPES " + root + "/msgs/dupes -$\n"
         "EchoArea ECHO.A " + root + "/msgs/echo_a -$ 2:5020/100\n"
         "EchoArea ECHO.B " + root + "/msgs/echo_b -f 2:5020/100 2:5020/2\n" + extra;
}

inline const char* kZipArchiver =
    "Archiver ZIP\n"
    "  Extension zip\n"
    "  Ident 0,504b0304\n"
    "  Add zip -j -q %a %f\n"
    "  Extract unzip -o -j -qq -C %a %f\n"
    "End Archiver\n";

}  // namespace toss_test
