// Reply chains by subject and by MSGID (see v_link_chain.h).
#include "vortel/link/v_link_chain.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "msgbase/plexint/include/plexint.h"

namespace {

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Case-blind comparison of two subject keys (ASCII letters only).
int subject_compare(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int d = fold(static_cast<unsigned char>(a[i])) - fold(static_cast<unsigned char>(b[i]));
    if (d != 0) return d;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

uint64_t msgid_key(const link_rec& r) {
  return (static_cast<uint64_t>(r.msgid_hash) << 32) | r.msgid_serial;
}
uint64_t reply_key(const link_rec& r) {
  return (static_cast<uint64_t>(r.reply_hash) << 32) | r.reply_serial;
}

}  // namespace

void set_link_subject(link_rec& r, std::string_view subject) {
  std::memset(r.subject, 0, sizeof r.subject);
  size_t n = std::min(subject.size(), kLinkSubjectWidth - 1);
  n = std::min(n, subject.find('\0'));
  std::memcpy(r.subject, subject.data(), n);
}

std::string_view link_subject_key(const link_rec& r) {
  std::string_view s(r.subject, strnlen(r.subject, sizeof r.subject));
  if (s.size() >= 3 && (s[0] == 'R' || s[0] == 'r') && (s[1] == 'E' || s[1] == 'e') &&
      s[2] == ':')
    s.remove_prefix(std::min<size_t>(4, s.size()));  // "Re:" alone reads as empty
  return s;
}

void ctrl_token_keys(const char* token, uint32_t* hash, uint32_t* serial) {
  *hash = 0;
  *serial = 0;
  if (token == nullptr) return;
  const char* blank = std::strrchr(token, ' ');
  if (blank == nullptr || std::strlen(token) < 7) return;
  unsigned long value = 0;
  if (std::sscanf(blank + 1, "%8lx", &value) != 1) return;
  *serial = static_cast<uint32_t>(value);
  *hash = VORTELHASH(token + 7);
}

void link_by_subject(std::vector<link_rec>& recs) {
  // Keys are computed once: the sort compares each record some log2(n) times.
  std::vector<std::pair<std::string_view, link_rec*>> order;
  order.reserve(recs.size());
  for (link_rec& r : recs) order.emplace_back(link_subject_key(r), &r);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    int c = subject_compare(a.first, b.first);
    return c != 0 ? c < 0 : a.second->msgno < b.second->msgno;
  });

  for (size_t i = 0; i + 1 < order.size(); ++i) {
    link_rec& cur = *order[i].second;
    link_rec& next = *order[i + 1].second;
    bool same = subject_compare(order[i].first, order[i + 1].first) == 0;
    uint32_t a = same ? cur.uid : 0;
    uint32_t b = same ? next.uid : 0;
    if (next.reply_to != a) {
      next.reply_to = a;
      next.changed = true;
    }
    if (cur.replies[0] != b) {
      cur.replies[0] = b;
      cur.changed = true;
    }
  }

  std::vector<link_rec> sorted;
  sorted.reserve(recs.size());
  for (const auto& o : order) sorted.push_back(*o.second);
  recs.swap(sorted);
}

void link_by_msgid(std::vector<link_rec>& recs) {
  std::stable_sort(recs.begin(), recs.end(),
                   [](const link_rec& a, const link_rec& b) { return msgid_key(a) < msgid_key(b); });

  for (link_rec& r : recs) {
    if (r.reply_hash == 0 && r.reply_serial == 0) continue;
    const uint64_t want = reply_key(r);
    auto it = std::lower_bound(recs.begin(), recs.end(), want,
                               [](const link_rec& x, uint64_t k) { return msgid_key(x) < k; });
    if (it == recs.end() || msgid_key(*it) != want) continue;
    link_rec& parent = *it;
    if (r.reply_to != parent.uid) {
      r.reply_to = parent.uid;
      r.changed = true;
    }
    const uint32_t b = r.uid;
    if (std::find(parent.replies.begin(), parent.replies.end(), b) != parent.replies.end())
      continue;
    parent.changed = true;
    auto slot = std::find(parent.replies.begin(), parent.replies.end(), 0u);
    if (slot != parent.replies.end()) *slot = b;
  }
}
