// corpus_bench: writes a corpus of type 2+ mail packets for the toss
// benchmarks and for trying the tosser by hand.
//
// Echomail for many areas, interleaved message by message as a busy uplink
// sends it, each message with MSGID, PID, tear and origin lines, SEEN-BY and
// PATH; a share of exact duplicates of earlier messages (later in the
// stream, often in another packet); and a share of netmail with INTL and
// MSGID. The output depends only on the options (and --seed).
//
//   corpus_bench --out DIR [--msgs 100000] [--areas 50] [--packets 200]
//                [--dupes 5] [--netmail 1] [--size 1250] [--from 2:5020/100]
//                [--to 2:5020/1] [--password PW] [--tag-prefix BENCH.]
//                [--area-list FILE] [--seed 1]
//
// --size is the mean text size in bytes (texts vary from half to one and a
// half times it); --dupes and --netmail are percentages of --msgs. With
// --area-list the area tags are written there, one per line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/fido_addr.h"
#include "common/stamp.h"
#include "msgbase/format/msg_header.h"
#include "platform/platform.h"
#include "vortel/pkt/v_pkt.h"
#include "vortel/pkt/v_pkt_read.h"
#include "vortel/pkt/v_pkt_report.h"

namespace {

// Each default stands when its switch is not given. main keeps one object for the whole run, and
// corpus holds a reference to it, so it has to outlive the corpus.
struct options {
  std::string out;
  long msgs = 100000;
  long areas = 50;
  long packets = 200;
  long dupes = 5;
  long netmail = 1;
  long size = 1250;
  fido_addr from{2, 5020, 100, 0};
  fido_addr to{2, 5020, 1, 0};
  std::string password;
  std::string tag_prefix = "BENCH.";
  std::string area_list;
  unsigned long seed = 1;
};

// Exits with status 2, while main returns 1 when a directory or file can't be written. As it never
// returns, callers need no fallback value after it.
[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "corpus_bench: %s\n"
               "usage: corpus_bench --out DIR [--msgs N] [--areas N] [--packets N] [--dupes PCT]\n"
               "       [--netmail PCT] [--size BYTES] [--from ADDR] [--to ADDR] [--password PW]\n"
               "       [--tag-prefix TEXT] [--area-list FILE] [--seed N]\n",
               why);
  std::exit(2);
}

// Accepts only a complete decimal number within lo..hi. "12k" fails because parsing stops at the
// k, an empty value because nothing was parsed. A number too big for long is clamped by strtol to
// its limit, which lies outside the ranges parse passes.
long number(const char* opt, const char* v, long lo, long hi) {
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (end == v || *end != '\0' || n < lo || n > hi) {
    std::string why = std::string("bad value for ") + opt + ": " + v;
    usage(why.c_str());
  }
  return n;
}

options parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Each option takes a value, so this is checked before the name is looked at: an unknown
    // option standing last is reported as lacking its value.
    if (i + 1 >= argc) usage(("missing value for " + std::string(a)).c_str());
    // From here on argv[i - 1] is the option's name, which number() needs for its message.
    const char* v = argv[++i];
    if (a == "--out") o.out = v;
    else if (a == "--msgs") o.msgs = number(argv[i - 1], v, 1, 100000000);
    else if (a == "--areas") o.areas = number(argv[i - 1], v, 1, 100000);
    else if (a == "--packets") o.packets = number(argv[i - 1], v, 1, 1000000);
    else if (a == "--dupes") o.dupes = number(argv[i - 1], v, 0, 99);
    else if (a == "--netmail") o.netmail = number(argv[i - 1], v, 0, 100);
    else if (a == "--size") o.size = number(argv[i - 1], v, 16, 1 << 24);
    else if (a == "--from") parse_address(v, o.from, false);
    else if (a == "--to") parse_address(v, o.to, false);
    else if (a == "--password") o.password = std::string(v).substr(0, 8);
    else if (a == "--tag-prefix") o.tag_prefix = v;
    else if (a == "--area-list") o.area_list = v;
    else if (a == "--seed") o.seed = static_cast<unsigned long>(number(argv[i - 1], v, 0, 1L << 30));
    else usage(("unknown option " + std::string(a)).c_str());
  }
  if (o.out.empty()) usage("--out is required");
  return o;
}

// xorshift64*: fast and the same on every machine.
struct rng {
  uint64_t s;
  // A xorshift state of zero would stay zero for ever; the added constant gives seed 0 a nonzero
  // start.
  explicit rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  // The shifts alone advance the state. The multiplication mixes the returned value and isn't fed
  // back.
  uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1Dull;
  }
  // Gives 0 to n - 1. For n == 0 it returns 0 without drawing, so the sequence doesn't move on.
  size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
};

// Each word must start with a lowercase ASCII letter, as the pool builder capitalises by
// arithmetic. Adding or reordering words changes the corpus a given seed produces.
const char* const kWords[] = {
    "the", "mail", "node", "point", "echo", "area", "message", "system", "board", "modem",
    "packet", "bundle", "sysop", "user", "reply", "thread", "routing", "network", "zone",
    "net", "hub", "uplink", "downlink", "tosser", "mailer", "session", "password", "file",
    "request", "attach", "netmail", "origin", "kludge", "seen", "path", "duplicate", "archive",
    "compress", "weekend", "tonight", "yesterday", "really", "think", "works", "again", "fine",
    "and", "of", "to", "in", "is", "it", "that", "for", "with", "as", "on", "this", "but",
    "not", "or", "have", "from", "by", "we", "can", "all", "will", "one", "about", "if"};
const char* const kFirst[] = {"Joe", "Ann", "Bob", "Eva", "Tom", "Kim", "Max", "Liz",
                              "Sam", "Ida", "Ole", "Uma", "Rob", "Zoe", "Ian", "Mia"};
const char* const kLast[] = {"Smith", "Brown", "Meyer", "Olsen", "Novak", "Rossi",
                             "Jones", "Dubois", "Kowalski", "Berg", "Lind", "Costa"};

// One message's parameters: enough to write it again byte for byte.
struct msg_params {
  uint32_t serial;
  int32_t area;  // -1: netmail
  uint16_t author, addressee, topic, point;
  // A slice of the corpus's text pool, not the text itself, so the parameters are of use only with
  // the corpus that made them.
  uint32_t text_ofs, text_len;
  int64_t when;
};

// make() draws all the random values and write() draws none. That split lets main write the same
// parameters twice and get identical bytes, which is what a duplicate needs.
class corpus {
 public:
  explicit corpus(const options& o) : o_(o), r_(o.seed) {
    // A pool of text lines to cut message bodies from.
    std::string line;
    // The longest text is just under one and a half times --size, so the extra two sizes keep
    // pool_.size() - len in make() above zero. With the default 1250 the pool holds at least
    // 1,051,076 bytes.
    while (pool_.size() < (1u << 20) + static_cast<size_t>(o.size) * 2) {
      line.clear();
      size_t len = 30 + r_.below(45);
      while (line.size() < len) {
        if (!line.empty()) line += ' ';
        line += kWords[r_.below(std::size(kWords))];
      }
      line[0] = static_cast<char>(line[0] - 'a' + 'A');
      pool_ += line;
      // About one line in eight ends a paragraph with a full stop and a blank line. make()
      // searches for these carriage returns to find where a line starts.
      pool_ += r_.below(8) == 0 ? ".\r\r" : "\r";
    }
    for (long a = 0; a < o.areas; ++a) tags_.push_back(o.tag_prefix + std::to_string(a));
    base_time_ = 1767225600;  // 1 Jan 2026 00:00 UTC
  }

  const std::vector<std::string>& tags() const { return tags_; }

  // `i` is the position in the whole stream, duplicates counted, so serials skip the places that
  // duplicates take but never repeat. The order of the draws below is part of the output: moving
  // one changes every later message.
  msg_params make(long i) {
    msg_params p;
    p.serial = 0x10000000u + static_cast<uint32_t>(i);
    // below(100) gives 0 to 99, so 0 percent never makes netmail and 100 always does. Netmail
    // skips the area draw.
    p.area = r_.below(100) < static_cast<size_t>(o_.netmail) ? -1
                                                             : static_cast<int32_t>(r_.below(tags_.size()));
    p.author = static_cast<uint16_t>(r_.below(std::size(kFirst) * std::size(kLast)));
    p.addressee = static_cast<uint16_t>(r_.below(std::size(kFirst) * std::size(kLast)));
    p.topic = static_cast<uint16_t>(r_.below(4000));
    // Three messages in four come from the node itself (point 0), the others from points 1 to 20.
    p.point = static_cast<uint16_t>(r_.below(4) == 0 ? 1 + r_.below(20) : 0);
    // For a size of 1250 this is 625 plus 0 to 1249, so 625 to 1874 bytes.
    size_t len = static_cast<size_t>(o_.size) / 2 + r_.below(static_cast<size_t>(o_.size));
    // The start only moves back from here, so the slice still ends inside the pool.
    size_t ofs = r_.below(pool_.size() - len);
    while (ofs > 0 && pool_[ofs - 1] != '\r') --ofs;  // start on a line
    p.text_ofs = static_cast<uint32_t>(ofs);
    p.text_len = static_cast<uint32_t>(len);
    // Each message has its own slot of seven seconds, so times rise strictly along the stream;
    // 100,000 messages span about eight days.
    p.when = base_time_ + i * 7 + static_cast<int64_t>(r_.below(7));
    return p;
  }

  // Appends the packed message for `p` to `out`.
  void write(const msg_params& p, std::vector<uint8_t>& out) {
    msg_header h{};
    name(p.author, h.from_name);
    if (p.area < 0) mb::set_field(h.to_name, "Sysop");
    else name(p.addressee, h.to_name);
    // The subject follows from the topic alone, so messages that draw the same topic share it.
    // Topic 21 is divisible by 3 and gives "Re: uplink point #21".
    std::string subject = p.topic % 3 == 0 ? "Re: " : "";
    subject += kWords[p.topic % std::size(kWords)];
    subject += ' ';
    subject += kWords[(p.topic / 7) % std::size(kWords)];
    subject += " #" + std::to_string(p.topic);
    mb::set_field(h.subject, subject);
    plat::TimeParts t = plat::utc_time(p.when);
    char date[32];
    std::snprintf(date, sizeof date, "%02d %s %02d  %02d:%02d:%02d", t.day, month_abbrev(static_cast<unsigned>(t.month)),
                  t.year % 100, t.hour, t.minute, t.second);
    mb::set_field(h.fts_date, date);
    h.orig_addr = {o_.from.zone, o_.from.net, o_.from.node, p.point};
    h.dest_addr = {o_.to.zone, o_.to.net, o_.to.node, o_.to.point};
    h.attr = p.area < 0 ? 0x0001 : 0;

    // The same text goes into the MSGID and the origin line, so both agree with the header's
    // origin address, point included.
    std::string origin = format_address({o_.from.zone, o_.from.net, o_.from.node, p.point});
    // A member, so that its storage is reused from one message to the next.
    text_.clear();
    char buf[160];
    if (p.area >= 0) {
      text_ += "AREA:" + tags_[p.area] + "\r";
    } else {
      // INTL names the destination first, then the sender, and has no room for points; FMPT and
      // TOPT carry those when they aren't zero.
      std::snprintf(buf, sizeof buf, "\x01INTL %u:%u/%u %u:%u/%u\r", o_.to.zone, o_.to.net,
                    o_.to.node, o_.from.zone, o_.from.net, o_.from.node);
      text_ += buf;
      // The literal is split because F is a hex digit and would otherwise be read as part of the
      // \x01 escape.
      if (p.point) text_ += "\x01" "FMPT " + std::to_string(p.point) + "\r";
      if (o_.to.point) text_ += "\x01TOPT " + std::to_string(o_.to.point) + "\r";
    }
    std::snprintf(buf, sizeof buf, "\x01MSGID: %s %08x\r", origin.c_str(), p.serial);
    text_ += buf;
    text_ += "\x01PID: corpus_bench 1\r\x01TZUTC: 0000\r";
    text_.append(pool_, p.text_ofs, p.text_len);
    // The slice has a fixed length and may stop in mid-line; without this the tear line would be
    // glued to the text.
    if (text_.back() != '\r') text_ += '\r';
    if (p.area >= 0) {
      text_ += "--- corpus_bench\r * Origin: A benchmark corpus (" + origin + ")\r";
      // A bare number in SEEN-BY is a node of the net named before it. The default addresses give
      // "5020/100 1 200 300 400".
      std::snprintf(buf, sizeof buf, "SEEN-BY: %u/%u %u 200 300 400\r\x01PATH: %u/%u\r",
                    o_.from.net, o_.from.node, o_.to.node, o_.from.net, o_.from.node);
      text_ += buf;
    }
    append_packed_msg(out, h, text_);
  }

 private:
  template <size_t N>
  static void name(uint16_t who, char (&field)[N]) {
    // The low part of the number picks the first name, the quotient the last: 17 is 17 % 16 = 1
    // and 17 / 16 = 1, "Ann Brown". The 16 by 12 names give 192 people.
    std::string n = std::string(kFirst[who % std::size(kFirst)]) + " " +
                    kLast[(who / std::size(kFirst)) % std::size(kLast)];
    mb::set_field(field, n);
  }

  const options& o_;
  rng r_;
  std::string pool_, text_;
  std::vector<std::string> tags_;
  int64_t base_time_;
};

}  // namespace

int main(int argc, char** argv) {
  options o = parse(argc, argv);
  plat::Status st = plat::make_dirs(o.out);
  if (!st.ok()) {
    std::fprintf(stderr, "corpus_bench: %s\n", st.message().c_str());
    return 1;
  }
  corpus c(o);
  if (!o.area_list.empty()) {
    std::string list;
    for (const std::string& t : c.tags()) list += t + "\n";
    st = plat::write_file_atomic(o.area_list, list);
    if (!st.ok()) {
      std::fprintf(stderr, "corpus_bench: %s\n", st.message().c_str());
      return 1;
    }
  }

  // A generator of its own, so that choosing duplicates takes no draws from the corpus: the k-th
  // original has the same author, topic and text whatever --dupes says, and only its serial and
  // time move.
  rng pick(o.seed ^ 0x5bd1e995u);
  std::vector<msg_params> originals;
  originals.reserve(static_cast<size_t>(o.msgs));
  // Rounded up, so the last packet may be short: 10 messages in 3 packets go 4, 4, 2. Fewer
  // packets than asked can result, as 10 messages in 6 packets make 2 each and fill 5.
  long per_packet = (o.msgs + o.packets - 1) / o.packets;
  long written = 0, dupes = 0, netmail = 0, packets = 0;
  uint64_t bytes = 0;
  std::vector<uint8_t> pkt;
  pkt.reserve(static_cast<size_t>(per_packet) * static_cast<size_t>(o.size + 400) + 64);
  for (long n = 0; written < o.msgs; ++n) {
    pkt.clear();
    pkt_header h;
    // The creation time is counted from a fixed date, one second per packet; the current time
    // would make each run's output differ.
    fill_pkt_header(h, o.from, o.to, plat::utc_time(1767225600 + n), o.password);
    // The header's bytes must exist before encode() is given a view of them; the messages are then
    // appended behind.
    pkt.resize(kPktHeaderSize);
    encode(h, std::span<uint8_t, kPktHeaderSize>(pkt.data(), kPktHeaderSize));
    for (long k = 0; k < per_packet && written < o.msgs; ++k, ++written) {
      // A duplicate is an exact copy of a recent message, sent again (by a
      // second route, or a node resending): recent enough that every area's
      // table still holds it.
      if (!originals.empty() && pick.below(100) < static_cast<size_t>(o.dupes)) {
        size_t window = std::min<size_t>(originals.size(), 5000);
        // Counts back from the newest original. Duplicates aren't added to the list, so they don't
        // use up the window, and one original may be repeated several times.
        const msg_params& p = originals[originals.size() - 1 - pick.below(window)];
        c.write(p, pkt);
        ++dupes;
        if (p.area < 0) ++netmail;
      } else {
        originals.push_back(c.make(written));
        c.write(originals.back(), pkt);
        if (originals.back().area < 0) ++netmail;
      }
    }
    append_pkt_terminator(pkt);
    char name[32];
    // Fixed-width hex, so sorting by name gives the order of writing: 5a000000.pkt, 5a000001.pkt
    // and so on.
    std::snprintf(name, sizeof name, "/%08lx.pkt", 0x5a000000ul + static_cast<unsigned long>(n));
    std::FILE* f = std::fopen((o.out + name).c_str(), "wb");
    // fclose is checked too, since buffered data may reach the disk only then and a full disk
    // shows up there.
    if (f == nullptr || std::fwrite(pkt.data(), 1, pkt.size(), f) != pkt.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "corpus_bench: cannot write %s%s\n", o.out.c_str(), name);
      return 1;
    }
    bytes += pkt.size();
    ++packets;
  }
  std::printf("corpus: %ld packets, %ld messages (%ld duplicates, %ld netmail), %llu bytes\n",
              packets, written, dupes, netmail, static_cast<unsigned long long>(bytes));
  return 0;
}
