// Mapped read-only views, and the SIGBUS handler that keeps a file cut short
// under a view from ending the process.
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace plat {

namespace {

// The live views' address ranges. Single-threaded; the handler only reads
// these, and a view is entered before its pages are touched.
struct LiveView {
  char* begin = nullptr;
  char* end = nullptr;
  volatile std::sig_atomic_t shrank = 0;
};
constexpr int kMaxViews = 8;
LiveView g_views[kMaxViews];
bool g_handler_set = false;
uintptr_t g_page = 4096;  // taken before the handler is set: sysconf is not for handlers

extern "C" void on_sigbus(int sig, siginfo_t* info, void*) {
  char* at = static_cast<char*>(info->si_addr);
  for (LiveView& v : g_views) {
    if (v.begin == nullptr || at < v.begin || at >= v.end) continue;
    // The file ended before this page: zeros from here to the view's end,
    // in one call, so the read that faulted goes on and sees them.
    char* from = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(at) & ~(g_page - 1));
    void* r = ::mmap(from, static_cast<size_t>(v.end - from), PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (r == MAP_FAILED) break;
    v.shrank = 1;
    return;
  }
  // Not one of ours: die of it as the signal always does.
  ::signal(sig, SIG_DFL);
}

void set_handler() {
  if (g_handler_set) return;
  g_page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_sigbus;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO;
  g_handler_set = ::sigaction(SIGBUS, &sa, nullptr) == 0;
}

LiveView* slot_of(const void* base) {
  for (LiveView& v : g_views)
    if (v.begin == base) return &v;
  return nullptr;
}

}  // namespace

MappedView::~MappedView() { unmap(); }

void MappedView::unmap() {
  if (base_ == nullptr) return;
  if (LiveView* v = slot_of(base_)) {
    v->begin = v->end = nullptr;
    v->shrank = 0;
  }
  ::munmap(base_, mapped_);
  base_ = nullptr;
  data_ = nullptr;
  mapped_ = length_ = 0;
}

Status MappedView::map(const File& f, uint64_t offset, size_t length) {
  unmap();
  if (length == 0) return Status::Ok();
  set_handler();
  LiveView* slot = slot_of(nullptr);
  if (!g_handler_set || slot == nullptr) return Status::Error(ENOMEM, "mmap", f.path());
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const uint64_t start = offset & ~(page - 1);
  const size_t span = static_cast<size_t>(offset - start) + length;
  void* p = ::mmap(nullptr, span, PROT_READ, MAP_PRIVATE, f.fd(), static_cast<off_t>(start));
  if (p == MAP_FAILED) return Status::Error(errno, "mmap", f.path());
  (void)::madvise(p, span, MADV_SEQUENTIAL);
  slot->begin = static_cast<char*>(p);
  slot->end = slot->begin + span;
  slot->shrank = 0;
  base_ = p;
  mapped_ = span;
  data_ = static_cast<const uint8_t*>(p) + (offset - start);
  length_ = length;
  return Status::Ok();
}

bool MappedView::shrank() const {
  const LiveView* v = base_ == nullptr ? nullptr : slot_of(base_);
  return v != nullptr && v->shrank != 0;
}

}  // namespace plat
