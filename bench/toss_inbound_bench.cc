// toss_inbound_bench: writes one small mail packet for trying the toss by
// hand and for the demo: a few echomail messages for each named area (each
// with MSGID, tear line, origin, SEEN-BY and PATH), optionally a netmail
// message and a duplicate of the first echomail message.
//
//   toss_inbound_bench --out FILE --tags TAG[,TAG...] [--msgs 2] [--from 2:5020/100]
//                      [--to 2:5020/1] [--password PW] [--netmail] [--dupe]
//                      [--netmail-to ADDR]
//                      [--serial 1]
//
// --serial starts the MSGID serials, so that packets made by separate calls
// do not share MSGIDs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/fido_addr.h"
#include "msgbase/format/msg_header.h"
#include "platform/platform.h"
#include "vortel/pkt/v_pkt.h"
#include "vortel/pkt/v_pkt_read.h"
#include "vortel/pkt/v_pkt_report.h"

namespace {

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "toss_inbound_bench: %s\n"
               "usage: toss_inbound_bench --out FILE --tags TAG[,TAG...] [--msgs N] [--from ADDR]\n"
               "       [--to ADDR] [--password PW] [--netmail] [--netmail-to ADDR] [--dupe] [--serial N]\n",
               why);
  std::exit(2);
}

msg_header header(const fido_addr& from, const fido_addr& to, const std::string& from_name,
                  const std::string& to_name, const std::string& subject, int n) {
  msg_header h{};
  mb::set_field(h.from_name, from_name);
  mb::set_field(h.to_name, to_name);
  mb::set_field(h.subject, subject);
  char date[32];
  std::snprintf(date, sizeof date, "16 Dec 26  08:%02d:%02d", (n / 60) % 60, n % 60);
  mb::set_field(h.fts_date, date);
  h.orig_addr = {from.zone, from.net, from.node, from.point};
  h.dest_addr = {to.zone, to.net, to.node, to.point};
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, password;
  std::vector<std::string> tags;
  long msgs = 2, serial = 1;
  bool netmail = false, dupe = false;
  fido_addr netmail_to{};  // the netmail's addressee when not the packet's (in transit)
  fido_addr from{2, 5020, 100, 0}, to{2, 5020, 1, 0};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value for " + a).c_str());
      return argv[++i];
    };
    if (a == "--out") out = value();
    else if (a == "--tags") {
      std::string list = value();
      for (size_t p = 0; p <= list.size();) {
        size_t q = list.find(',', p);
        if (q == std::string::npos) q = list.size();
        if (q > p) tags.push_back(list.substr(p, q - p));
        p = q + 1;
      }
    } else if (a == "--msgs") msgs = std::strtol(value().c_str(), nullptr, 10);
    else if (a == "--serial") serial = std::strtol(value().c_str(), nullptr, 10);
    else if (a == "--from") parse_address(value(), from, false);
    else if (a == "--to") parse_address(value(), to, false);
    else if (a == "--password") password = value();
    else if (a == "--netmail") netmail = true;
    else if (a == "--netmail-to") {
      netmail = true;
      netmail_to = to;
      parse_address(value(), netmail_to, false);
    }
    else if (a == "--dupe") dupe = true;
    else usage(("unknown option " + a).c_str());
  }
  if (out.empty()) usage("--out is required");
  if (msgs < 0 || msgs > 1000) usage("--msgs must be 0 to 1000");

  pkt_header ph;
  fill_pkt_header(ph, from, to, plat::local_time(plat::now_seconds()), password);
  std::vector<uint8_t> bytes(kPktHeaderSize);
  encode(ph, std::span<uint8_t, kPktHeaderSize>(bytes.data(), kPktHeaderSize));

  std::string first_text;
  msg_header first{};
  for (long k = 0; k < msgs; ++k) {
    for (const std::string& tag : tags) {
      char msgid[64];
      std::snprintf(msgid, sizeof msgid, "%s %08lx", format_address(from).c_str(), serial++);
      std::string text = "AREA:" + tag + "\r\x01MSGID: " + msgid + "\r\x01PID: toss_inbound\r" +
                         "Message " + std::to_string(k + 1) + " for " + tag +
                         ", tossed by the demo.\r\r--- toss_inbound\r * Origin: Demo uplink (" +
                         format_address(from) + ")\rSEEN-BY: " + std::to_string(from.net) + "/" +
                         std::to_string(from.node) + "\r\x01PATH: " + std::to_string(from.net) +
                         "/" + std::to_string(from.node) + "\r";
      // The date follows the serial, so that calls with different serials
      // do not write messages that look like duplicates.
      msg_header h = header(from, to, "Demo Writer", "All",
                            "Hello " + tag + " #" + std::to_string(k + 1), static_cast<int>(serial));
      if (first_text.empty()) {
        first_text = text;
        first = h;
      }
      append_packed_msg(bytes, h, text);
    }
  }
  if (dupe && !first_text.empty()) append_packed_msg(bytes, first, first_text);
  if (netmail) {
    char msgid[64];
    std::snprintf(msgid, sizeof msgid, "%s %08lx", format_address(from).c_str(), serial++);
    std::string text = std::string("\x01MSGID: ") + msgid + "\rHello sysop, this is netmail.\r";
    append_packed_msg(bytes,
                      header(from, netmail_to.net != 0 || netmail_to.node != 0 ? netmail_to : to,
                             "Demo Writer", "Sysop", "Netmail for you",
                             static_cast<int>(serial)),
                      text);
  }
  append_pkt_terminator(bytes);

  plat::File f;
  plat::Status st = f.open(out, plat::OpenMode::kTruncate);
  if (st.ok()) st = f.write(bytes);
  if (st.ok()) st = f.close();
  if (!st.ok()) {
    std::fprintf(stderr, "toss_inbound_bench: %s\n", st.message().c_str());
    return 1;
  }
  return 0;
}
