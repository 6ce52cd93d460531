// Flow files, packet moves, header stomping and bundles (see v_outfiles.h).
#include "vortel/outbound/v_outfiles.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "common/files.h"
#include "common/text.h"
#include "vortel/core/v_archiver.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"
#include "vortel/core/v_misc.h"
#include "vortel/outbound/v_outnames.h"
#include "vortel/pkt/v_pkt.h"

namespace {

constexpr size_t kCopyChunk = 4096;
constexpr std::array<uint8_t, 2> kTerminator{0, 0};

std::string_view without_prefix(std::string_view line) {
  if (!line.empty() && (line[0] == '#' || line[0] == '^')) line.remove_prefix(1);
  return line;
}

// The file a flow-file line names: its first word after one '#' or '^'.
std::string_view listed_file(std::string_view line) {
  line = without_prefix(line);
  size_t end = line.find_first_of(" ,;\t\n\r!");
  return end == std::string_view::npos ? line : line.substr(0, end);
}

// The lines of `text` without their line ends (a CR before the LF dropped).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

plat::Status read_whole(const plat::File& f, std::string* out) {
  uint64_t size = 0;
  plat::Status s = f.size(&size);
  if (!s.ok()) return s;
  out->assign(size, '\0');
  size_t got = 0;
  s = f.read_at(0, {reinterpret_cast<uint8_t*>(out->data()), out->size()}, &got);
  out->resize(got);
  return s;
}

// A packet moved to another file system: copied into a new file (never over
// one that appeared meanwhile), the source deleted only when the copy is
// whole, the copy removed when it is not.
int copy_to_new(const std::string& source, const std::string& target) {
  plat::File src, dst;
  if (!src.open(source, plat::OpenMode::kRead).ok()) return -1;
  if (!dst.open(target, plat::OpenMode::kCreateExclusive).ok()) {
    log_printf("!Err renaming `%s' to `%s'", source.c_str(), target.c_str());
    return -1;
  }
  std::array<uint8_t, kCopyChunk> buf;
  plat::Status s;
  for (uint64_t at = 0;;) {
    size_t got = 0;
    s = src.read_at(at, buf, &got);
    if (!s.ok() || got == 0) break;
    s = dst.write_at(at, std::span<const uint8_t>(buf.data(), got));
    if (!s.ok()) break;
    at += got;
  }
  if (s.ok()) s = dst.sync();
  if (s.ok()) s = dst.close();
  if (!s.ok()) {
    log_printf("!Error copying %s to %s", source.c_str(), target.c_str());
    dst.close();
    (void)plat::remove_file(target);
    return -1;
  }
  (void)plat::remove_file(source);
  return 0;
}

}  // namespace

// ------------------------------------------------------------ flow files

int flow_add_line(const std::string& flow, std::string_view line) {
  plat::File f;
  std::string real;
  if (!plat::open_case_blind(flow, plat::OpenMode::kCreate, &f, &real).ok()) {
    log_printf("!Can't write to %s", flow.c_str());
    return -1;
  }
  // Another vortel adding to the same file waits here (the mailer is kept
  // away by the busy flag the caller holds).
  (void)f.lock(plat::LockKind::kExclusive, plat::LockWait::kWait);
  std::string text;
  if (!read_whole(f, &text).ok()) {
    log_printf("!Can't write to %s", real.c_str());
    return -1;
  }
  std::string add;
  if (!text.empty() && text.back() != '\n') add += '\n';
  std::string_view wanted = without_prefix(line);
  for (std::string_view l : lines_of(text)) {
    if (l.empty() || l.find(';') != std::string_view::npos) continue;
    if (text_compare(listed_file(l), wanted) == 0 && listed_file(l).size() == wanted.size()) {
      line = {};
      break;
    }
  }
  if (!line.empty()) {
    add += line;
    add += '\n';
  }
  if (add.empty()) return 0;
  if (!f.append({reinterpret_cast<const uint8_t*>(add.data()), add.size()}).ok()) {
    log_printf("!Can't write to %s", real.c_str());
    return -1;
  }
  return 0;
}

int flow_merge(const std::string& source, const std::string& target) {
  // Merging a file into itself would delete it.
  if (source.size() == target.size() && text_compare(source, target) == 0) return 0;
  std::string text;
  plat::File src;
  std::string real_source;
  if (!plat::open_case_blind(source, plat::OpenMode::kRead, &src, &real_source).ok() ||
      !read_whole(src, &text).ok()) {
    log_printf("!Can't open %s", source.c_str());
    return -1;
  }
  src.close();
  for (std::string_view l : lines_of(text)) {
    l = l.substr(0, l.find(';'));
    // A blank before the cut comment would become part of the mailer's path.
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
    if (l.empty()) continue;
    if (flow_add_line(target, l) != 0) return -1;  // the source stays whole
  }
  if (!plat::remove_file(real_source).ok()) {
    log_printf("!Err merging `%s' into `%s'", real_source.c_str(), target.c_str());
    return -1;
  }
  return 0;
}

namespace {

bool names_file(std::string_view line, std::string_view file) {
  if (line.empty() || line.find(';') != std::string_view::npos) return false;
  std::string_view listed = listed_file(line), wanted = without_prefix(file);
  return listed.size() == wanted.size() && text_compare(listed, wanted) == 0;
}

}  // namespace

std::vector<std::string> flow_files_listing(const std::string& base, std::string_view file) {
  std::vector<std::string> out;
  std::vector<plat::FileInfo> found;
  const std::string dir = dir_part(base);
  if (!plat::list_dir(dir, base_name(base) + "?lo", &found).ok()) return out;
  for (const plat::FileInfo& f : found) {
    std::string text;
    if (f.is_dir || !plat::read_file(dir + f.name, &text).ok()) continue;
    for (std::string_view l : lines_of(text)) {
      if (names_file(l, file)) {
        out.push_back(dir + f.name);
        break;
      }
    }
  }
  return out;
}

int flow_drop_line(const std::string& flow, std::string_view file) {
  plat::File f;
  std::string text;
  if (!f.open(flow, plat::OpenMode::kReadWrite).ok()) return -1;
  (void)f.lock(plat::LockKind::kExclusive, plat::LockWait::kWait);
  if (!read_whole(f, &text).ok()) return -1;
  std::string kept;
  for (std::string_view l : lines_of(text)) {
    if (names_file(l, file)) continue;
    kept.append(l);
    kept += '\n';
  }
  if (kept.size() == text.size()) return 0;
  // Left empty it would ask the mailer to call the node for nothing.
  if (kept.empty()) return plat::remove_file(flow).ok() ? 0 : -1;
  // Named like no flow file or packet, so that no mailer or enumeration takes
  // it for one.
  const std::string tmp = cut_extension(flow) + ".vtmp";
  plat::File out;
  plat::Status s = out.open(tmp, plat::OpenMode::kTruncate);
  if (s.ok()) s = out.write(kept);
  if (s.ok()) s = out.sync();
  if (s.ok()) s = out.close();
  if (s.ok()) s = plat::rename_file(tmp, flow);
  if (!s.ok()) {
    log_printf("!Can't write to %s", flow.c_str());
    (void)plat::remove_file(tmp);
    return -1;
  }
  return 0;
}

// ------------------------------------------------------------ packets

int move_packet(const std::string& source, const std::string& target) {
  if (text_compare(source, target) == 0 && source.size() == target.size()) return 0;
  std::string real_target = plat::find_case_blind(target).value_or(target);
  if (!plat::exists(real_target)) {
    plat::Status s = plat::rename_no_replace(source, real_target);
    if (s.ok()) return 0;
    if (s.err == EXDEV) return copy_to_new(source, real_target);
    if (s.err != EEXIST) {
      log_printf("!Err renaming `%s' to `%s'", source.c_str(), real_target.c_str());
      return -1;
    }
    // The mailer or another vortel made the target meanwhile: merge into it.
  }

  plat::File src, dst;
  if (!src.open(source, plat::OpenMode::kRead).ok()) return -1;
  if (!dst.open(real_target, plat::OpenMode::kReadWrite).ok()) return -1;
  (void)dst.lock(plat::LockKind::kExclusive, plat::LockWait::kWait);
  uint64_t src_size = 0, dst_size = 0;
  if (!src.size(&src_size).ok() || !dst.size(&dst_size).ok()) return -1;
  // Only the source's whole messages go over: a torn tail behind them (a
  // writer killed midway) would hide whatever is appended after it. A torn
  // tail of the target, left by a merge killed midway whose source is still
  // here, is cut off before the merge is redone.
  const pkt_end src_end = find_pkt_end(src, src_size);
  if (src_end.kind == pkt_end::kForeign || !mend_pkt_tail(dst, real_target, &dst_size)) {
    log_printf("!Err merging `%s' into `%s'", source.c_str(), real_target.c_str());
    return -1;
  }

  // The messages and a terminator go in behind the target's terminator
  // first and that terminator is overwritten last, with the first two bytes
  // of the messages: until then the target reads as it did, whatever stops
  // us midway. Each step is on disk before the next, and the source is
  // deleted only when the target holds its messages for good.
  const uint64_t from = kPktHeaderSize, to = src_end.at;
  std::array<uint8_t, 2> first{};
  plat::Status s;
  if (to > from) {
    s = src.read_exact_at(from, first);
    uint64_t in = from + 2, out = dst_size;
    std::array<uint8_t, kCopyChunk> buf;
    while (s.ok() && in < to) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), to - in));
      s = src.read_exact_at(in, std::span<uint8_t>(buf.data(), want));
      if (s.ok()) s = dst.write_at(out, std::span<const uint8_t>(buf.data(), want));
      in += want;
      out += want;
    }
    if (s.ok()) s = dst.write_at(out, kTerminator);
    if (s.ok()) s = dst.sync();
    if (s.ok()) s = dst.write_at(dst_size - 2, first);
    if (s.ok()) s = dst.sync();
  }
  if (s.ok()) s = dst.close();
  if (!s.ok()) {
    log_printf("!Error copying %s to %s", source.c_str(), real_target.c_str());
    if (dst.is_open()) {
      (void)dst.write_at(dst_size - 2, kTerminator);
      (void)dst.truncate(dst_size);
    }
    return -1;
  }
  // A kill here leaves the source beside a target that holds its messages:
  // the next run merges them again (the receivers' duplicate checks drop
  // the second copies).
  (void)plat::remove_file(source);
  return 0;
}

int stomp_pkt_header(const std::string& path, const fido_addr& dest) {
  if (cfg().flag2 & FLAG2_NOSTOMP) return 0;
  plat::File f;
  std::array<uint8_t, kPktHeaderSize> bytes{};
  pkt_header old;
  if (!f.open(path, plat::OpenMode::kReadWrite).ok() || !f.read_exact_at(0, bytes).ok() ||
      !(decode(bytes, &old) == mb::Status::kOk))
    return -1;

  const fido_addr primary = cfg().addrs.empty() ? cfg().def_addr : cfg().addrs[0];
  pkt_header fresh;
  write_pkt_header(fresh, primary, dest.zone, dest.net, dest.node, dest.point);
  fresh.orig_node = old.orig_node;
  fresh.orig_net = old.orig_net;
  fresh.orig_zone_old = old.orig_zone;
  fresh.orig_zone = old.orig_zone;
  fresh.orig_point = old.orig_point;

  bool fresh_has_password = fresh.password[0] != 0;
  bool old_has_password = old.password[0] != 0;
  if (!fresh_has_password && !(old.dest_zone == dest.zone && !old_has_password)) return 0;
  encode(fresh, bytes);
  if (!f.write_at(0, bytes).ok() || !f.close().ok()) {
    log_printf("!Error stomping packet header %s", path.c_str());
    return -1;
  }
  return 0;
}

// ------------------------------------------------------------ bundles

bundle_choice choose_bundle(std::string_view base, std::string_view ext,
                            const std::vector<plat::FileInfo>& existing,
                            const std::function<bool(int64_t)>& is_today, uint16_t max_archive) {
  const std::string dir = dir_part(base);
  const std::string stem = base_name(base) + "." + std::string(ext);
  // The entry for each sequence position, exact name first, else any case.
  std::array<const plat::FileInfo*, kBundleSequence.size()> at{};
  for (size_t i = 0; i < kBundleSequence.size(); ++i) {
    std::string want = stem + kBundleSequence[i];
    for (const plat::FileInfo& e : existing) {
      if (e.is_dir || text_compare(e.name, want) != 0 || e.name.size() != want.size()) continue;
      if (at[i] == nullptr || e.name == want) at[i] = &e;
    }
  }
  auto name_at = [&](size_t i) {
    return at[i] != nullptr ? dir + at[i]->name : dir + stem + kBundleSequence[i];
  };

  int highest = -1;
  for (size_t i = 0; i < at.size(); ++i) {
    if (at[i] == nullptr) continue;
    highest = static_cast<int>(i);
    const plat::FileInfo& e = *at[i];
    if (e.size != 0 && is_today(e.mtime) && (max_archive == 0 || e.size / 1000 <= max_archive))
      return {name_at(i), {}};
  }
  const int last = static_cast<int>(at.size()) - 1;
  if (highest >= 0 && highest < last) return {name_at(static_cast<size_t>(highest) + 1), {}};

  bundle_choice c;
  for (size_t i = 0; i < at.size(); ++i) {
    if (at[i] != nullptr && at[i]->size == 0) {
      c.remove.push_back(name_at(i));
      at[i] = nullptr;
    }
  }
  for (size_t i = 0; i < at.size(); ++i) {
    if (at[i] == nullptr) {
      c.name = name_at(i);
      return c;
    }
  }
  c.name = name_at(static_cast<size_t>(last));
  return c;
}

namespace {

bool same_local_day(int64_t a, int64_t b) {
  plat::TimeParts x = plat::local_time(a), y = plat::local_time(b);
  return x.year == y.year && x.yearday == y.yearday;
}

// Deletes the zero-length bundles of `base` of every weekday: bundles that a
// mailer truncated after sending them. One listing of the directory.
void remove_empty_bundles(const std::string& base) {
  std::vector<plat::FileInfo> found;
  std::string dir = dir_part(base);
  if (!plat::list_dir(dir, base_name(base) + ".???", &found).ok()) return;
  for (const plat::FileInfo& f : found) {
    if (f.is_dir || f.size != 0) continue;
    const std::string_view ext = std::string_view(f.name).substr(f.name.size() - 3, 2);
    for (int day = 0; day < 7; ++day) {
      if (text_compare(ext, bundle_weekday(out_layout{}, day)) == 0) {
        (void)plat::remove_file(dir + f.name);
        break;
      }
    }
  }
}

}  // namespace

std::string bundle_name(const std::string& base) {
  const int64_t now = plat::now_seconds();
  const std::string ext = bundle_weekday(current_layout(), plat::local_time(now).weekday);
  std::vector<plat::FileInfo> found;
  (void)plat::list_dir(dir_part(base), base_name(base) + "." + ext + "?", &found);
  bundle_choice c = choose_bundle(
      base, ext, found, [now](int64_t t) { return same_local_day(t, now); }, cfg().arc_limit);
  for (const std::string& r : c.remove) (void)plat::remove_file(r);
  return c.name;
}

std::string rename_to_new_stamp(const std::string& path, const std::string& dir,
                                std::string_view ext, std::string* tried) {
  plat::Status s;
  std::string to;
  // Another vortel may draw the same stamp: take the next one, never replace.
  for (int tries = 0; tries < 64; ++tries) {
    to = dir + stamp_text(packet_stamp()) + "." + std::string(ext);
    s = plat::rename_no_replace(path, to);
    if (s.err != EEXIST) break;
  }
  if (tried != nullptr) *tried = to;
  return s.ok() ? to : std::string();
}

bool prepare_for_compression(const std::string& path, prepared_packet* out) {
  plat::File lock;
  if (lock.open(path, plat::OpenMode::kRead).ok())
    (void)lock.lock(plat::LockKind::kExclusive, plat::LockWait::kNoWait);
  std::string tried;
  std::string to = rename_to_new_stamp(path, hold_dir(), "pkt", &tried);
  if (to.empty()) {
    log_printf("!Err renaming `%s' to `%s'", path.c_str(), tried.c_str());
    return false;
  }
  out->path = to;
  out->lock = std::move(lock);
  return true;
}

namespace {

const archiver* archiver_for(const fido_addr& target) {
  for (const archiver& a : cfg().archivers)
    for (const fido_addr& p : a.pack_list)
      if (addr_match_entry(target, p, false)) return &a;
  return cfg().def_archiver;
}

// The packet back into the hold area as a normal packet.
void move_back(prepared_packet& packet) {
  std::string tried;
  std::string to = rename_to_new_stamp(packet.path, hold_dir(), "out", &tried);
  if (to.empty())
    log_printf("!Couldn't rename %s back to %s", packet.path.c_str(), tried.c_str());
  else
    log_printf("!Packet %s moved back to %s", packet.path.c_str(), to.c_str());
  packet.lock.close();
}

}  // namespace

int compress_packet(const std::string& bundle, const fido_addr& dest, prepared_packet& packet,
                    const fido_addr* via) {
  const fido_addr& target = via != nullptr ? *via : dest;
  const archiver* a = archiver_for(target);

  const std::string base = cut_extension(bundle);
  remove_empty_bundles(base);

  std::string via_text;
  if (via != nullptr && *via != dest) via_text = ", via " + format_address(*via);
  plat::FileInfo info;
  long size = plat::stat_path(packet.path, &info).ok() ? static_cast<long>(info.size) : 0;
  const std::string dest_text = format_address(dest);
  const char* method = a != nullptr ? a->name.c_str() : "";
  if (!(cfg().flag & FLAG_QUIETARC)) console_printf("\n");
  console_printf("Packet for %s%s (%ld bytes) - Method: %s\n", dest_text.c_str(), via_text.c_str(),
                 size, method);
  log_printf(" %sing mail for %s (%ld bytes)%s", method, dest_text.c_str(), size,
             via_text.c_str());

  int result = -1;
  if (a == nullptr) {
    report_archiver_error(-1, plat::kReasonNotFound, "");
  } else {
    result = run_archiver(a->add, bundle, packet.path);
    if (result == 0 && !plat::exists(bundle) && plat::exists(packet.path)) {
      log_printf("!Compressed bundle not found after calling archiver!");
      result = -1;
    }
  }
  if (result != 0) {
    move_back(packet);
    return -1;
  }
  (void)plat::remove_file(packet.path);
  packet.lock.close();
  return 0;
}
