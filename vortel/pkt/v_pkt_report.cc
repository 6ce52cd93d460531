// The log lines about an inbound packet's header, with the FTSC product
// names they show.
#include <array>
#include <cstdio>

#include "vortel/core/v_log.h"
#include "vortel/pkt/v_pkt_report.h"

namespace {

// The FTSC product-code list, codes 0x00 to 0x92 (empty slots are null).
constexpr std::array<const char*, 147> kProducts = {
    "Fido",  // 00
    "Rover",  // 01
    "SEAdog",  // 02
    "WinDog",  // 03
    "Slick-150",  // 04
    "Opus",  // 05
    "Dutchie",  // 06
    "WPL_Library",  // 07
    "Tabby",  // 08
    "SWMail",  // 09
    "Wolf-68k",  // 0A
    "QMM",  // 0B
    "FrontDoor",  // 0C
    "GOmail",  // 0D
    "FFGate",  // 0E
    "FileMgr",  // 0F
    "FIDZERCP",  // 10
    "MailMan",  // 11
    "OOPS",  // 12
    "GS-Point",  // 13
    "BGMail",  // 14
    "ComMotion/2",  // 15
    "OurBBS_Fidomailer",  // 16
    "FidoPcb",  // 17
    "WimpLink",  // 18
    "BinkScan",  // 19
    "D'Bridge",  // 1A
    "BinkleyTerm",  // 1B
    "Yankee",  // 1C
    "uuGate",  // 1D
    "Daisy",  // 1E
    "Polar_Bear",  // 1F
    "The-Box",  // 20
    "STARgate/2",  // 21
    "TMail",  // 22
    "TCOMMail",  // 23
    "GIGO",  // 24
    "RBBSMail",  // 25
    "Apple-Netmail",  // 26
    "Chameleon",  // 27
    "Majik_Board",  // 28
    "QM",  // 29
    "Point_And_Click",  // 2A
    "Aurora_Three_Bundler",  // 2B
    "FourDog",  // 2C
    "MSG-PACK",  // 2D
    "AMAX",  // 2E
    "Domain_Communication_System",  // 2F
    "LesRobot",  // 30
    "Rose",  // 31
    "Paragon",  // 32
    "BinkleyTerm/oMMM/ST",  // 33
    "StarNet",  // 34
    "ZzyZx",  // 35
    "QEcho",  // 36
    "BOOM",  // 37
    "PBBS",  // 38
    "TrapDoor",  // 39
    "Welmat",  // 3A
    "NetGate",  // 3B
    "Odie",  // 3C
    "Quick_Gimme",  // 3D
    "dbLink",  // 3E
    "TosScan",  // 3F
    "Beagle",  // 40
    "Igor",  // 41
    "TIMS",  // 42
    "Phoenix",  // 43
    "FrontDoor_APX",  // 44
    "XRS",  // 45
    "Juliet_Mail_System",  // 46
    "Jabberwocky",  // 47
    "XST",  // 48
    "MailStorm",  // 49
    "BIX-Mail",  // 4A
    "IMAIL",  // 4B
    "FTNGate",  // 4C
    "RealMail",  // 4D
    "Lora-CBIS",  // 4E
    "TDCS",  // 4F
    "InterMail",  // 50
    "RFD",  // 51
    "Yuppie!",  // 52
    "EMMA",  // 53
    "QBoxMail",  // 54
    "Number_4",  // 55
    "Number_5",  // 56
    "GSBBS",  // 57
    "Merlin",  // 58
    "TPCS",  // 59
    "Raid",  // 5A
    "Outpost",  // 5B
    "Nizze",  // 5C
    "Armadillo",  // 5D
    "rfmail",  // 5E
    "Msgtoss",  // 5F
    "InfoTex",  // 60
    "GEcho",  // 61
    "CDEhost",  // 62
    "Pktize",  // 63
    "PC-RAIN",  // 64
    "Truffle",  // 65
    "Foozle",  // 66
    "White_Pointer",  // 67
    "GateWorks",  // 68
    "Portal_of_Power",  // 69
    "MacWoof",  // 6A
    "Mosaic",  // 6B
    "TPBEcho",  // 6C
    "HandyMail",  // 6D
    "EchoSmith",  // 6E
    "FileHost",  // 6F
    "SFTS",  // 70
    "Benjamin",  // 71
    "RiBBS",  // 72
    "MP",  // 73
    "Ping",  // 74
    "Door2Europe",  // 75
    "SWIFT",  // 76
    "WMAIL",  // 77
    "RATS",  // 78
    "Harry_the_Dirty_Dog",  // 79
    nullptr,  // 7A
    "SwifEcho",  // 7B
    "GCChost",  // 7C
    "RPX-Mail",  // 7D
    "Tosser",  // 7E
    "TCL",  // 7F
    "MsgTrack",  // 80
    "FMail",  // 81
    "Scantoss",  // 82
    "Point_Manager",  // 83
    "IMBINK",  // 84
    "Simplex",  // 85
    "UMTP",  // 86
    "Indaba",  // 87
    "Echomail_Engine",  // 88
    "DragonMail",  // 89
    "Prox",  // 8A
    "Tick",  // 8B
    "RA-Echo",  // 8C
    "TrapToss",  // 8D
    "Babel",  // 8E
    "UMS",  // 8F
    "RWMail",  // 90
    "WildMail",  // 91
    "AlMAIL",  // 92
};

}  // namespace

const char* pkt_product_name(unsigned code) {
  return code < kProducts.size() ? kProducts[code] : nullptr;
}

std::string pkt_product_text(unsigned code) {
  if (const char* name = pkt_product_name(code)) return name;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02hx", static_cast<unsigned short>(code));
  return buf;
}

void report_pkt_header(std::string_view name, const pkt_header& h) {
  // The whole path: packets of the same name arrive in several inbounds.
  std::string file(name);
  unsigned major = h.rev_major > 10 ? h.rev_major / 10u : h.rev_major;
  log_printf("* %s, %02d/%02d/%02d, %02d:%02d:%02d, by %s %u.%02d", file.c_str(),
             h.month + 1, h.day, h.year % 100, h.hour, h.minute, h.second,
             pkt_product_text(h.product_lo).c_str(), major, static_cast<unsigned>(h.rev_minor));
  log_printf("- Orig=%hu:%hu/%hu.%hu, Dest=%hu:%hu/%hu.%hu, Type=%s", h.orig_zone, h.orig_net,
             h.orig_node, h.orig_point, h.dest_zone, h.dest_net, h.dest_node, h.dest_point,
             h.cap_word ? "2+" : "StoneAge");
}
