// The configuration reader: defaults, every keyword of the table, the
// statements with their messages, includes, bad input and the area lookups.
#include "vortel/core/v_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "vortel/core/v_abbs.h"
#include "vortel/core/v_testutil.h"
#include "vortel/core/v_options.h"

namespace {

namespace fs = std::filesystem;

// Feeds configuration text to the reader and then inspects three results: the global `config`, the
// returned cfg_fatal and the captured console text. Most cases pass a string through read_text,
// while the ConfigFiles cases write real files and read them by path. Both routes reset `config`
// to its defaults first, so one case does not build on another's state, and the checks must run
// before the next read replaces it. Addresses are mostly compared as text through addr and addrs,
// patterns with wildcards as fido_addr values. The last test passes the finished configuration to
// validate_config, which looks for missing items.
const char* kArchivers =
    "Archiver ZIP\n Add zip -j -q %a %f\n Extract unzip -o -j -q %a %f\n Ident 0,504b0304\nEnd "
    "Archiver\n"
    "Archiver ARC\n Add arc a %a %f\n Ident 0,1a\nEnd Archiver\n";

struct Read {
  // Converts to false when the reading went through. A refused statement gives console text in
  // `out` but leaves this false, so the two are checked separately.
  cfg_fatal fatal;
  std::string out;  // console and '!' lines
};

// Reads `text` from scratch, with an archiver file in memory for Compress.
Read read_text(const std::string& text) {
  // read_config_text adds to whatever `config` already holds and does not reset it; the command
  // line test depends on that. Without this call, toggles and lists would carry over from the
  // previous case.
  set_config_defaults();
  cfg_reader rd;
  rd.follow_files = false;
  // Compress takes its blocks from this text, so `Compress arc.cfg` needs no such file on disk,
  // yet the name still ends up in config.compress_file. ZIP comes before ARC here, and the default
  // archiver checks depend on that order.
  rd.archiver_text = kArchivers;
  ::testing::internal::CaptureStdout();
  Read r;
  r.fatal = read_config_text(text, "t.cfg", rd);
  // Must follow each CaptureStdout before the next one starts, since gtest allows one capture of a
  // stream at a time. A fatal condition comes back as a value and does not end the process, so
  // this line is reached in that case too.
  r.out = ::testing::internal::GetCapturedStdout();
  return r;
}

// The point is written even when it is 0, so `1:2/3` in a configuration is expected as `1:2/3.0`.
// A wildcard part would come out as its plain number, which is why patterns are compared as
// fido_addr values instead.
std::string addr(const fido_addr& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) +
         "." + std::to_string(a.point);
}

// Joins in stored order, so comparing the string also checks whether a list keeps its entries as
// written or puts the newest first.
std::string addrs(const std::vector<fido_addr>& list) {
  std::string s;
  for (const fido_addr& a : list) s += (s.empty() ? "" : " ") + addr(a);
  return s;
}

// Stands for `All` in expected patterns. Pattern lists also get it for parts left out at the end:
// `1:All` becomes {1, All, All, All}, and a plain node `4` under address 1:2/3 becomes {1, 2, 4,
// All}. Address lists such as addtoseen get point 0 there instead.
constexpr uint16_t kAll = ADDR_ALL;

TEST(ConfigDefaults, EveryFieldStartsAtItsDefault) {
  set_config_defaults();
  EXPECT_EQ(config.dupe_count, 1000);
  EXPECT_EQ(config.pkt_limit, 128);
  EXPECT_EQ(config.attach_limit, 128);
  EXPECT_EQ(config.msg_limit, 0);
  EXPECT_EQ(config.arc_limit, 0);
  EXPECT_EQ(config.pointnet, 0);
  EXPECT_EQ(config.origin, "None");
  EXPECT_EQ(config.stats_file, "vortel.stt");
  EXPECT_EQ(config.log_level, 6);
  EXPECT_EQ(config.open_areas, 4);
  EXPECT_EQ(config.pkt_buf, 131072u);
  EXPECT_EQ(config.outbuf, 524288u);
  EXPECT_EQ(config.msg_buf, 131072u);
  EXPECT_EQ(config.flag, 0);
  // Both duplicate checks are on from the start, so flag2 is not 0 by default. Tests that expect
  // an exact flag2 value must include these two bits unless a DupeCheck statement has replaced
  // them.
  EXPECT_EQ(config.flag2, FLAG2_DUPEHEADER | FLAG2_DUPEMSGID);
  EXPECT_TRUE(config.areas.empty());
  EXPECT_EQ(config.def_archiver, nullptr);
}

// Every flag keyword: kind "set" stays on when repeated, "toggle" flips back.
TEST(ConfigKeywords, FlagWordsSetAndToggle) {
  // The member pointer selects flag or flag2, so one loop serves both words. The spellings
  // `SECURE` and `statistics` also show that keywords match without regard to letter case.
  struct Case {
    const char* keyword;
    uint16_t config_record::*word;
    uint16_t bit;
    bool toggle;
  } cases[] = {
      {"AddMode", &config_record::flag, FLAG_ADDMODE, false},
      {"BatchUnarc", &config_record::flag, FLAG_BATCHUNARC, false},
      {"CheckZones", &config_record::flag, FLAG_CHECKZONES, false},
      {"ArcmailAttach", &config_record::flag, FLAG_ARCMAILATTACH, false},
      {"BusyFlags", &config_record::flag, FLAG_BUSYFLAGS, false},
      {"KillBlank", &config_record::flag, FLAG_KILLBLANK, false},
      {"KillInTransit", &config_record::flag, FLAG_KILLINTRANSIT, false},
      {"KillDupes", &config_record::flag, FLAG_KILLDUPES, false},
      {"SaveControlInfo", &config_record::flag, FLAG_SAVECONTROLINFO, false},
      {"OldArcmailExts", &config_record::flag, FLAG_OLDARCMAILEXTS, false},
      {"QuietArc", &config_record::flag, FLAG_QUIETARC, false},
      {"BinkPoint", &config_record::flag2, FLAG2_BINKPOINT, false},
      {"Nuke", &config_record::flag2, FLAG2_NUKE, false},
      {"NoSoundex", &config_record::flag2, FLAG2_NOSOUNDEX, false},
      {"NoStomp", &config_record::flag2, FLAG2_NOSTOMP, false},
      {"KillInTransitFile", &config_record::flag2, FLAG2_KILLINTRANSITFILE, false},
      {"LinkMsgID", &config_record::flag2, FLAG2_LINKMSGID, false},
      {"DupeLongHeader", &config_record::flag2, FLAG2_DUPELONGHEADER, false},
      {"NoFlush", &config_record::flag2, FLAG2_NOFLUSH, false},
      {"TossBadMsgs", &config_record::flag, FLAG_TOSSBADMSGS, true},
      {"SECURE", &config_record::flag, FLAG_SECURE, true},
      {"statistics", &config_record::flag, FLAG_STATISTICS, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    Read once = read_text(std::string(c.keyword) + "\n");
    EXPECT_EQ(once.out, "");
    // The whole word is compared, not just the one bit, so a keyword that disturbs a neighbouring
    // flag fails too. Nuke, for example, must give the two default dupe bits plus FLAG2_NUKE,
    // while AddMode must give FLAG_ADDMODE alone.
    const uint16_t base = c.word == &config_record::flag2 ? (FLAG2_DUPEHEADER | FLAG2_DUPEMSGID) : 0;
    EXPECT_EQ(config.*c.word, base | c.bit);
    // Starts again from the defaults, so the keyword is applied exactly twice. Secure goes off,
    // on, off and ends at the base value; Nuke is on after the first and stays on.
    read_text(std::string(c.keyword) + "\n" + c.keyword + "\n");
    EXPECT_EQ(config.*c.word, c.toggle ? base : (base | c.bit));
  }
}

// -t, -u and -v are applied before the file, so the file's toggles invert them.
TEST(ConfigKeywords, CommandLineTogglesCombineWithTheFile) {
  options o;
  o.toggle_secure = o.toggle_toss_bad = o.toggle_statistics = o.quiet = o.no_passthru = true;
  set_config_defaults();
  // Must come after the defaults, which would wipe these flags, and before the file, whose toggles
  // act on them. read_text resets `config` itself, so it cannot be used here.
  apply_option_flags(o);
  cfg_reader rd;
  rd.follow_files = false;
  ::testing::internal::CaptureStdout();
  read_config_text("Secure\nStatistics\n", "t.cfg", rd);
  ::testing::internal::GetCapturedStdout();
  // Secure and Statistics are switched on by the options and off again by the file. The file does
  // not mention TossBadMsgs, so that bit alone survives from the three.
  EXPECT_EQ(config.flag & (FLAG_SECURE | FLAG_TOSSBADMSGS | FLAG_STATISTICS), FLAG_TOSSBADMSGS);
  EXPECT_EQ(config.flag2 & (FLAG2_QUIET | FLAG2_NOPASSTHRU), FLAG2_QUIET | FLAG2_NOPASSTHRU);
}

// Statements with their effect, one row each; `out` is the exact console text.
TEST(ConfigStatements, EffectsAndMessages) {
  // `check` runs right after the row's text is read, while `config` still holds its result. An
  // ASSERT inside it leaves only that lambda, so the remaining rows still run.
  struct Case {
    const char* text;
    const char* out;
    std::function<void()> check;
  } cases[] = {
      {"MaxPkt 300\nMaxAttach 7\nPointNet 65537\nDuplicates 5000\nMaxMsgs 20\nMaxArchive 9\n",
       "",
       [] {
         EXPECT_EQ(config.pkt_limit, 300);
         EXPECT_EQ(config.attach_limit, 7);
         EXPECT_EQ(config.pointnet, 1);  // modulo 65536
         EXPECT_EQ(config.dupe_count, 5000);
         EXPECT_EQ(config.msg_limit, 20);
         EXPECT_EQ(config.arc_limit, 9);
       }},
      {"LogLevel 4\n", "", [] { EXPECT_EQ(config.log_level, 4); }},
      {"LogLevel 260\n", "", [] { EXPECT_EQ(config.log_level, 4); }},  // 8 bits
      {"AreasBBS areas.bbs\nLogFile Log/Vortel.LOG\nTrack track.log\nAreasBBS\n", "",
       [] {
         EXPECT_EQ(config.areas_bbs, "");  // the second one, without a word, empties it
         EXPECT_EQ(config.log_file, "Log/Vortel.LOG");
         EXPECT_EQ(config.track_file, "track.log");
       }},
      {"Origin  My BBS  ; comment\nSwap  a  b\n", "",
       [] {
         // The rest of the line is taken as one text: blanks before it are dropped, a comment is
         // cut at the semicolon, and the blanks in front of the semicolon stay. Swap likewise
         // keeps the double blank inside its text.
         EXPECT_EQ(config.origin, "My BBS  ");
         EXPECT_EQ(config.swap, "a  b");
       }},
      {"Origin\n", "", [] { EXPECT_EQ(config.origin, ""); }},
      {"Application x y\nApp z\nLocalArea FOO bar\n", "", [] { EXPECT_TRUE(config.areas.empty()); }},
      {"Address 2:5020/1.4 2 .7 3:10/20\nAddress 30\n", "",
       [] {
         // Missing parts come from the address before it in the same statement: after 2:5020/1.4,
         // `2` gives 2:5020/2.0 and `.7` gives 2:5020/2.7. A new statement starts from the default
         // address again, so `30` becomes 2:5020/30.0 although 3:10/20 was read last.
         EXPECT_EQ(addrs(config.addrs), "2:5020/1.4 2:5020/2.0 2:5020/2.7 3:10/20.0 2:5020/30.0");
         // The default address is the first one declared with its point set to 0, not the last one
         // read.
         EXPECT_EQ(addr(config.def_addr), "2:5020/1.0");
       }},
      {"Address 1:2/3\nAddToSeen 4 5/6\n", "",
       [] {
         // The last word comes first in the list. `4` takes zone and net from the address 1:2/3,
         // and `5/6` takes only the zone.
         EXPECT_EQ(addrs(config.addtoseen), "1:5/6.0 1:2/4.0");
         EXPECT_EQ(config.addtoseen_count, 2);
       }},
      {"Address 1:2/3\nTinySeenBys 4 5/All except 5/7\n", "",
       [] {
         // Unlike addtoseen, this list keeps the order written. Words after `except` go into a
         // list of their own and do not add to this one.
         ASSERT_EQ(config.tiny_seen.size(), 2u);
         EXPECT_EQ(config.tiny_seen[0], (fido_addr{1, 2, 4, kAll}));
         EXPECT_EQ(config.tiny_seen[1], (fido_addr{1, 5, kAll, kAll}));
         EXPECT_EQ(config.tiny_seen_except, (std::vector<fido_addr>{{1, 5, 7, kAll}}));
       }},
      {"Address 1:2/3\nStripAttributes\n", "",
       [] {
         // Without any words the statement applies to every address, which is stored as one
         // pattern of four wildcards and not as an empty list.
         EXPECT_EQ(config.strip_attr, (std::vector<fido_addr>{{kAll, kAll, kAll, kAll}}));
       }},
      {"Address 1:2/3\nStripAttributes 1:All EXCEPT 1:2/3\n", "",
       [] {
         EXPECT_EQ(config.strip_attr, (std::vector<fido_addr>{{1, kAll, kAll, kAll}}));
         EXPECT_EQ(config.strip_attr_except, (std::vector<fido_addr>{{1, 2, 3, kAll}}));
       }},
      {"Address 1:2/3\nGateRoute Crash 1:9/1 2:All except 2:5/6\nGateRoute Bogus 1:9/2 3:All\n"
       "GateRoute Hold 1:9/3\n",
       "! ",  // the invalid flavour line, checked below by content
       [] {
         // All three statements give an entry. The unknown flavour `Bogus` is reported, but its
         // entry is kept with flavour 'F'. A GateRoute with a host and no nodes is kept too, with
         // a count of 0.
         ASSERT_EQ(config.gateroutes.size(), 3u);
         const gate_entry& last = config.gateroutes[0];  // declared last, first in the list
         EXPECT_EQ(last.flavour, 'H');
         EXPECT_EQ(last.count, 0);
         EXPECT_EQ(config.gateroutes[1].flavour, 'F');
         const gate_entry& g = config.gateroutes[2];
         EXPECT_EQ(g.flavour, 'C');
         EXPECT_EQ(addr(g.host), "1:9/1.0");
         EXPECT_EQ(g.count, 1);
         EXPECT_EQ(g.nodes, (std::vector<fido_addr>{{2, kAll, kAll, kAll}}));
         EXPECT_EQ(g.except, (std::vector<fido_addr>{{2, 5, 6, kAll}}));
       }},
      {"Address 1:2/3\nGateRoute Crash\nZoneGate 1:9/9\n",
       "Error!  Invalid GateRoute statement: a host and at least one node\nmust be specified!\n\n"
       "Error!  Invalid ZoneGate statement: a host and at least one node\nmust be specified!\n\n",
       [] {
         // Both statements are dropped after their message and the reading goes on. GateRoute has
         // no host here, while ZoneGate has a host but no node, which is not enough for it.
         EXPECT_TRUE(config.gateroutes.empty());
         EXPECT_TRUE(config.zonegates.empty());
       }},
      {"Address 1:2/3\nZoneGate 2:2/2 2:All\n", "",
       [] {
         ASSERT_EQ(config.zonegates.size(), 1u);
         EXPECT_EQ(addr(config.zonegates[0].host), "2:2/2.0");
         EXPECT_EQ(config.zonegates[0].nodes, (std::vector<fido_addr>{{2, kAll, kAll, kAll}}));
       }},
      {"Address 1:2/3\nRemap 4 Joe  Smith\nRemap 5\n",
       "Invalid Remap statement in config file!\n",
       [] {
         ASSERT_EQ(config.remaps.size(), 1u);
         EXPECT_EQ(addr(config.remaps[0].addr), "1:2/4.0");
         // The name is the rest of the line, so the double blank inside it is kept. `Remap 5` has
         // no name and is refused without ending the reading.
         EXPECT_EQ(config.remaps[0].name, "Joe  Smith");
       }},
      {"Address 1:2/3\nPassword 4 abc\nPassword 5/6.1 Secret\nPassword 7\n",
       "Invalid Password statement in config file!\n",
       [] {
         ASSERT_EQ(config.passwords.size(), 2u);
         EXPECT_EQ(addr(config.passwords[0].addr), "1:5/6.1");  // declared last, first
         EXPECT_EQ(config.passwords[0].password, "Secret");
         EXPECT_EQ(addr(config.passwords[1].addr), "1:2/4.0");
       }},
      {"Address 1:2/3\nForwardTo 1:All file 2:All\nForwardFrom 5\n", "",
       [] {
         // Entries are stored newest first. The word `file` marks the pattern that follows it, so
         // 2:All has the mark and 1:All, written before it, does not.
         ASSERT_EQ(config.forward_to.size(), 2u);
         EXPECT_EQ(config.forward_to[0].pattern, (fido_addr{2, kAll, kAll, kAll}));
         EXPECT_TRUE(config.forward_to[0].file);
         EXPECT_EQ(config.forward_to[1].pattern, (fido_addr{1, kAll, kAll, kAll}));
         EXPECT_FALSE(config.forward_to[1].file);
         ASSERT_EQ(config.forward_from.size(), 1u);
         EXPECT_EQ(config.forward_from[0].pattern, (fido_addr{1, 2, 5, kAll}));
       }},
      {"NetFile In/\nNetFile NoPkt noecho NOARC /var/in/Secure/ ignored\nNetFile noarc\n",
       "Invalid NetFile statement in config file!\n",
       [] {
         // Option words are matched in any letter case and must stand before the path; what
         // follows the path is ignored. A slash at the end is removed, so `In/` is stored as `In`.
         // A line with options but no path, like the third one, is refused.
         ASSERT_EQ(config.netfiles.size(), 2u);
         EXPECT_EQ(config.netfiles[0].path, "/var/in/Secure");
         EXPECT_EQ(config.netfiles[0].flags, NETFILE_NOPKT | NETFILE_NOECHO | NETFILE_NOARC);
         EXPECT_EQ(config.netfiles[1].path, "In");
         EXPECT_EQ(config.netfiles[1].flags, 0);
       }},
      {"Outbound /out/ 2\nOutbound Out3\nOutbound /\nOutbound\n",
       "Invalid Outbound statement in config file!\n",
       [] {
         // The newest entry is first. A slash at the end is removed unless it is the whole path,
         // so `/out/` becomes `/out` but `/` stays. The number after the path is the zone, and 0
         // means none was given.
         ASSERT_EQ(config.outbounds.size(), 3u);
         EXPECT_EQ(config.outbounds[0].path, "/");
         EXPECT_EQ(config.outbounds[1].path, "Out3");
         EXPECT_EQ(config.outbounds[1].zone, 0);
         EXPECT_EQ(config.outbounds[2].path, "/out");
         EXPECT_EQ(config.outbounds[2].zone, 2);
       }},
      {"Buffers small\n", "",
       [] { EXPECT_EQ(config.pkt_buf + config.outbuf + config.msg_buf, 3u * 65536); }},
      {"Buffers Medium\n", "",
       [] {
         EXPECT_EQ(config.pkt_buf, 78000u);
         EXPECT_EQ(config.outbuf, 131072u);
         EXPECT_EQ(config.msg_buf, 131072u);
       }},
      {"Buffers LARGE\n", "",
       [] {
         EXPECT_EQ(config.pkt_buf, 131072u);
         EXPECT_EQ(config.outbuf, 524288u);
         EXPECT_EQ(config.msg_buf, 262144u);
       }},
      {"Buffers 64 64 4\n", "",
       [] {
         EXPECT_EQ(config.pkt_buf, 65536u);
         EXPECT_EQ(config.outbuf, 65536u);
         EXPECT_EQ(config.msg_buf, 8000u);  // 4096 raised to the minimum
       }},
      {"Buffers 100 1000 200\n", "",
       [] {
         // The numbers are pkt_buf, outbuf and msg_buf in that order, in units of 1024 bytes: 100
         // * 1024 = 102400, 1000 * 1024 = 1024000 and 200 * 1024 = 204800.
         EXPECT_EQ(config.pkt_buf, 102400u);
         EXPECT_EQ(config.outbuf, 1024000u);
         EXPECT_EQ(config.msg_buf, 204800u);
       }},
      {"Buffers huge\n", "Invalid Buffers statement in config file!\n",
       [] { EXPECT_EQ(config.pkt_buf, 131072u); }},
      {"DupeCheck msgid\n", "", [] { EXPECT_EQ(config.flag2, FLAG2_DUPEMSGID); }},
      {"DupeCheck HEADER\n", "", [] { EXPECT_EQ(config.flag2, FLAG2_DUPEHEADER); }},
      {"DupeCheck msgid\nDupeCheck\n", "",
       [] { EXPECT_EQ(config.flag2, FLAG2_DUPEHEADER | FLAG2_DUPEMSGID); }},
      {"DupeCheck crc header\n", "Unknown DupeCheck method: crc\n",
       [] { EXPECT_EQ(config.flag2, FLAG2_DUPEHEADER); }},
      {"Statistics stats/traffic.stt\n", "",
       [] {
         EXPECT_EQ(config.stats_file, "stats/traffic.stt");
         EXPECT_TRUE(config.flag & FLAG_STATISTICS);
       }},
      {"Compress arc.cfg\nDefaultPacker arc\nPack ZIP 2:All 3:All\nPack ZIP 4:All\n", "",
       [] {
         EXPECT_EQ(config.compress_file, "arc.cfg");
         ASSERT_EQ(config.archivers.size(), 2u);
         EXPECT_EQ(config.archivers[0].name, "ARC");  // last block first
         ASSERT_NE(config.def_archiver, nullptr);
         EXPECT_EQ(config.def_archiver->name, "ARC");
         // The newest pattern goes to the front, within a statement and across statements. `2:All
         // 3:All` gives 3, 2, and the later `4:All` makes it 4, 3, 2.
         EXPECT_EQ(config.archivers[1].pack_list,
                   (std::vector<fido_addr>{{4, kAll, kAll, kAll},
                                           {3, kAll, kAll, kAll},
                                           {2, kAll, kAll, kAll}}));
       }},
      {"Compress arc.cfg\n", "",
       [] {
         ASSERT_NE(config.def_archiver, nullptr);
         EXPECT_EQ(config.def_archiver->name, "ZIP");  // the block first in the file
       }},
      {"Compress arc.cfg\nDefaultPacker LHA\nPack RAR 1:All\n",
       "Unknown archiving method: `LHA'\nUnknown archiving method: `RAR'\n",
       [] { EXPECT_EQ(config.def_archiver->name, "ZIP"); }},
      {"unknown words\n\n   \n; comment only\nEchoAreas X y\n",
       "Invalid command in t.cfg: `unknown'\nInvalid command in t.cfg: `EchoAreas'\n", [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Read r = read_text(c.text);
    EXPECT_FALSE(r.fatal) << r.fatal.text;
    // This message goes through log_line, which puts the date and time in front of it, so only its
    // fixed part can be searched for. It reaches the captured output because '!' lines are printed
    // even when no log file is open.
    if (std::string(c.out) == "! ")
      EXPECT_NE(r.out.find("VRTL Invalid GateRoute flavour"), std::string::npos) << r.out;
    else
      EXPECT_EQ(r.out, c.out);
    c.check();
  }
}

// '!' lines go through the log writer, which shows them on the screen.
// Tables of no entries would hold nothing: the least size is taken.
TEST(ConfigStatements, ZeroTableSizesTakeTheLeast) {
  Read r = read_text("MaxPkt 0\nMaxAttach 0\n");
  EXPECT_EQ(config.pkt_limit, 1);
  EXPECT_EQ(config.attach_limit, 1);
  EXPECT_NE(r.out.find("MaxPkt 0 is too small, 1 used"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MaxAttach 0 is too small, 1 used"), std::string::npos) << r.out;
}

TEST(ConfigStatements, LogLinesForPackerOrderAndLongPasswords) {
  // No Compress comes before DefaultPacker and Pack, so no archiver is known when they are read.
  // Both are only logged; the Password after them is still processed.
  Read r = read_text("Address 1:2/3\nDefaultPacker ZIP\nPack ZIP 1:All\nPassword 4 verylongpassword\n");
  EXPECT_NE(r.out.find("VRTL Definition of COMPRESS.CFG must come before DefaultPacker"),
            std::string::npos);
  EXPECT_NE(r.out.find("VRTL Definition of COMPRESS.CFG must come before Pack statement"),
            std::string::npos);
  EXPECT_NE(r.out.find("Password for 1:2/4 is longer than 8 characters"), std::string::npos);
  // Searches for the first 8 characters, the part that is stored, so a message showing either the
  // cut or the full password would fail.
  EXPECT_EQ(r.out.find("verylong"), std::string::npos) << "a password must not be shown";
  ASSERT_EQ(config.passwords.size(), 1u);
  EXPECT_EQ(config.passwords[0].password, "verylong");
}

TEST(ConfigStatements, FatalConditions) {
  // What `message` holds depends on the kind. kConfig rows have the bare message, kExit rows the
  // complete screen text with its own line end, and kOpen rows the file name, with the sort of
  // file in `word`.
  struct Case {
    const char* text;
    cfg_fatal::Kind kind;
    const char* word;
    const char* message;
  } cases[] = {
      {"Buffers 0 1 1\n", cfg_fatal::kConfig, "",
       "The three parameters for `Buffers' must all be non-zero!"},
      {"Buffers 64 64\n", cfg_fatal::kConfig, "",
       "The three parameters for `Buffers' must all be non-zero!"},
      {"Address 1:2/3\nNetArea NET net\nStatistics\n", cfg_fatal::kConfig, "",
       "The Statistics keyword must precede all area definitions!"},
      {"Address 2/3\nAddToSeen 4\n", cfg_fatal::kConfig, "",
       "Zone number is missing from \"Address\" statement, or\na zone of 0 was supplied.\n"},
      {"Address 1:2/3\nAddToSeen 0:4/5\n", cfg_fatal::kConfig, "",
       "Zone number is missing from \"Address\" statement, or\na zone of 0 was supplied.\n"},
      {"Routing route.cfg\n", cfg_fatal::kExit, "",
       "\aCan't find routing control file `route.cfg'\n"},
      {"EchoArea TAG path\n", cfg_fatal::kExit, "",
       "Error!  An 'Address' statement must be given before defining\nthe first message area!\n"},
      {"Include other.cfg\n", cfg_fatal::kOpen, "config", "other.cfg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Read r = read_text(c.text);
    EXPECT_EQ(r.fatal.kind, c.kind);
    EXPECT_EQ(r.fatal.kind_word, c.word);
    EXPECT_EQ(r.fatal.text, c.message);
  }
  // Compress with an archiver file that defines nothing.
  set_config_defaults();
  cfg_reader rd;
  rd.follow_files = false;
  // Neither line opens an archiver block, as `DOS Archiver` is not accepted as one. A Compress
  // file without definitions is then reported as kOpen, the same kind as a file that cannot be
  // opened.
  rd.archiver_text = "; nothing here\nDOS Archiver ZIP\n";
  cfg_fatal f = read_config_text("Compress none.cfg\n", "t.cfg", rd);
  EXPECT_EQ(f.kind, cfg_fatal::kOpen);
  EXPECT_EQ(f.kind_word, "archiver config");
  EXPECT_EQ(f.text, "none.cfg");
}

TEST(ConfigAreas, AreaStatementsFillTheKindLists) {
  Read r = read_text(
      "Address 1:2/3\n"
      "NetArea NETMAIL Net/ -$\n"
      "NetArea netmail Net\n"  // again: one entry in net_areas
      "NetArea NET2 net2\n"
      "BadArea BAD bad\n"
      "DupeArea DUPES dupes\n"
      "EchoArea a.echo echo/a 4 5\n"
      "EchoArea A_ECHO echo/a_ -$ 1:2/6\n");
  EXPECT_FALSE(r.fatal);
  EXPECT_EQ(r.out, "");
  // Three statements give two entries, because tags are compared without regard to letter case.
  // The second NETMAIL statement has no `-$`, yet the type checked below is still the one from the
  // first.
  ASSERT_EQ(config.net_areas.size(), 2u);
  EXPECT_EQ(config.net_areas[0]->tag, "NETMAIL");
  EXPECT_EQ(config.net_areas[0]->path, "Net");
  EXPECT_EQ(config.net_areas[0]->type, AREA_TYPE_OWN);
  EXPECT_EQ(config.net_areas[0]->flag, AFLAG_NET);
  EXPECT_EQ(config.bad_areas.size(), 1u);
  EXPECT_EQ(config.bad_areas[0]->flag, AFLAG_BAD);
  EXPECT_EQ(config.dupe_areas.size(), 1u);
  EXPECT_EQ(config.dupe_areas[0]->flag, AFLAG_DUPES);
  const AREA* echo = find_area("A.Echo");
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->type, AREA_TYPE_ECHO | AREA_TYPE_MSG);
  // Links are stored newest first and completed from the default address, so `4 5` becomes 1:2/5
  // and then 1:2/4.
  EXPECT_EQ(addrs(echo->links), "1:2/5.0 1:2/4.0");
  EXPECT_EQ(find_area("a_echo")->type, AREA_TYPE_ECHO | AREA_TYPE_OWN);

  EXPECT_TRUE(is_net_area(find_area("net2")));
  EXPECT_FALSE(is_net_area(echo));
  EXPECT_TRUE(is_bad_area(find_area("BAD")));
  EXPECT_FALSE(is_bad_area(find_area("DUPES")));
  EXPECT_TRUE(is_dupe_area(find_area("dupes")));
  EXPECT_FALSE(is_dupe_area(nullptr));
  EXPECT_EQ(find_area("nothing"), nullptr);

  // The walk is in case-blind tag order: '_' sorts after '.' and before letters.
  std::string walk;
  // next_area takes no argument, so the position of the walk is kept between the calls and two
  // walks cannot be interleaved.
  for (const AREA* a = first_area(); a != nullptr; a = next_area()) walk += a->tag + " ";
  EXPECT_EQ(walk, "A.ECHO A_ECHO BAD DUPES NET2 NETMAIL ");
  // Asking again after the end still gives null and does not start the walk over.
  EXPECT_EQ(next_area(), nullptr);

  // Empties the areas and the kind lists together. The AREA pointers taken above, such as `echo`,
  // must not be used after this.
  release_config();
  EXPECT_TRUE(config.areas.empty());
  EXPECT_TRUE(config.net_areas.empty());
  EXPECT_EQ(first_area(), nullptr);
}

class ConfigFiles : public ::testing::Test {
 protected:
  std::string put(const std::string& name, const std::string& text) {
    // Binary mode keeps CR LF, NUL and high bytes as given. The stream is a temporary, so it is
    // flushed and closed at the end of the statement, before anything reads the file.
    std::ofstream((dir_ / name), std::ios::binary) << text;
    return (dir_ / name).string();
  }
  cfg_fatal read(const std::string& path, std::string* out) {
    set_config_defaults();
    ::testing::internal::CaptureStdout();
    cfg_fatal f = read_config_file(path);
    *out = ::testing::internal::GetCapturedStdout();
    return f;
  }
  vt_test::scratch_dir dir_;
};

// Includes nest; the line after each Include is read next.
TEST_F(ConfigFiles, IncludesThreeDeep) {
  // The innermost file is written first because its path becomes part of the text of the file that
  // includes it.
  std::string c = put("c.cfg", "Address 1:1/3\r\n");  // CR LF accepted
  std::string b = put("b.cfg", "Address 1:1/2\nINCLUDE " + c + "\nAddress 1:1/4\n");
  // The last line has no line end and must still be read, which gives the fifth address below.
  std::string a = put("a.cfg", "Address 1:1/1\ninclude " + b + " ; comment\nAddress 1:1/5");
  std::string out;
  EXPECT_FALSE(read(a, &out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(addrs(config.addrs), "1:1/1.0 1:1/2.0 1:1/3.0 1:1/4.0 1:1/5.0");
}

TEST_F(ConfigFiles, IncludeLoopStopsWithAMessage) {
  std::string self = (dir_ / "loop.cfg").string();
  put("loop.cfg", "Address 1:1/1\nInclude " + self + "\n");
  std::string out;
  EXPECT_FALSE(read(self, &out));
  EXPECT_NE(out.find("Includes nested too deeply in " + self), std::string::npos) << out;
  // Each level adds one address before it includes itself again, so the number of addresses is the
  // number of levels read, the outermost file included. Going too deep gives a message and is not
  // fatal.
  EXPECT_EQ(config.addrs.size(), kIncludeDepthMax);
}

TEST_F(ConfigFiles, MissingDirectoryAndGarbageFiles) {
  std::string out;
  cfg_fatal f = read((dir_ / "none.cfg").string(), &out);
  EXPECT_EQ(f.kind, cfg_fatal::kOpen);
  EXPECT_EQ(f.kind_word, "config");

  f = read(dir_.string(), &out);  // a directory
  EXPECT_EQ(f.kind, cfg_fatal::kOpen);
  EXPECT_EQ(f.text, dir_.string());

  // Control characters and high bytes: each line is refused, its word shown safely.
  std::string noisy = put("noisy.cfg", "\x01\x02\xff zz\x1b[2J\nAddress\t1:2/3\n");
  f = read(noisy, &out);
  EXPECT_FALSE(f);
  // The refused word is three bytes long. The two control characters are shown as '?', while 0xFF
  // stays, as a lone high byte may be a letter in a DOS code page. The escape sequence is in the
  // second word, which is not shown. The next line is still read, with a tab between its words.
  EXPECT_EQ(out, "Invalid command in " + noisy + ": `??\xff'\n");
  EXPECT_EQ(addrs(config.addrs), "1:2/3.0");
  EXPECT_EQ(validate_config().text, "At least one area must be defined!");

  // A NUL byte: not a text file; reading stops there.
  const char bytes[] = "Address 1:2/3\nAddress 1:2/4\0\x13\nAddress 1:2/5\n";
  // The length is given because a string built from the bare pointer would end at the NUL. The 1
  // taken off is the terminator of the literal itself.
  std::string binary = put("bin.cfg", std::string(bytes, sizeof bytes - 1));
  f = read(binary, &out);
  EXPECT_EQ(f.kind, cfg_fatal::kExit);
  EXPECT_EQ(f.text, "Error!  `" + binary + "' is not a text file (NUL byte in line 2)\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(addrs(config.addrs), "1:2/3.0");
}

TEST_F(ConfigFiles, OverLongLinesAndWordsAreRefusedWhole) {
  // The line begins with a valid address, so cutting it to the limit instead of dropping it would
  // leave 1:2/3 in the list. The word on the next line is one character over its limit, counting
  // the slash.
  std::string long_line = "Address 1:2/3 " + std::string(kCfgLineMax, '4') + "\n";
  std::string long_word = "Outbound /" + std::string(kCfgWordMax, 'x') + "\n";
  std::string path = put("long.cfg", long_line + long_word + "Address 1:9/9\n");
  std::string out;
  EXPECT_FALSE(read(path, &out));
  EXPECT_NE(out.find("Line longer than 4095 characters in " + path + " ignored"),
            std::string::npos);
  EXPECT_NE(out.find("Word longer than 255 characters in " + path + ", line ignored"),
            std::string::npos);
  EXPECT_EQ(addrs(config.addrs), "1:9/9.0");
  EXPECT_TRUE(config.outbounds.empty());
}

TEST_F(ConfigFiles, RoutingFileMustExist) {
  std::string route = put("route.cfg", "; routes\n");
  std::string out;
  EXPECT_FALSE(read(put("r.cfg", "Routing " + route + "\n"), &out));
  EXPECT_EQ(config.route_file, route);
}

// The seven checks, in their order: each configuration lacks one more item.
TEST(ConfigValidation, FirstMissingItemIsReported) {
  const std::string full =
      "Address 1:2/3\nCompress a.cfg\nNetFile in\nNetArea NET net\nBadArea BAD bad\nOutbound out\n";
  struct Case {
    // Must match a piece of `full` exactly; otherwise find returns npos and erase throws. The
    // first row drops both area lines because a remaining BadArea would satisfy the check for at
    // least one area, as it does in the NetArea row.
    std::string drop;
    const char* message;
  } cases[] = {
      {"NetArea NET net\nBadArea BAD bad\n", "At least one area must be defined!"},
      {"Compress a.cfg\n", "At least one archiver must be defined!"},
      {"NetFile in\n", "At least one netfile path must be defined!"},
      {"NetArea NET net\n", "No netmail area defined!"},
      {"BadArea BAD bad\n", "No bad messages area defined!"},
      {"Outbound out\n", "At least one outbound directory must be defined!"},
  };
  for (const Case& c : cases) {
    std::string text = full;
    text.erase(text.find(c.drop), c.drop.size());
    SCOPED_TRACE(text);
    Read r = read_text(text);
    EXPECT_FALSE(r.fatal);
    EXPECT_EQ(validate_config().text, c.message);
  }
  read_text(full);
  // The complete text passes, so each message above is due to the dropped lines alone.
  EXPECT_FALSE(validate_config());
  // Without any Address no area can exist, so the address check is reached
  // only by removing the addresses afterwards.
  config.addrs.clear();
  EXPECT_EQ(validate_config().text, "At least one address must be defined!");
}

}  // namespace
