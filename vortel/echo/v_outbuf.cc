#include "vortel/echo/v_outbuf.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "msgbase/format/msg_header.h"
#include "platform/platform.h"
#include "vortel/base/v_stat.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_fatal.h"
#include "vortel/core/v_log.h"
#include "vortel/outbound/v_hole.h"
#include "vortel/outbound/v_outfiles.h"
#include "vortel/pkt/v_pkt.h"
#include "vortel/outbound/v_outnames.h"
#include "vortel/pkt/v_pkt.h"

namespace {

// What one queued message costs in the buffer besides its bytes: the entry
// that describes it.
constexpr size_t kEntryCost = 72;
constexpr size_t kSmallestBuffer = 16384;
constexpr size_t kShrinkStep = 4096;

struct entry {
  fido_addr dest;
  const AREA* area;
  char flavour;
  bool staged;  // forwarded inside the toss's unit: goes to a staged packet
  bool written;
  size_t offset;  // of its bytes in `bytes`
  size_t length;
};

struct outbuf_state {
  size_t capacity = 0;
  std::unique_ptr<uint8_t[]> bytes;
  size_t used = 0;
  std::vector<entry> entries;
};

outbuf_state g_buf;

// The message pack_msg packed last, and where its bytes sit in the buffer
// once queued (kNotQueued before, and again once the buffer is emptied):
// its other destinations share those bytes.
constexpr size_t kNotQueued = SIZE_MAX;
std::vector<uint8_t> g_packed;  // reused: its capacity stays
size_t g_packed_at = kNotQueued;
unsigned long g_sent_total = 0;
std::function<void(bool)> g_flushed_hook;
bool g_all_written = true;  // every packet of the current flush was written

// The packets this run finished, with their length. A packet is walked for a
// torn tail when it is opened for appending (find_pkt_end); one found as this
// run left it is known whole, so that a packet growing over many flushes is
// not read again at each.
struct left_whole {
  plat::FileId id;
  uint64_t size = 0;
  uint64_t written_back = 0;  // bytes from the start already on their way to disk
};
std::map<std::string, left_whole> g_left_whole;

// The staged packets of the run: one per hold-area packet, growing unit by
// unit, published when the toss ends (outbuf_stage_finish).
struct unit_file {
  std::string path;
  uint64_t start = 0;  // its length when the unit first wrote to it
};
struct stage_state {
  bool open = false;    // a unit is in hand
  bool failed = false;  // a staged packet of the unit could not be written
  void (*note)(const std::string&) = nullptr;
  std::vector<unit_file> unit;  // written by the unit in hand
};
stage_state g_stage;

// The staged packet for the hold-area packet `path`. The unit learns where
// it stood before the unit first writes to it: "<length> <path>".
std::string staged_path(const std::string& path) {
  std::string staged = path + kHoldStagedSuffix;
  auto same = [&](const unit_file& f) { return f.path == staged; };
  if (std::none_of(g_stage.unit.begin(), g_stage.unit.end(), same)) {
    plat::FileInfo info;
    const uint64_t start = plat::stat_path(staged, &info).ok() ? info.size : 0;
    if (g_stage.note != nullptr) g_stage.note(std::to_string(start) + " " + staged);
    g_stage.unit.push_back({staged, start});
  }
  return staged;
}

// A staged packet back to the length `start` it had before a unit that did
// not stand (gone when the unit made it).
void cut_back(const std::string& staged, uint64_t start) {
  g_left_whole.erase(staged);
  if (start < kPktHeaderSize + 2) {
    (void)plat::remove_file(staged);
    return;
  }
  plat::File f;
  uint64_t size = 0;
  if (!f.open(staged, plat::OpenMode::kReadWrite).ok() || !f.size(&size).ok() || size <= start)
    return;
  static constexpr uint8_t kTerminator[2] = {0, 0};
  if (!f.truncate(start).ok() || !f.write_at(start - 2, kTerminator).ok() || !f.close().ok())
    log_printf("!Can't cut back %s", staged.c_str());
}

// Pending staged messages leave the buffer unwritten.
void drop_staged_entries() {
  for (entry& e : g_buf.entries)
    if (e.staged) e.written = true;
}

uint16_t flavour_bits(char letter) {
  switch (letter) {
    case 'C': return 0x0002;
    case 'H': return 0x0200;
    case 'D': return 0x0202;
    default: return 0;
  }
}

[[noreturn]] void disk_full() {
  log_printf("!Disk full error while writing outbound packets");
  fatal_abort(1);
}

// The bytes added to the packet in hand, by reference: they stay where they
// are (the outbound buffer) until they are written, gathered into writes of
// about the packet file buffer's size (the first Buffers value).
// One packet is added to at a time, so they share the list.
constexpr size_t kPartsPerWrite = 1024;
std::vector<std::span<const uint8_t>>& appender_parts() {
  static std::vector<std::span<const uint8_t>> parts;
  return parts;
}

// One packet of the hold area being added to (one at a time: they share
// appender_parts()). It is whole at every moment:
// the bytes go in behind its terminator, and the terminator's two bytes are
// replaced by the first two new bytes last. A torn tail that a killed run
// left behind the terminator is cut off before anything is added.
class packet_appender {
 public:
  // Opens the waiting packet `path`, or creates it with a header from `orig`
  // to `dest`, entering `hold_path` (the packet itself, or the one it is
  // staged for) in the hold-area table. False when it cannot be created
  // (reported).
  bool open(const std::string& path, const fido_addr& orig, const fido_addr& dest, char flavour,
            const std::string& hold_path) {
    path_ = path;
    writeback_from_ = 0;
    // The lock is taken on what was opened, and only a file the path still
    // names is written: the cycle's listing removes a packet left without
    // its header, once it holds that packet's lock itself.
    int err = 0;
    for (int tries = 0; tries < 4; ++tries) {
      bool made = false;
      if (!file_.open(path, plat::OpenMode::kReadWrite).ok()) {
        if (!hold_register(hold_path, dest, orig, flavour_bits(flavour))) {
          // The table logged it; the packet is still written and found next run.
        }
        plat::Status s = file_.open(path, plat::OpenMode::kCreateExclusive);
        if (!s.ok() && s.err == ENOENT) {
          (void)plat::make_dirs(hold_dir());
          s = file_.open(path, plat::OpenMode::kCreateExclusive);
        }
        err = s.err;
        if (!s.ok() && s.err == EEXIST) continue;  // another run made it meanwhile
        if (!s.ok()) {
          log_printf("!Can't create packet %s (%d), freemem=%ld", path.c_str(), s.err,
                     static_cast<long>(plat::free_memory()));
          if (s.err == ENOMEM) log_printf("!(Not enough memory for packet buffer.)");
          console_printf("\nFatal error opening packet `%s'\n", path.c_str());
          if (hold_path == path) hold_forget(path);
          return false;
        }
        made = true;
      }
      (void)file_.lock(plat::LockKind::kExclusive, plat::LockWait::kWait);
      if (!plat::still_named(file_, path)) {
        file_.close();
        continue;
      }
      uint64_t size = 0;
      if (!file_.size(&size).ok()) break;
      if (size < kPktHeaderSize + 2) {
        // New, or its making was cut short (a kill, a full disk) before its
        // header was whole: it holds no message, so it is made (again).
        if (!made) {
          log_printf("!Packet %s was left unfinished; made anew", path.c_str());
          (void)hold_register(hold_path, dest, orig, flavour_bits(flavour));
        }
        start(orig, dest);
        return true;
      }
      const bool left = as_left(size);
      if (left || mend_pkt_tail(file_, path, &size)) {
        base_ = size - 2;
        // What this run already started writing to disk is not asked for
        // again (each round would walk the whole packet); what an earlier
        // run left is on disk.
        writeback_from_ = left ? g_left_whole[path_].written_back : base_;
        return true;
      }
      break;
    }
    if (!file_.is_open()) {
      // Neither opened nor made in as many tries (it keeps coming and going).
      log_printf("!Can't create packet %s (%d)", path.c_str(), err);
      return false;
    }
    // Not a packet whose end can be told: leave it for the operator.
    file_.close();
    log_printf("!Packet %s has no terminator; left alone", path.c_str());
    return false;
  }

  // Adds `data`, which must stay in place until the round ends (or the
  // packet is finished): it is written from where it is.
  void add(std::span<const uint8_t> data) {
    size_t i = 0;
    while (held_ < 2 && i < data.size()) first_[held_++] = data[i++];
    data = data.subspan(i);
    if (data.empty()) return;
    parts_.push_back(data);
    fill_ += data.size();
    // A write carries at most about the packet file buffer's size.
    if (parts_.size() == kPartsPerWrite || fill_ >= cfg().pkt_buf) drain();
  }

  // Ends what was added with the terminator; the packet is whole again and
  // stays open (and locked) for the next round.
  void end_round() {
    static constexpr uint8_t kTerminator[2] = {0, 0};
    add(kTerminator);
    drain();
    if (!file_.write_at(base_, std::span<const uint8_t>(first_, held_)).ok()) disk_full();
    const uint64_t size = base_ + held_ + written_;
    if (!id_known_) id_known_ = file_.id(&id_).ok();
    if (id_known_) g_left_whole[path_] = {id_, size, std::min(writeback_from_, size)};
    base_ = size - 2;
    held_ = 0;
    written_ = 0;
  }

  void close() {
    if (file_.is_open() && !file_.close().ok()) disk_full();
  }

  void finish() {
    end_round();
    close();
  }

  // Whether its path still names the open packet (nobody moved it away).
  bool still_named() const {
    plat::FileId now;
    return id_known_ && plat::file_id(path_, &now).ok() && now == id_;
  }

 private:
  // A header and the terminator: a whole packet without messages.
  void start(const fido_addr& orig, const fido_addr& dest) {
    pkt_header h;
    write_pkt_header(h, orig, dest.zone, dest.net, dest.node, dest.point);
    std::array<uint8_t, kPktHeaderSize + 2> head{};
    encode(h, std::span<uint8_t, kPktHeaderSize>(head.data(), kPktHeaderSize));
    if (!file_.write_at(0, head).ok()) disk_full();
    base_ = kPktHeaderSize;
  }

  void drain() {
    if (parts_.empty()) return;
    if (!file_.write_at(base_ + 2 + written_, parts_).ok()) disk_full();
    written_ += fill_;
    // Packets are synced before what they carry counts as sent: their bytes
    // go to disk now, a few megabytes at a time while the run works on, not
    // all at that sync.
    const uint64_t end = base_ + 2 + written_;
    if (!(cfg().flag2 & FLAG2_NOFLUSH) && end - writeback_from_ >= kWritebackStep) {
      file_.start_writeback(writeback_from_, end - writeback_from_);
      writeback_from_ = end;
    }
    fill_ = 0;
    parts_.clear();
  }

  // Whether the open packet is the one this run last finished, at the length
  // it left it: then it need not be walked again.
  bool as_left(uint64_t size) const {
    plat::FileId id;
    auto it = g_left_whole.find(path_);
    return it != g_left_whole.end() && it->second.size == size && file_.id(&id).ok() &&
           it->second.id == id;
  }

  std::string path_;
  plat::File file_;
  plat::FileId id_;
  bool id_known_ = false;
  uint64_t base_ = 0;  // where the old terminator is
  static constexpr uint64_t kWritebackStep = 8u << 20;
  uint64_t writeback_from_ = 0;  // bytes before it are being written to disk
  uint8_t first_[2] = {0, 0};
  size_t held_ = 0;
  std::vector<std::span<const uint8_t>>& parts_ = appender_parts();
  size_t fill_ = 0;  // bytes in parts_
  uint64_t written_ = 0;
};

// The hold-area packets the buffer has written to, kept open (and locked)
// from one flush to the next: a scan flushes into the same few packets
// hundreds of times. Closed when the buffer is freed, before the staged
// packets are moved onto them, and when too many are open.
constexpr size_t kOpenPacketsMax = 64;
std::map<std::string, std::unique_ptr<packet_appender>> g_open_packets;

void close_open_packets() {
  for (auto& [path, pkt] : g_open_packets) pkt->close();
  g_open_packets.clear();
}

// The packet `path` (its staged packet with `staged`), open behind its
// terminator: a kept one, or opened now (into `local` when staged: a staged
// packet may be cut back between flushes, so it is opened each time). Null
// when it cannot be created (reported).
packet_appender* open_packet(const std::string& path, bool staged, const fido_addr& orig,
                             const fido_addr& dest, char flavour, packet_appender& local) {
  if (staged) return local.open(staged_path(path), orig, dest, flavour, path) ? &local : nullptr;
  if (auto it = g_open_packets.find(path); it != g_open_packets.end()) {
    if (it->second->still_named()) return it->second.get();
    it->second->close();
    g_open_packets.erase(it);
  }
  auto kept = std::make_unique<packet_appender>();
  if (!kept->open(path, orig, dest, flavour, path)) return nullptr;
  if (g_open_packets.size() >= kOpenPacketsMax) close_open_packets();
  return g_open_packets.emplace(path, std::move(kept)).first->second.get();
}

void end_packet(packet_appender& pkt, bool staged) {
  if (staged)
    pkt.finish();
  else
    pkt.end_round();
}

bool same_group(const entry& a, const entry& b) {
  return a.dest == b.dest && a.flavour == b.flavour && a.staged == b.staged &&
         addr_match(a.area->addr, b.area->addr, !(cfg().flag & FLAG_CHECKZONES));
}

void show_dest(const fido_addr& d, bool erase) {
  if (cfg().flag2 & FLAG2_QUIET) return;
  char text[40];
  int n = std::snprintf(text, sizeof text, " (%u:%u/%u.%u)", d.zone, d.net, d.node, d.point);
  if (!erase) {
    console_printf("%s", text);
    return;
  }
  // The backspaces belong in the format: arguments are shown with their
  // control characters as '?'.
  for (int i = 0; i < n; ++i) console_printf("\b \b");
}

// Writes the messages of `first`'s group, from `first` on, into one packet.
void write_group(size_t first) {
  entry& e = g_buf.entries[first];
  e.written = true;
  show_dest(e.dest, false);
  const std::string path =
      hold_dir() + hold_packet_name(e.area->addr, e.dest, e.flavour);
  packet_appender staged_pkt;
  packet_appender* pkt = open_packet(path, e.staged, e.area->addr, e.dest, e.flavour, staged_pkt);
  if (pkt != nullptr) {
    pkt->add({g_buf.bytes.get() + e.offset, e.length});
    for (size_t i = first + 1; i < g_buf.entries.size(); ++i) {
      entry& o = g_buf.entries[i];
      if (o.written || !same_group(e, o)) continue;
      o.written = true;
      pkt->add({g_buf.bytes.get() + o.offset, o.length});
    }
    end_packet(*pkt, e.staged);
  } else {
    g_all_written = false;
    if (e.staged) g_stage.failed = true;
    for (size_t i = first + 1; i < g_buf.entries.size(); ++i)
      if (!g_buf.entries[i].written && same_group(e, g_buf.entries[i]))
        g_buf.entries[i].written = true;
  }
  show_dest(e.dest, true);
}

// A message larger than the buffer: into its packet at once.
void write_alone(const fido_addr& dest, std::span<const uint8_t> packed, char flavour,
                 const AREA& area, bool staged) {
  show_dest(dest, false);
  const std::string path = hold_dir() + hold_packet_name(area.addr, dest, flavour);
  packet_appender staged_pkt;
  if (packet_appender* pkt = open_packet(path, staged, area.addr, dest, flavour, staged_pkt)) {
    pkt->add(packed);
    end_packet(*pkt, staged);
  } else {
    g_all_written = false;
    if (staged) g_stage.failed = true;
  }
  show_dest(dest, true);
}

}  // namespace

void alloc_outbuf() {
  if (g_buf.bytes) return;
  size_t size = std::max<size_t>(cfg().outbuf, kSmallestBuffer);
  while (true) {
    g_buf.bytes.reset(new (std::nothrow) uint8_t[size]);
    if (g_buf.bytes) break;
    if (size < kSmallestBuffer + kShrinkStep) fatal_nomem();
    size -= kShrinkStep;
  }
  g_buf.capacity = size;
  g_buf.used = 0;
  g_packed_at = kNotQueued;
  g_buf.entries.clear();
  g_buf.entries.reserve(size / 1024);
}

void free_outbuf() {
  close_open_packets();
  g_buf.bytes.reset();
  g_buf.capacity = 0;
  g_buf.used = 0;
  g_packed_at = kNotQueued;
  g_buf.entries.clear();
  g_buf.entries.shrink_to_fit();
}

bool outbuf_allocated() { return g_buf.bytes != nullptr; }
size_t outbuf_capacity() { return g_buf.capacity; }

namespace {

unsigned long queue_bytes(const fido_addr& dest, std::span<const uint8_t> packed, char flavour,
                          const AREA& area, bool staged, size_t* shared_at) {
  alloc_outbuf();
  staged = staged && g_stage.open;
  auto cost = [](size_t bytes, size_t count) { return bytes + count * kEntryCost; };
  if (cost(packed.size(), 1) + 10 >= g_buf.capacity) {
    flush_outbuf();
    g_all_written = true;
    write_alone(dest, packed, flavour, area, staged);
    if (g_flushed_hook) g_flushed_hook(g_all_written);
    return ++g_sent_total;
  }
  const bool shared = shared_at != nullptr && *shared_at != kNotQueued;
  if (cost(g_buf.used + (shared ? 0 : packed.size()), g_buf.entries.size() + 1) + 10 >= g_buf.capacity)
    flush_outbuf();  // empties the buffer: nothing is shared any more
  size_t at = shared_at != nullptr ? *shared_at : kNotQueued;
  if (at == kNotQueued) {
    at = g_buf.used;
    std::copy(packed.begin(), packed.end(), g_buf.bytes.get() + at);
    g_buf.used += packed.size();
    if (shared_at != nullptr) *shared_at = at;
  }
  g_buf.entries.push_back({dest, &area, flavour, staged, false, at, packed.size()});
  return ++g_sent_total;
}

}  // namespace

unsigned long add_outbuf_msg(const fido_addr& dest, std::span<const uint8_t> packed, char flavour,
                             const AREA& area, bool staged) {
  return queue_bytes(dest, packed, flavour, area, staged, nullptr);
}

char flavour_of_attr(uint32_t attr) {
  const bool crash = attr & 0x0002, hold = attr & 0x0200;
  return crash && hold ? 'D' : crash ? 'C' : hold ? 'H' : 'O';
}

void pack_msg(const msg_header& h, std::string_view prefix, std::string_view text) {
  g_packed.clear();
  append_packed_msg(g_packed, h, prefix, text);
  g_packed_at = kNotQueued;
}

unsigned long queue_packed_msg(const fido_addr& dest, uint32_t attr, const AREA& area,
                               bool count_stat, bool staged) {
  if (count_stat && (cfg().flag & FLAG_STATISTICS))
    (void)stat_count_out(area, dest, static_cast<uint32_t>(g_packed.size() - kPackedMsgHeaderSize));
  return queue_bytes(dest, g_packed, flavour_of_attr(attr), area, staged, &g_packed_at);
}

unsigned long build_packed_msg(const fido_addr& dest, const msg_header& h, std::string_view text,
                               uint32_t attr, const AREA& area, bool count_stat, bool staged) {
  pack_msg(h, {}, text);
  return queue_packed_msg(dest, attr, area, count_stat, staged);
}

void flush_outbuf() {
  g_all_written = true;
  if (g_buf.bytes) {
    for (size_t i = 0; i < g_buf.entries.size(); ++i)
      if (!g_buf.entries[i].written) write_group(i);
    g_buf.used = 0;
    g_buf.entries.clear();
  }
  g_packed_at = kNotQueued;
  if (g_flushed_hook) g_flushed_hook(g_all_written);
}

void set_outbuf_flushed_hook(std::function<void(bool)> hook) { g_flushed_hook = std::move(hook); }

unsigned long outbuf_sent_total() { return g_sent_total; }
void reset_outbuf_sent_total() { g_sent_total = 0; }

// ------------------------------------------------------------ staging

void outbuf_stage_open(void (*note)(const std::string&)) {
  g_stage = stage_state{};
  g_stage.open = true;
  g_stage.note = note;
}

bool outbuf_stage_active() { return g_stage.open; }

bool outbuf_stage_prepare() {
  if (!g_stage.open) return true;
  flush_outbuf();
  return !g_stage.failed;
}

void outbuf_stage_commit() { g_stage.unit.clear(); }

void outbuf_stage_discard() {
  drop_staged_entries();
  for (const unit_file& u : g_stage.unit) cut_back(u.path, u.start);
  g_stage.unit.clear();
}

void outbuf_stage_close() {
  // A unit that ended without its commit or its discard (given up) leaves
  // nothing queued for a staged packet nobody would publish.
  drop_staged_entries();
  g_stage = stage_state{};
}

void discard_staged(const std::string& noted) {
  // "<length> <path>"; a bare path is a packet the unit made.
  const size_t space = noted.find(' ');
  uint64_t start = 0;
  std::string path = noted;
  if (space != std::string::npos && space > 0 &&
      noted.find_first_not_of("0123456789") == space) {
    // A length that does not fit is a damaged line: cutting anywhere could
    // take earlier units' forwards, so the packet is left whole (its last
    // unit's mail may go twice, never lost).
    if (std::from_chars(noted.data(), noted.data() + space, start).ec != std::errc()) return;
    path = noted.substr(space + 1);
  }
  if (!path.ends_with(kHoldStagedSuffix)) return;  // not a name we make
  cut_back(path, start);
}

bool outbuf_stage_finish() {
  close_open_packets();  // a staged packet may be appended to one of them
  const std::string dir = hold_dir();
  std::vector<plat::FileInfo> found;
  if (!plat::list_dir(dir, std::string("*") + kHoldStagedSuffix, &found).ok()) return true;
  bool ok = true;
  const size_t cut = std::char_traits<char>::length(kHoldStagedSuffix);
  for (const plat::FileInfo& f : found) {
    if (f.is_dir || !f.is_regular || f.name.size() <= cut) continue;
    const std::string staged = dir + f.name;
    const std::string target = staged.substr(0, staged.size() - cut);
    g_left_whole.erase(staged);
    g_left_whole.erase(target);
    if (move_packet(staged, target) != 0) {
      log_printf("!Forwarded mail left in %s", staged.c_str());
      ok = false;
    }
  }
  return ok;
}
