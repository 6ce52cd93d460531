// Notes for interrupted compressions (see v_arcintent.h).
#include "vortel/outbound/v_arcintent.h"

#include <cstdio>
#include <vector>

#include "common/files.h"
#include "platform/platform.h"
#include "vortel/core/v_log.h"
#include "vortel/outbound/v_outfiles.h"

namespace {

std::string note_name(const std::string& pkt) { return with_extension(pkt, "cmp"); }

struct note {
  std::string bundle, flow;
  long long size = -1, mtime = -1;  // the bundle before the archiver ran; -1: absent
};

bool read_note(const std::string& path, note* n) {
  std::string text;
  if (!plat::read_file(path, &text).ok()) return false;
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) return false;  // cut short while written
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  if (lines.size() != 3 || lines[0].empty()) return false;
  n->bundle = lines[0];
  n->flow = lines[1];
  return std::sscanf(lines[2].c_str(), "%lld %lld", &n->size, &n->mtime) == 2;
}

void announce(const note& n) {
  if (!n.flow.empty()) (void)flow_add_line(n.flow, "#" + n.bundle);
}

}  // namespace

void arc_intent_note(const std::string& pkt, const std::string& bundle, const std::string& flow) {
  plat::FileInfo info;
  long long size = -1, mtime = -1;
  if (plat::stat_path(bundle, &info).ok()) {
    size = static_cast<long long>(info.size);
    mtime = info.mtime;
  }
  char nums[64];
  std::snprintf(nums, sizeof nums, "%lld %lld\n", size, mtime);
  // Written plainly: a note cut short is no note (read_note wants three
  // whole lines), and it only has to outlive this process, not the machine.
  const std::string text = bundle + "\n" + flow + "\n" + nums;
  plat::File f;
  if (f.open(note_name(pkt), plat::OpenMode::kTruncate).ok())
    (void)f.write_at(0, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void arc_intent_done(const std::string& pkt) { (void)plat::remove_file(note_name(pkt)); }

bool arc_intent_recover(const std::string& pkt) {
  note n;
  const std::string name = note_name(pkt);
  if (!read_note(name, &n)) {
    (void)plat::remove_file(name);
    return false;
  }
  plat::FileInfo now;
  // zip makes an empty file under the bundle's name before it writes the
  // archive beside it: killed then, it leaves that and no packet in it. An
  // empty bundle holds nothing whatever its date says.
  const bool changed = plat::stat_path(n.bundle, &now).ok() && now.size > 0 &&
                       (static_cast<long long>(now.size) != n.size || now.mtime != n.mtime);
  if (!changed || n.flow.empty()) {
    (void)plat::remove_file(name);
    return false;
  }
  log_printf("*Packet %s was already in bundle %s", pkt.c_str(), n.bundle.c_str());
  announce(n);
  (void)plat::remove_file(pkt);
  (void)plat::remove_file(name);
  return true;
}

void arc_intent_recover_orphans(const std::string& dir) {
  std::vector<plat::FileInfo> found;
  if (!plat::list_dir(dir, "*.cmp", &found).ok()) return;
  for (const plat::FileInfo& f : found) {
    const std::string path = dir + f.name;
    if (plat::exists(with_extension(path, "pkt"))) continue;  // handled with its packet
    note n;
    if (read_note(path, &n) && plat::exists(n.bundle)) announce(n);
    (void)plat::remove_file(path);
  }
}
