/*
 * Prints and checks one area's data file header, then follows its two chains of frames link by
 * link. vtinfo_main picks the mode and vtinfo_check opens both files, decodes the base header into
 * a Dump and hands that Dump to show_base and to two calls of walk, messages first. walk owns the
 * loop and the pause after a problem, while check_frame reads one frame, judges its fields through
 * a FieldPrinter and gives back the header whose link leads onward. The base header and file size
 * must be in the Dump before the first walk, because frames are judged against them.
 */
#include "tools/vtinfo/vtinfo.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <unordered_set>

#include "common/text.h"
#include "msgbase/format/area_records.h"
#include "msgbase/format/msg_header.h"
#include "platform/platform.h"

namespace tools {

namespace {

constexpr const char* kSeparator = "\n=======================================\n";
constexpr int kEsc = 27;

// kAbort stands for Esc at the prompt and also for the first frame problem in errorlevel mode;
// either way vtinfo_check returns 1 without walking what is left.
enum class Verdict { kSound, kProblem, kAbort };

// State of one run, filled in by vtinfo_check and then passed by reference. It is built with a
// positional initializer, so the order of the members matters there.
struct Dump {
  Console& con;
  InfoMode mode;
  std::string area;  // the name as shown in "Problem in %s."
  plat::File data;
  plat::File index;
  mb::vtbase base;
  uint64_t data_size = 0;

  // True in three of the four modes. Quiet mode still gets one line per frame from walk, which
  // tests bugfind() for that line.
  bool quiet() const { return mode != InfoMode::kFull; }
  bool bugfind() const { return mode == InfoMode::kBugfind || mode == InfoMode::kErrorlevel; }
  bool errorlevel() const { return mode == InfoMode::kErrorlevel; }
};

// What differs between the two chains, so that one walk serves both. The initializers in
// vtinfo_check are positional with three bools in a row; a reordered member would still compile
// and swap checks.
struct Chain {
  const char* name;     // "message" or "free"
  uint32_t head, tail;
  bool with_index;      // message chain: index records checked alongside
  bool expect_count;    // message chain: exactly num_msg frames
  bool check_control;   // message chain: clen must fit the message
  uint16_t frame_type;  // the type every frame of this chain carries
};

// One line of the frame dump: the field as text, then " (OK)" or what is
// wrong. Field lines are shown in full mode only; a problem report is shown
// in every mode, as it stands (batch files match these lines).
class FieldPrinter {
 public:
  // The flag is only ever set here, never cleared, so a problem walk noted before check_frame
  // survives the fields that turn out right.
  FieldPrinter(Dump& d, bool* problem) : d_(d), problem_(problem) {}

  void ok(const std::string& field) {
    if (!d_.quiet()) d_.con.print("%s (OK)\n", field.c_str());
  }
  // Shown as is (no " (OK)"), e.g. "clen=  23".
  void plain(const std::string& field) {
    if (!d_.quiet()) d_.con.print("%s\n", field.c_str());
  }
  // `report` starts with its bell and ends with its own line end (or not).
  void bad(const std::string& field, const std::string& report) {
    *problem_ = true;
    // In the quiet modes the field text is dropped and the report stands alone, so a report has to
    // make sense without it.
    if (!d_.quiet()) d_.con.put(field);
    d_.con.put(report);
  }

 private:
  Dump& d_;
  bool* problem_;
};

// The arguments go through C varargs, so they must be plain numbers or C strings matching the
// format. Output longer than 159 characters is cut, not overrun.
template <typename... A>
std::string fmt(const char* f, A... args) {
  char buf[160];
  std::snprintf(buf, sizeof buf, f, args...);
  return buf;
}

// Prints the fields of the frame at `f` and reports what is wrong with it.
// Returns false when its header could not be read (the walk ends there).
bool check_frame(Dump& d, const Chain& c, uint32_t f, uint32_t prev, uint32_t counter,
                 bool* problem, mb::vthdr* h) {
  Console& con = d.con;
  FieldPrinter out(d, problem);
  std::array<uint8_t, mb::vthdr::kEncodedSize> raw{};
  // The offset comes from a link in the file and may point anywhere. When the read fails *h stays
  // unset, and the caller must not use it.
  if (!d.data.read_exact_at(f, raw).ok()) {
    con.print("\aerror reading frame at %#010" PRIx32 "\n", f);
    *problem = true;
    return false;
  }
  mb::decode(raw, h);

  if (c.with_index) {
    // Index records follow chain order, not file order: the record for the third frame (counter 2)
    // starts at twice the record size. A record that is missing or wrong does not stop the checks
    // of the frame itself.
    uint64_t at = uint64_t(counter) * mb::vtidx::kEncodedSize;
    std::array<uint8_t, mb::vtidx::kEncodedSize> rec{};
    if (!d.index.read_exact_at(at, rec).ok()) {
      con.print("\aerror reading index entry at %#010" PRIx64 "\n", at);
      *problem = true;
    } else {
      mb::vtidx x;
      mb::decode(rec, &x);
      std::string field = fmt("idxofs=       %#010" PRIx32, x.ofs);
      if (x.ofs != f)
        out.bad(field, fmt("\a (should be %08" PRIx32 "!)\n", f));
      else
        out.ok(field);
      out.plain(fmt("umsgid=       %#010" PRIx32, x.umsgid));
    }
  }

  std::string field = fmt("id=           %#010" PRIx32, h->id);
  if (h->id != mb::VTHDR_ID)
    out.bad(field, fmt("\a (Should be %#010" PRIx32 "!)\n", mb::VTHDR_ID));
  else
    out.ok(field);

  field = fmt("prev_frame=   %#010" PRIx32, h->prev_frame);
  if (h->prev_frame != prev)
    out.bad(field, fmt("\a (Should be %#010" PRIx32 ".)\n", prev));
  else
    out.ok(field);

  // The first test that matches is the only one reported, so the order counts: a tail frame with a
  // nonzero link is reported before its count is looked at. With num_msg 3, a chain that ends at
  // counter 1 gives 2 and is reported; at counter 2 it gives 3 and passes.
  field = fmt("next_frame=   %#010" PRIx32, h->next_frame);
  if (f >= d.base.end_frame)
    out.bad(field, fmt("\a (Should be less than end_frame [%#010" PRIx32 "]!)\n",
                       d.base.end_frame));
  else if (h->next_frame == f)
    out.bad(field, "\a (Circular frame reference!)\n");
  else if (f == c.tail && h->next_frame != 0)
    out.bad(field, "\a Last should be NULL_FRAME (0x00000000).\n");
  else if (h->next_frame == 0 && f != c.tail)
    out.bad(field, fmt("\a Premature link end. Chain should end at %#010" PRIx32 ".\n", c.tail));
  else if (c.expect_count && h->next_frame == 0 && uint64_t(counter) + 1 != d.base.num_msg)
    out.bad(field, fmt("\a\nErr!  Last msg is #%" PRIu32 ", but got chain end after %" PRIu64
                       " msgs!\n",
                       d.base.num_msg, uint64_t(counter) + 1));
  else
    out.ok(field);

  // Summed in 64 bits, since a damaged frame_length near the 32-bit limit would otherwise wrap to
  // a small end and pass.
  uint64_t frame_end = uint64_t(f) + mb::vthdr::kEncodedSize + h->frame_length;
  field = fmt("frame_length= %" PRIu32, h->frame_length);
  // The next frame bounds this one only when it lies further on in the file. Links may also point
  // backwards, and the last frame's link is 0; neither says anything about the room available
  // here.
  if (frame_end > d.base.end_frame || (h->next_frame > f && frame_end > h->next_frame))
    out.bad(field, "\a Too long!\n");
  else if (frame_end > d.data_size)  // a data file cut short
    out.bad(field, fmt("\a Reaches past the end of the file (file size is %#010" PRIx64 ")!\n",
                       d.data_size));
  else
    out.ok(field);

  field = fmt("msg_length=   %" PRIu32, h->msg_length);
  // Widened for the same reason as frame_end: a huge clen must not wrap below msg_length. The free
  // chain skips this test and goes straight to the frame_length limit.
  if (c.check_control && uint64_t(h->clen) + mb::kMsgHeaderSize > h->msg_length)
    out.bad(field, "\a  (Control info is too long for frame!)\n");
  else if (h->msg_length > h->frame_length)
    out.bad(field, fmt("\a  (Should be <= %" PRIu32 "!)\n", h->frame_length));
  else
    out.ok(field);
  out.plain(fmt("clen=         %" PRIu32, h->clen));

  // A frame whose type contradicts its chain breaks the area as surely as a
  // bad link: the pack tool would copy a free frame as a message, and the
  // repair tool would drop a stored message typed as free.
  const char* want = c.frame_type == mb::FRAME_STORED ? "Stored msg" : "Free";
  if (h->type == mb::FRAME_STORED || h->type == mb::FRAME_FREE) {
    field = fmt("type=         %s", h->type == mb::FRAME_STORED ? "Stored msg" : "Free");
    if (h->type != c.frame_type)
      out.bad(field, fmt("\a  (Should be `%s'!)\n", want));
    else
      out.plain(field);
  } else {
    out.bad("type=         ", "\aUnknown!  (Should be `Stored msg' or `Free'!)\n");
  }
  return true;
}

// Follows one chain from its head until a zero link, an unreadable frame, a repeated frame or an
// abort. A chain problem the user continues past is remembered in chain_problem, so the verdict
// still reports it at the end.
Verdict walk(Dump& d, const Chain& c) {
  Console& con = d.con;
  bool chain_problem = false;
  uint32_t visited = 0;
  if (c.head == 0) {
    if (!d.quiet()) con.print("The %s list is empty.\n", c.name);
  } else {
    std::unordered_set<uint32_t> seen;
    uint32_t f = c.head, prev = 0, counter = 0;
    for (;;) {
      bool problem = false;
      bool last = false;
      if (!d.quiet()) con.put("\n");
      if (!d.bugfind())
        con.print("%s frame at %#010" PRIx32 ": (#%" PRIu64 ")\n", c.name, f, uint64_t(counter) + 1);
      // Counted before any check, so unreadable and repeated frames count too. A chain of two
      // frames that loops back to its first gives 3, and with num_msg 2 the total is reported as
      // well.
      ++visited;
      if (!d.quiet()) con.put("\n");
      if (f == 0) {
        con.put("\aerror! cannot read the NULL frame\n");
        problem = true;
      }
      if (f > d.data_size) {
        con.print("\aframe offset too large (file size is %#010" PRIx64 ")!\n", d.data_size);
        problem = true;
      }
      // A chain that comes back to a frame would be walked for ever.
      if (!seen.insert(f).second) {
        con.print("\aerror: the chain comes back to the frame at %#010" PRIx32 "!\n", f);
        problem = true;
        // The repeated frame is still checked and shown once more; the walk ends after that.
        last = true;
      }
      mb::vthdr h;
      if (!check_frame(d, c, f, prev, counter, &problem, &h)) last = true;
      if (problem) {
        con.print("Problem in %s.\nPress <esc> to abort, or any other key to continue: ",
                  d.area.c_str());
        if (d.errorlevel()) return Verdict::kAbort;
        // The prompt has no line end, so it is flushed before the wait for a key.
        con.flush();
        if (con.key() == kEsc) return Verdict::kAbort;
        con.put("\n");
        chain_problem = true;
      }
      if (!d.quiet()) con.put(kSeparator);
      // last must be tested first: after a failed read h holds nothing, and its next_frame must
      // not be looked at.
      if (last || h.next_frame == 0) break;
      prev = f;
      f = h.next_frame;
      ++counter;
    }
  }
  // Runs for an empty chain as well: head 0 with num_msg 5 gives "Expected 5" and "found 0".
  if (c.expect_count && visited != d.base.num_msg) {
    con.print("\aError!  Expected %" PRIu32 " msgs in chain, but only found %" PRIu32 "\n",
              d.base.num_msg, visited);
    return Verdict::kProblem;
  }
  return chain_problem ? Verdict::kProblem : Verdict::kSound;
}

// Prints the base header. Returns true when a size field is wrong: then the
// file is not a sound data file at all.
bool show_base(Dump& d) {
  Console& con = d.con;
  const mb::vtbase& b = d.base;
  bool bad = false;
  // Only these size fields set bad. A wrong value is reported in every mode, but in the quiet
  // modes without its label.
  auto size_field = [&](const char* label, unsigned value, unsigned want) {
    if (!d.quiet()) con.print("%s%u", label, value);
    if (value != want) {
      con.print("\a (should be %u!)\n", want);
      bad = true;
    } else if (!d.quiet()) {
      con.put("\n");
    }
  };
  if (!d.quiet()) con.put(kSeparator);
  con.print("\nGlobal data for %s:\n\n", d.area.c_str());
  size_field("len=         ", b.len, mb::vtbase::kEncodedSize);
  if (!d.quiet()) {
    con.print("num_msg=     %" PRIu32 "\n", b.num_msg);
    con.print("high_msg=    %" PRIu32, b.high_msg);
  }
  // A mismatch here is reported without setting bad. In full mode the line end comes from the
  // block below, in the quiet modes from here.
  if (b.high_msg != b.num_msg) {
    con.print("\a (should be %" PRIu32 "!)", b.num_msg);
    if (d.quiet()) con.put("\n");
  }
  if (!d.quiet()) {
    con.put("\n");
    std::string base_name(b.base.data(), b.base.size());
    // The stored name may fill its array without a NUL; find then gives npos and min keeps the
    // whole array.
    base_name.resize(std::min(base_name.find('\0'), base_name.size()));
    con.print("uid=         %" PRIu32 "\n", b.uid);
    con.print("base=        %s\n", base_name.c_str());
    con.print("begin_frame= %#010" PRIx32 "\n", b.begin_frame);
    con.print("last_frame=  %#010" PRIx32 "\n", b.last_frame);
    con.print("last_free_fr=%#010" PRIx32 "\n", b.last_free_fr);
    con.print("free_frame=  %#010" PRIx32 "\n", b.free_frame);
    con.print("end_frame=   %#010" PRIx32 "\n", b.end_frame);
  }
  size_field("sz_vthdr=    ", b.sz_vthdr, mb::vthdr::kEncodedSize);
  if (!d.quiet()) {
    con.print("max_msg=     %" PRIu32 "\n", b.max_msg);
    con.print("skip_msg=    %" PRIu32 "\n", b.skip_msg);
    con.print("keep_days=   %u\n", unsigned(b.keep_days));
    con.print("high_water=  %" PRIu32 "\n\n", b.high_water);
    con.put(kSeparator);
  }
  return bad;
}

}  // namespace

// Returns 1 when either file cannot be opened, but -1 when the data file opens and is too short
// for its header. In errorlevel mode a wrong size field ends the run before the chains; the other
// modes walk them anyway and still return 1.
int vtinfo_check(const std::string& name, InfoMode mode, Console& con) {
  Dump d{con, mode, cut_extension(name), {}, {}, {}, 0};
  std::string data_name = area_file(d.area, ".vtd");
  std::string index_name = area_file(d.area, ".vti");
  if (!d.data.open(data_name, plat::OpenMode::kRead).ok()) {
    con.print("error opening data file %s for read.\n", data_name.c_str());
    return 1;
  }
  if (!d.index.open(index_name, plat::OpenMode::kRead).ok()) {
    con.print("error opening index file %s for read.\n", index_name.c_str());
    return 1;
  }
  std::array<uint8_t, mb::vtbase::kEncodedSize> raw{};
  if (!d.data.read_exact_at(0, raw).ok()) {
    con.put("\avtvalidate: unable to read vtbase header\n");
    return -1;
  }
  mb::decode(raw, &d.base);
  d.data.size(&d.data_size);

  bool header_bad = show_base(d);
  if (header_bad && d.errorlevel()) return 1;
  const mb::vtbase& b = d.base;
  // The tail passed along is the one the header claims, and check_frame holds the real end of the
  // chain against it.
  Verdict msgs =
      walk(d, {"message", b.begin_frame, b.last_frame, true, true, true, mb::FRAME_STORED});
  if (msgs == Verdict::kAbort) return 1;
  Verdict frees =
      walk(d, {"free", b.free_frame, b.last_free_fr, false, false, false, mb::FRAME_FREE});
  if (frees == Verdict::kAbort) return 1;
  return header_bad || msgs == Verdict::kProblem || frees == Verdict::kProblem ? 1 : 0;
}

int vtinfo_main(const std::vector<std::string>& args, Console& con) {
  InfoMode mode = InfoMode::kFull;
  // Only the second argument is looked at. An unknown option is ignored and leaves full mode, and
  // with no arguments the mode is full too, so the banner precedes the usage text.
  if (args.size() >= 2) {
    const std::string& opt = args[1];
    if (opt.size() == 2 && (opt[0] == '-' || opt[0] == '/')) {
      if (text_compare(opt.substr(1), "q") == 0) mode = InfoMode::kQuiet;
      if (text_compare(opt.substr(1), "b") == 0) mode = InfoMode::kBugfind;
      if (text_compare(opt.substr(1), "e") == 0) mode = InfoMode::kErrorlevel;
    }
  }
  if (mode == InfoMode::kFull)
    con.put("\nVTINFO  VortelMail Database Diagnostic Utility, Version 1.11.\n\n");
  if (args.empty()) {
    con.put("Command-line format:\n\n");
    con.put("VTINFO <area name> [<options>...]\n\n");
    con.put(
        "VTINFO will display a diagnostic dump of the headers for the specified\n"
        "message area, and it will report any problems which are found.  VTINFO\n"
        "supports the following options:\n\n");
    con.put(
        "      -q   Quiet mode.  Only display one line per message.\n"
        "      -b   Bugfind mode.  Only print messages if an error occurs.\n"
        "      -e   Errorlevel mode.  Only print messages if an error occurs,\n"
        "           and VTINFO returns a non-zero errorlevel instead of pausing\n"
        "           when it discovers a problem.\n");
    return 1;
  }
  return vtinfo_check(args[0], mode, con);
}

}  // namespace tools
