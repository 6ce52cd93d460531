// Area declarations (every flag, links over a moving default, the messages)
// and the area list file (origin line, '#' and '$', redeclarations).
#include "vortel/core/v_abbs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vortel/core/v_config.h"

namespace {

// Joins the addresses in list order, so an expected string checks the order as well as the
// contents. An empty list gives an empty string.
std::string addrs(const std::vector<fido_addr>& list) {
  std::string s;
  for (const fido_addr& a : list) {
    if (!s.empty()) s += ' ';
    s += format_address(a);
  }
  return s;
}

// A fresh configuration with the primary address 1:2/3.
void fresh() {
  // config outlives a test, and areas declared earlier stay in it, so each case must reset it
  // before its first declaration.
  set_config_defaults();
  // Both fields are set by hand, as one Address statement would leave them. Link words with
  // missing parts are completed from def_addr.
  config.addrs = {{1, 2, 3, 0}};
  config.def_addr = {1, 2, 3, 0};
}

struct Declared {
  AREA* area;
  std::string out;
};

// Captures what the declaration prints and returns it with the area, which may be null. A fatal
// result counts as a test failure, so a case that expects one must call declare_area itself.
Declared declare(std::string_view path, std::string_view tag, std::string_view rest,
                 uint16_t type = 0, uint16_t kind = 0) {
  ::testing::internal::CaptureStdout();
  cfg_fatal f;
  AREA* a = declare_area(path, tag, rest, type, kind, &f);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(f);
  return {a, out};
}

// The text after the log line's stamp ("! dd Mon hh:mm:ss VRTL "), or the line.
std::string message_of(const std::string& out) {
  // Log lines carry a time, which a test cannot predict. Console reports have no "VRTL " mark and
  // pass through whole. The 5 skips the mark and its blank.
  size_t v = out.find("VRTL ");
  return v == std::string::npos ? out : out.substr(v + 5);
}

TEST(DeclareArea, LinksReadOverAMovingDefault) {
  fresh();
  // The default moves with each word: 4 borrows 1:2 and gives 1:2/4, 5/6 borrows the zone and
  // gives 1:5/6, and .1 borrows all of 1:5/6 and gives 1:5/6.1.
  Declared d = declare("/mail/tag/", "tag", "1:2/3 4 5/6 .1");
  ASSERT_NE(d.area, nullptr);
  EXPECT_EQ(d.out, "");
  EXPECT_EQ(d.area->tag, "TAG");
  EXPECT_EQ(d.area->path, "/mail/tag");
  EXPECT_EQ(d.area->type, AREA_TYPE_MSG);
  EXPECT_EQ(addrs(d.area->links), "1:5/6.1 1:5/6 1:2/4 1:2/3");  // last declared first
  EXPECT_EQ(d.area->nwords, 4);
  EXPECT_EQ(d.area->addr, (fido_addr{1, 2, 3, 0}));
}

TEST(DeclareArea, OwnFormatWithLimitAndOtherAddress) {
  fresh();
  // -p also moves the default for the links after it, so 5 becomes 2:3/5 and not 1:2/5. -$m500
  // sets the format bit and the limit in one word.
  Declared d = declare("Echo/Path", "TAG", "-$m500 -p2:3/4 5", AREA_TYPE_ECHO);
  EXPECT_EQ(d.area->path, "Echo/Path");  // case kept
  EXPECT_EQ(d.area->type, AREA_TYPE_ECHO | AREA_TYPE_OWN);
  EXPECT_EQ(d.area->keep_msgs, 500);
  EXPECT_EQ(d.area->addr, (fido_addr{2, 3, 4, 0}));
  EXPECT_EQ(addrs(d.area->links), "2:3/5");
}

// One flag per row: what it changes, and the message when it is refused.
TEST(DeclareArea, EveryFlag) {
  struct Case {
    const char* rest;
    const char* message;  // the console or log text, "" for none
    std::function<void(const AREA&)> check;
  } cases[] = {
      {"-$", "", [](const AREA& a) { EXPECT_EQ(a.type, AREA_TYPE_OWN); }},
      {"-$S-20", "", [](const AREA& a) {
         // The letter after -$ may be upper case, and its number may be negative.
         EXPECT_EQ(a.skip_msgs, -20);
         EXPECT_EQ(a.type, AREA_TYPE_OWN);
       }},
      {"-$d30", "", [](const AREA& a) { EXPECT_EQ(a.keep_days, 30); }},
      {"-$x", "Unknown area declaration flag: \"-$x\"\n",
       [](const AREA& a) { EXPECT_EQ(a.type, AREA_TYPE_MSG); }},
      {"-$ -F", "", [](const AREA& a) { EXPECT_EQ(a.type, AREA_TYPE_MSG); }},
      {"-t18", "", [](const AREA& a) { EXPECT_EQ(a.type, 0x12); }},
      {"-0", "", [](const AREA& a) { EXPECT_EQ(a.flag, AFLAG_PASSTHRU); }},
      {"#", "", [](const AREA& a) { EXPECT_EQ(a.flag, AFLAG_PASSTHRU); }},
      {"/S", "", [](const AREA& a) { EXPECT_EQ(a.flag, AFLAG_STRIPPVT); }},
      {"-h", "", [](const AREA& a) { EXPECT_EQ(a.flag, AFLAG_SETPVT); }},
      {"-+5 -+2:6/7", "", [](const AREA& a) {
         // 5 is completed from 1:2/3 and the later address stands in front. The separate count
         // must keep pace with the list.
         EXPECT_EQ(addrs(a.seen_add), "2:6/7 1:2/5");
         EXPECT_EQ(a.seen_add_count, 2);
       }},
      {"-u9 -x8", "", [](const AREA& a) {
         EXPECT_EQ(addrs(a.update_from), "1:2/9");
         EXPECT_EQ(addrs(a.exclude), "1:2/8");
       }},
      {"-p5/6.7 8", "", [](const AREA& a) {
         // The area's own address keeps point 7, but link 8 borrows only zone and net and becomes
         // 1:5/8.
         EXPECT_EQ(a.addr, (fido_addr{1, 5, 6, 7}));
         EXPECT_EQ(addrs(a.links), "1:5/8");
       }},
      {"-I1:2/3,John_Smith", "", [](const AREA& a) {
         ASSERT_EQ(a.personal.size(), 1u);
         EXPECT_EQ(a.personal[0].addr, (fido_addr{1, 2, 3, 0}));
         // The name is stored in lower case, with the underscore turned into a blank.
         EXPECT_EQ(a.personal[0].name, "john smith");
       }},
      {"-i4", "Invalid personal flag: -i4\n",
       [](const AREA& a) { EXPECT_TRUE(a.personal.empty()); }},
      {"-q", "Unknown area declaration flag: \"-q\"\n", [](const AREA&) {}},
      {"junk 4", "Junk in area definition:  `junk'\n",
       [](const AREA& a) {
         EXPECT_EQ(addrs(a.links), "1:2/4");
         // nwords counts the refused word too: two words, one link.
         EXPECT_EQ(a.nwords, 2);
       }},
      {"4 1:2/4", "Area TAG: node 1:2/4 specified twice\n",
       [](const AREA& a) { EXPECT_EQ(addrs(a.links), "1:2/4 1:2/4"); }},
      {"4;5\t6", "", [](const AREA& a) { EXPECT_EQ(addrs(a.links), "1:2/6 1:2/5 1:2/4"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    // The rows all declare the same tag. Without a reset, a row would redeclare the area of the
    // row before and inherit its flags and links.
    fresh();
    Declared d = declare("p", "tag", c.rest);
    ASSERT_NE(d.area, nullptr);
    EXPECT_EQ(message_of(d.out), c.message);
    c.check(*d.area);
  }
}

TEST(DeclareArea, ZonesOfTwiceGivenLinksFollowCheckZones) {
  fresh();
  // The two links differ only in zone. Without FLAG_CHECKZONES the zone is left out of the
  // comparison, so 2:5/5 counts as a repeat of 1:5/5; with the flag they are two nodes.
  EXPECT_EQ(declare("p", "T", "1:5/5 2:5/5").out.find("specified twice") != std::string::npos,
            true);
  fresh();
  config.flag |= FLAG_CHECKZONES;
  EXPECT_EQ(declare("p", "T", "1:5/5 2:5/5").out, "");
}

TEST(DeclareArea, RedeclarationAndMissingParts) {
  fresh();
  AREA* first = declare("One", "T", "4").area;
  Declared again = declare("ONE/", "t", "5");  // same path, case-blind: no message
  EXPECT_EQ(again.area, first);
  EXPECT_EQ(again.out, "");
  // The first spelling of the path stays when the new one differs only in case or a trailing
  // slash.
  EXPECT_EQ(first->path, "One");
  Declared moved = declare("Two", "T", "");
  EXPECT_EQ(message_of(moved.out), "Path for area T redeclared as Two\n");
  // A path that really differs replaces the old one in the same AREA, and the links gathered so
  // far stay.
  EXPECT_EQ(first->path, "Two");
  EXPECT_EQ(addrs(first->links), "1:2/5 1:2/4");
  EXPECT_EQ(config.areas.size(), 1u);

  // A missing path is reported and gives null but is not fatal; a fatal result would fail inside
  // declare.
  Declared none = declare("", "X", "");
  EXPECT_EQ(none.area, nullptr);
  EXPECT_EQ(none.out, "Error!  Both a path and a tag must be specified for area /X\n");

  set_config_defaults();  // no Address yet
  cfg_fatal f;
  ::testing::internal::CaptureStdout();
  // Called directly because a fatal result is expected here. The capture only keeps console output
  // out of the test's own.
  EXPECT_EQ(declare_area("p", "T", "", 0, 0, &f), nullptr);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(f.kind, cfg_fatal::kExit);
  EXPECT_EQ(f.text,
            "Error!  An 'Address' statement must be given before defining\n"
            "the first message area!\n");
}

struct ListRead {
  cfg_fatal fatal;
  std::string out;
};

ListRead read_list(const std::string& text) {
  ::testing::internal::CaptureStdout();
  ListRead r;
  r.fatal = read_area_list_text(text, "areas.bbs");
  r.out = ::testing::internal::GetCapturedStdout();
  return r;
}

TEST(AreaList, OriginLinePrefixesAndRest) {
  fresh();
  // The text before '!' in the first line is the origin. '$' and '#' may stand in either order
  // before the path, with or without blanks between them, and flags after the tag work as they do
  // in declare_area.
  ListRead r = read_list(
      "My Board!Sysop\r\n"
      "; a comment line\n"
      "\n"
      "$#Echo/X x_tag 5 -h\n"
      "# $ Echo/Y Y.TAG\n"
      "#$Echo/Z z.tag -i4,Jane_Doe 6\n"
      "Echo/Plain plain ; 7\n"
      "Echo/NoTag\n");
  EXPECT_FALSE(r.fatal);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(config.origin, "My Board");
  const AREA* x = find_area("X_TAG");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->path, "Echo/X");
  EXPECT_EQ(x->type, AREA_TYPE_ECHO | AREA_TYPE_OWN);
  EXPECT_EQ(x->flag, AFLAG_PASSTHRU | AFLAG_SETPVT);
  EXPECT_EQ(addrs(x->links), "1:2/5");
  const AREA* y = find_area("y.tag");
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->path, "Echo/Y");
  EXPECT_EQ(y->type, AREA_TYPE_ECHO | AREA_TYPE_OWN);
  EXPECT_EQ(y->flag, AFLAG_PASSTHRU);
  const AREA* z = find_area("Z.TAG");
  ASSERT_NE(z, nullptr);
  ASSERT_EQ(z->personal.size(), 1u);
  EXPECT_EQ(z->personal[0].name, "jane doe");
  const AREA* plain = find_area("PLAIN");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->type, AREA_TYPE_ECHO | AREA_TYPE_MSG);
  // In the list file ';' starts a comment, so 7 is not a link. In the text given to declare_area
  // it only separates words.
  EXPECT_TRUE(plain->links.empty());
  EXPECT_EQ(config.areas.size(), 4u);  // the line without a tag is skipped
}

TEST(AreaList, OriginIsCutAndOnlyTheFirstLineCounts) {
  fresh();
  read_list(std::string(70, 'o') + "!x\nEcho/A A!B\n");
  // Of the 70 characters before '!', the first 62 are kept.
  EXPECT_EQ(config.origin, std::string(62, 'o'));
  EXPECT_NE(find_area("A!B"), nullptr);
  fresh();
  read_list("Echo/A A\nEcho/B Board!Sysop\n");
  EXPECT_EQ(config.origin, "None");
  EXPECT_NE(find_area("BOARD!SYSOP"), nullptr);  // a second-line "origin" is an area line
}

TEST(AreaList, EchomailRedeclarationOfNetOrDupeAreaEndsTheRun) {
  for (uint16_t kind : {AFLAG_NET, AFLAG_DUPES}) {
    fresh();
    // The list entry is added by hand on the next line, as st_netarea and holding_area do after a
    // declaration.
    AREA* a = declare("net", "NET", "", 0, kind).area;
    (kind == AFLAG_NET ? config.net_areas : config.dupe_areas).push_back(a);
    ListRead r = read_list("net NET\n");
    // The message is already printed; the kExit result is what tells the caller to stop.
    EXPECT_EQ(r.fatal.kind, cfg_fatal::kExit);
    EXPECT_EQ(message_of(r.out), "Attempted to redeclare area NET as EchoMail\n");
  }
}

TEST(AreaList, RedeclaredFormatTheLaterDeclarationWins) {
  struct Case {
    const char* config_flags;  // the EchoArea statement's flags
    const char* list_line;     // the area list's line for the same tag
    uint16_t type;
  } cases[] = {
      {"", "$Echo/T T\n", AREA_TYPE_ECHO | AREA_TYPE_OWN},       // *.MSG, then '$'
      {"-f", "$Echo/T T\n", AREA_TYPE_ECHO | AREA_TYPE_OWN},
      {"-$", "Echo/T T\n", AREA_TYPE_ECHO | AREA_TYPE_OWN},      // no format named: kept
      {"-$", "$Echo/T T -f\n", AREA_TYPE_ECHO | AREA_TYPE_MSG},  // the later flag wins
  };
  for (const Case& c : cases) {
    fresh();
    AREA* a = declare("Echo/T", "T", c.config_flags).area;
    // The echo bit is added here as st_echoarea adds it after a declaration, so the area looks
    // like one from an EchoArea statement.
    a->type |= AREA_TYPE_ECHO;
    read_list(c.list_line);
    EXPECT_EQ(a->type, c.type) << c.config_flags << " then " << c.list_line;
  }
}

TEST(AreaList, BadAreasServeAsDupeAreasOnlyWithAList) {
  fresh();
  AREA* bad = declare("bad", "BAD", "", 0, AFLAG_BAD).area;
  config.bad_areas.push_back(bad);
  EXPECT_TRUE(config.dupe_areas.empty());
  EXPECT_FALSE(read_area_list(""));  // no list: nothing happens
  EXPECT_TRUE(config.dupe_areas.empty());
  read_list("echo ECHO\n");
  // With no duplicate area declared, reading the list makes the bad area count as one.
  EXPECT_TRUE(is_dupe_area(bad));

  fresh();
  bad = declare("bad", "BAD", "", 0, AFLAG_BAD).area;
  config.bad_areas.push_back(bad);
  AREA* dupes = declare("dupes", "DUPES", "", 0, AFLAG_DUPES).area;
  config.dupe_areas.push_back(dupes);
  read_list("echo ECHO\n");
  // Once a duplicate area of its own is declared, the bad area no longer fills in for it.
  EXPECT_FALSE(is_dupe_area(bad));
}

TEST(AreaList, MissingFileIsFatalOpen) {
  fresh();
  cfg_fatal f = read_area_list("/nonexistent/areas.bbs");
  EXPECT_EQ(f.kind, cfg_fatal::kOpen);
  EXPECT_EQ(f.kind_word, "AREAS");
  // text holds just the path here, whereas the kExit result for a missing address holds a finished
  // message.
  EXPECT_EQ(f.text, "/nonexistent/areas.bbs");
}

}  // namespace
