// The area walk of the scan and the linker (see v_area_walk.h).
#include "vortel/base/v_area_walk.h"

#include <cstdio>
#include <memory>

#include "common/text.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"

namespace {

// One echotoss line: a fixed chain of single-character trims, as the log's
// writers have always produced them ("TAG\n", "TAG\r\n", "TAG \r\n").
std::string trim_line(std::string line) {
  for (char c : {'\n', '\r', ' ', '\t', ' '})
    if (!line.empty() && line.back() == c) line.pop_back();
  return line;
}

// The selection rule of one area: resume first, then the caller's filter.
class resume_gate {
 public:
  explicit resume_gate(const std::string& tag) : tag_(tag), open_(tag.empty()) {}
  bool pass(const std::string& tag) {
    if (!open_ && text_compare(tag, tag_) == 0) open_ = true;
    return open_;
  }

 private:
  std::string tag_;
  bool open_;
};

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::vector<std::string> echotoss_tags(const std::string& text) {
  std::vector<std::string> tags;
  size_t pos = 0;
  while (pos < text.size()) {
    // fgets with a 120-byte buffer: up to 119 characters, the line feed included.
    size_t end = text.find('\n', pos);
    size_t take = (end == std::string::npos ? text.size() : end + 1) - pos;
    if (take > 119) take = 119;
    std::string line = trim_line(text.substr(pos, take));
    pos += take;
    if (!line.empty()) tags.push_back(std::move(line));
  }
  return tags;
}

void walk_areas(const area_walk& w, const std::function<bool(const AREA&)>& visit) {
  resume_gate gate(w.resume_tag);
  const std::string name = w.echotoss_name != nullptr ? w.echotoss_name : "";

  if (name.empty()) {
    for (const auto& [tag, area] : cfg().areas) {
      if (!gate.pass(tag)) continue;
      if (w.skip_special && (is_net_area(area.get()) || is_bad_area(area.get()) ||
                             is_dupe_area(area.get())))
        continue;
      if (w.only && !w.only(*area)) continue;
      if (!visit(*area)) return;
    }
    return;
  }

  std::unique_ptr<std::FILE, file_closer> f(std::fopen(name.c_str(), "r"));
  if (!f) {
    const AREA* area = find_area(name);
    if (area != nullptr) {
      if (gate.pass(area->tag)) visit(*area);
      return;
    }
    console_printf("Can't find `%s'; no areas scanned.\n", name.c_str());
    log_printf("#Can't read echotoss log `%s'; scan aborted", name.c_str());
    return;
  }
  std::string text;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) text.append(buf, got);
  for (const std::string& tag : echotoss_tags(text)) {
    if (!gate.pass(tag)) continue;
    const AREA* area = find_area(tag);
    if (area == nullptr) {
      console_printf("Unknown area: `%s'\n", tag.c_str());
      continue;
    }
    if (!visit(*area)) return;
  }
}
