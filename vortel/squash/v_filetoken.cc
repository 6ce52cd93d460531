// File attaches and requests (see v_filetoken.h).
#include "vortel/squash/v_filetoken.h"

#include <cstdio>

#include "common/fido_addr.h"
#include "common/files.h"
#include "platform/platform.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"
#include "vortel/outbound/v_outfiles.h"
#include "vortel/outbound/v_outnames.h"

namespace {

// Exclusive bound for the subject that write_entry builds, the joining blank included.
constexpr size_t kSubjectMax = 71;

fido_addr addr_of(const msg_addr& a) { return {a.zone, a.net, a.node, a.point}; }

enum class send_mode { kNone, kDelete, kTruncate };

// Unsigned characters keep bytes from 0x80 up out of the `< 0x20` test, so accented letters pass.
bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// A name without a slash comes back whole, and one ending in a slash gives an empty string.
std::string after_last_slash(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// The file w names in the NetFile directories: the first that exists,
// starting with the directory declared last; else the one declared first.
std::string in_netfile_dirs(const std::string& w) {
  const auto& dirs = cfg().netfiles;
  if (dirs.empty()) return w;
  for (const netfile_dir& d : dirs) {
    std::string c = join_path(d.path, w);
    if (plat::exists(c)) return c;
  }
  // When no directory has the file, the caller still gets a full path to report and queue.
  return join_path(dirs.back().path, w);
}

// Queues one file for the node in `h` and adds its name to the subject in `h`. A caller with
// several matches calls it once for each, and the names collect there.
void write_entry(msg_header& h, std::string name, std::string_view word, send_mode mode,
                 const std::string& password) {
  const uint16_t attr = static_cast<uint16_t>(h.attr);
  const bool quiet = console_quiet();
  // A requested file lies on the other system, so its name is not resolved against local
  // directories.
  if (!(attr & kAttrFileReq) && !name.empty()) name = full_path(name);
  const fido_addr dest = addr_of(h.dest_addr);
  const std::string flow = flow_file_name(dest, flavour_letter(attr), true);
  const std::string pw = password.empty() ? std::string() : " !" + password;
  if (attr & kAttrFile) {
    if (!name.empty()) {
      if (!quiet)
        console_printf(" (W/FILE %s%s)",
                       mode == send_mode::kDelete     ? "DEL "
                       : mode == send_mode::kTruncate ? "TRUNC "
                                                      : "",
                       name.c_str());
      // A missing file is only logged; its line is still added to the flow file.
      if (!plat::exists(name)) log_printf("!File attach `%s' does not exist!", name.c_str());
    }
    std::string line = mode == send_mode::kDelete     ? "^"
                       : mode == send_mode::kTruncate ? "#"
                                                      : "";
    line += name.empty() ? std::string() : name + pw;
    (void)flow_add_line(flow, name.empty() ? std::string() : line);
  } else if (attr & (kAttrFileReq | kAttrUpdateReq)) {
    // The file request wins when both request bits are set, and the file attach tested above wins
    // over both.
    const bool update = (attr & kAttrFileReq) == 0;
    if (!quiet) console_printf(" (%sREQ %s)", update ? "UPD" : "F'", name.c_str());
    {
      // Opens the flow file in create mode without writing to it; the request line goes into the
      // separate request file.
      plat::File f;
      std::string real;
      (void)plat::open_case_blind(flow, plat::OpenMode::kCreate, &f, &real);
    }
    const std::string req = request_name(outbound_base(dest));
    std::string line;
    if (update) {
      // Stays 0 when the file or its time cannot be read, so the request then goes out with " +0".
      int64_t t = 0;
      plat::File f;
      if (!f.open(name, plat::OpenMode::kRead).ok()) {
        log_printf("!Update file `%s' not found!", name.c_str());
      } else if (!f.mtime(&t).ok()) {
        t = 0;
      }
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, " +%lld", static_cast<long long>(t));
      line = after_last_slash(word) + pw + stamp;
    } else {
      line = name + pw;
    }
    (void)flow_add_line(req, line);
  }
  // The subject names the files, as far as they fit.
  const std::string base = after_last_slash(name);
  std::string subject = mb::field_text(h.subject);
  // The 1 stands for the blank. A 60-character subject takes a 9-character name (70 < 71) but not
  // one of 10; a name that does not fit is left out whole.
  if (!base.empty() && subject.size() + base.size() + 1 < kSubjectMax) {
    if (!subject.empty()) subject += ' ';
    subject += base;
    mb::set_field(h.subject, subject);
  }
}

}  // namespace

// Runs of separators count as one, so " a.zip,; b.zip" gives two names and a subject of separators
// alone gives none.
std::vector<std::string> split_subject(std::string_view subject) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < subject.size()) {
    i = subject.find_first_not_of(" ;,", i);
    if (i == std::string_view::npos) break;
    size_t end = subject.find_first_of(" ;,", i);
    if (end == std::string_view::npos) end = subject.size();
    out.emplace_back(subject.substr(i, end - i));
    i = end;
  }
  return out;
}

std::string file_name_refused(std::string_view name, bool foreign) {
  // Applies to local names as well: a line end inside a name would split the line it is written
  // into.
  if (has_control(name)) return "control character";
  // The remaining checks concern only names from elsewhere; local users may give paths.
  if (!foreign) return {};
  if (name.find_first_of("/\\") != std::string_view::npos) return "directory part";
  if (name == "." || name == "..") return "directory name";
  if (!name.empty() && name[0] == '-') return "option-like name";
  return {};
}

// Works in a fixed order: password off, prefix off, name checked, directory looked up, wildcards
// expanded. For "^f.zip!pw" that leaves password "pw", delete mode and the name "f.zip".
void process_file_token(msg_header& h, std::string_view word, bool command_line, bool foreign) {
  std::string w(word);
  std::string password;
  // The last '!' separates the password, so "a!b!pw" keeps "a!b" as the name.
  if (size_t bang = w.rfind('!'); bang != std::string::npos) {
    password = w.substr(bang + 1);
    w.resize(bang);
  }
  const uint16_t attr = static_cast<uint16_t>(h.attr);
  send_mode mode = send_mode::kNone;
  // For a file request a leading '^' or '#' stays part of the name.
  if (!(attr & kAttrFileReq) && !w.empty() && (w[0] == '^' || w[0] == '#')) {
    mode = w[0] == '^' ? send_mode::kDelete : send_mode::kTruncate;
    w.erase(0, 1);
  }
  // The password is checked together with the name because both end up in the same line.
  if (std::string why = file_name_refused(w + password, foreign); !why.empty()) {
    log_printf("!Refused file name `%s' from %s (%s)", shown(w).c_str(),
               format_address(addr_of(h.orig_addr)).c_str(), why.c_str());
    return;
  }
  // Returns before the wildcard step, so a mask in a file request is passed on as written.
  if (attr & kAttrFileReq) {
    write_entry(h, w, w, mode, password);
    return;
  }
  // Only a name without '/' is looked up in the NetFile directories; one from the command line is
  // taken as typed.
  if (!command_line && !w.empty() && w.find('/') == std::string::npos) w = in_netfile_dirs(w);

  // Wildcards: every match for an attach, the newest for an update request.
  std::vector<plat::FileInfo> found;
  const std::string dir = dir_part(w);
  const std::string mask = base_name(w);
  if (!mask.empty()) (void)plat::list_dir(dir.empty() ? "." : dir, mask, &found);
  // The matches are checked again, since a harmless mask such as "*" can bring in a name that the
  // token itself did not show.
  std::erase_if(found, [&](const plat::FileInfo& f) {
    return f.is_dir || !file_name_refused(f.name, foreign).empty();
  });
  // The name is queued as it stands, and write_entry logs it if the file is missing.
  if (found.empty()) {
    write_entry(h, w, w, mode, password);
    return;
  }
  if (attr & kAttrUpdateReq) {
    const plat::FileInfo* newest = &found[0];
    // `>=` lets the later entry win when two files have the same time.
    for (const plat::FileInfo& f : found)
      if (f.mtime >= newest->mtime) newest = &f;
    write_entry(h, dir + newest->name, w, mode, password);
    return;
  }
  for (const plat::FileInfo& f : found) {
    write_entry(h, dir + f.name, w, mode, password);
    // Without the attach bit write_entry queues nothing at this point and only extends the
    // subject, so the first match is enough.
    if (!(attr & kAttrFile)) break;
  }
}
