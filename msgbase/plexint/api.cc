// The C interface of plexint (include/plexint.h): library start and end, the
// area and message handles, the operation table, the limits, the name hash
// and the error variable. Each entry point calls into a format backend
// (backend.h) inside a guard that turns every exception into _plexierr and
// the entry's failure value, and refreshes the handles' visible fields.
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "backend.h"

extern "C" {
// One plain variable shared by the whole process, not one per thread. A successful call generally
// leaves the old code in place, so read it only after an entry has returned its failure value.
PLEXI_API uint16_t _plexierr = PLEXI_EOK;
}

namespace plexi {

namespace {

plexi_startup g_startup{};  // all callbacks NULL until MSGOPENAPI

// What sits behind the C handles' priv pointers.
struct AreaBox {
  std::unique_ptr<Area> area;
  std::vector<plexi_msg*> open_msgs;  // released by close_area when still open
};
// Owns the backend's message. The C handle around it comes from mem_alloc() and is released
// separately, by mem_free().
struct MsgBox {
  std::unique_ptr<Message> msg;
};

// Throws on a null handle or a null priv, so it may be called only inside guarded(); an exception
// must not cross the C interface. The pointer returned stays owned by the box.
Area* area_of(plexi_area* a) {
  if (a == nullptr || a->priv == nullptr) throw Error(PLEXI_EPARAM, "no area");
  return static_cast<AreaBox*>(a->priv)->area.get();
}

Message* msg_of(plexi_msg* m) {
  if (m == nullptr || m->priv == nullptr) throw Error(PLEXI_EPARAM, "no message");
  return static_cast<MsgBox*>(m->priv)->msg.get();
}

// Unlike area_of(), silently accepts a null handle, so entry points can call it without a check of
// their own.
void refresh(plexi_area* a) {
  if (a == nullptr || a->priv == nullptr) return;
  Area* area = static_cast<AreaBox*>(a->priv)->area.get();
  a->num_msg = area->num_msg();
  a->high_msg = area->high_msg();
}

// Also refreshes the area, because writing a message can change both the message's number (0 until
// a new one is in the area) and the area's counts.
void refresh(plexi_msg* m) {
  if (m == nullptr || m->priv == nullptr) return;
  Message* msg = static_cast<MsgBox*>(m->priv)->msg.get();
  m->msgn = msg->number();
  m->frame_ofs = msg->frame_offset();
  refresh(m->area);
}

// Runs `body`; any exception becomes _plexierr and `failed`.
template <typename R, typename F>
R guarded(R failed, F&& body) {
  try {
    return body();
  } catch (const Error& e) {
    fail(e.code);
  } catch (const std::bad_alloc&) {
    fail(PLEXI_ENOMEM);
  } catch (...) {
    fail(PLEXI_EIO);
  }
  return failed;
}

// Completes and releases one message handle, whatever the completion
// gives: 0, or -1 with _plexierr set.
int close_msg_handle(plexi_msg* m) {
  auto* box = static_cast<MsgBox*>(m->priv);
  int rc = guarded(-1, [&] { return box->msg->close(); });
  m->priv = nullptr;
  delete box;
  if (m->area != nullptr && m->area->priv != nullptr) {
    auto& list = static_cast<AreaBox*>(m->area->priv)->open_msgs;
    // Taking the handle off the list is what lets the loop in op_close_area() end, and keeps that
    // loop from closing a handle twice.
    list.erase(std::remove(list.begin(), list.end(), m), list.end());
    refresh(m->area);
  }
  // Must come last, since m->area is read just above.
  mem_free(m);
  return rc;
}

// ----------------------------------------------------------- operations

int op_close_area(plexi_area* a) {
  return guarded(-1, [&] {
    Area* area = area_of(a);
    auto* box = static_cast<AreaBox*>(a->priv);
    int rc = 0;
    // Messages go before the area because their completion may still need it. A failing message
    // does not stop the loop: rc stays -1 while the others are closed. Each pass looks at back()
    // afresh, as close_msg_handle() shrinks the list.
    while (!box->open_msgs.empty()) {
      if (close_msg_handle(box->open_msgs.back()) != 0) rc = -1;
    }
    if (area->close() != 0) rc = -1;
    a->priv = nullptr;
    delete box;
    mem_free(a);
    return rc;
  });
}

plexi_msg* op_open_msg(plexi_area* a, int mode, uint32_t msgn) {
  return guarded<plexi_msg*>(nullptr, [&]() -> plexi_msg* {
    Area* area = area_of(a);
    if (mode != PLEXI_MSG_CREATE && mode != PLEXI_MSG_READ && mode != PLEXI_MSG_UPDATE) {
      fail(PLEXI_EPARAM);
      return nullptr;
    }
    std::unique_ptr<Message> msg = area->open_msg(mode, msgn);
    // The backend has already recorded the reason with fail(), so nothing is set here.
    if (!msg) return nullptr;
    auto* m = static_cast<plexi_msg*>(mem_alloc(sizeof(plexi_msg)));
    if (m == nullptr) {
      fail(PLEXI_ENOMEM);
      return nullptr;
    }
    auto box = std::make_unique<MsgBox>();
    box->msg = std::move(msg);
    m->area = a;
    // Ownership passes from the smart pointer to the C handle; from here on close_msg_handle() has
    // to delete the box.
    m->priv = box.release();
    static_cast<AreaBox*>(a->priv)->open_msgs.push_back(m);
    refresh(m);
    return m;
  });
}

int op_close_msg(plexi_msg* m) {
  return guarded(-1, [&] {
    // Called only for its check: close_msg_handle() uses m->priv without testing it.
    msg_of(m);
    return close_msg_handle(m);
  });
}

int32_t op_read_msg(plexi_msg* m, msg_header* header, uint32_t text_ofs, uint32_t text_bytes,
                    char* text, uint32_t ctrl_bytes, char* ctrl) {
  return guarded<int32_t>(-1, [&] {
    return msg_of(m)->read(header, text_ofs, text_bytes, text, ctrl_bytes, ctrl);
  });
}

int op_write_msg(plexi_msg* m, int append, const msg_header* header, const char* text,
                 uint32_t text_bytes, uint32_t total_len, uint32_t ctrl_bytes, const char* ctrl) {
  return guarded(-1, [&] {
    int rc = msg_of(m)->write(append != 0, header, text, text_bytes, total_len, ctrl_bytes, ctrl);
    // A new message may get its number by this write, so msgn and the area's counts are copied out
    // again, whether rc is 0 or -1.
    refresh(m);
    return rc;
  });
}

int op_kill_msg(plexi_area* a, uint32_t msgn) {
  return guarded(-1, [&] {
    int rc = area_of(a)->kill_msg(msgn);
    refresh(a);
    return rc;
  });
}

int op_lock_area(plexi_area* a) {
  return guarded(-1, [&] {
    int rc = area_of(a)->lock();
    refresh(a);
    return rc;
  });
}

int op_unlock_area(plexi_area* a) {
  return guarded(-1, [&] {
    int rc = area_of(a)->unlock();
    refresh(a);
    return rc;
  });
}

uint32_t op_msgn_to_uid(plexi_area* a, uint32_t msgn) {
  return guarded<uint32_t>(0, [&] { return area_of(a)->msgn_to_uid(msgn); });
}

uint32_t op_uid_to_msgn(plexi_area* a, uint32_t uid, int how) {
  return guarded<uint32_t>(0, [&] { return area_of(a)->uid_to_msgn(uid, how); });
}

uint32_t op_get_high_water(plexi_area* a) {
  return guarded<uint32_t>(0, [&] { return area_of(a)->high_water(); });
}

int op_set_high_water(plexi_area* a, uint32_t msgn) {
  return guarded(-1, [&] {
    int rc = area_of(a)->set_high_water(msgn);
    refresh(a);  // a *.MSG area may have gained its 1.msg
    return rc;
  });
}

uint32_t op_get_text_len(plexi_msg* m) {
  // 0 is also the length of an empty text, so the return value alone does not tell failure from
  // emptiness. op_get_ctrl_len() has the same ambiguity.
  return guarded<uint32_t>(0, [&] { return msg_of(m)->text_len(); });
}

uint32_t op_get_ctrl_len(plexi_msg* m) {
  return guarded<uint32_t>(0, [&] { return msg_of(m)->ctrl_len(); });
}

uint32_t op_get_next_uid(plexi_area* a) {
  return guarded<uint32_t>(0, [&] { return area_of(a)->next_uid(); });
}

// Filled by position, so the order must match the members of plexi_ops. Neighbours such as lock
// and unlock have the same signature, and swapping them would still compile.
const plexi_ops kOps = {
    op_close_area,  op_open_msg,    op_close_msg,      op_read_msg,
    op_write_msg,   op_kill_msg,    op_lock_area,      op_unlock_area,
    op_msgn_to_uid, op_uid_to_msgn, op_get_high_water, op_set_high_water,
    op_get_text_len, op_get_ctrl_len, op_get_next_uid,
};

}  // namespace

void fail(uint16_t code) { _plexierr = code; }

// EAGAIN is taken as a refused lock, the usual answer of a non-blocking lock request. Codes not
// listed become PLEXI_EIO.
uint16_t code_from_errno(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT: return PLEXI_EDISKFULL;
    case EFBIG: return PLEXI_ETOOBIG;
    case ENOENT:
    case ENOTDIR: return PLEXI_ENOTFOUND;
    case ENOMEM: return PLEXI_ENOMEM;
    case EACCES:
    case EPERM:
    case EROFS: return PLEXI_EACCESS;
    case EAGAIN: return PLEXI_ELOCKED;
    default: return PLEXI_EIO;
  }
}

uint16_t default_zone() { return g_startup.def_zone; }

void* mem_alloc(size_t size) {
  // malloc(0) may return a null pointer, which callers here would take for lack of memory.
  if (size == 0) size = 1;
  return g_startup.mem_alloc ? g_startup.mem_alloc(size) : std::malloc(size);
}

void mem_free(void* block) {
  if (block == nullptr) return;
  // Each callback is tested on its own, so a startup record should give all three or none: a block
  // has to be released by the allocator that made it.
  if (g_startup.mem_free)
    g_startup.mem_free(block);
  else
    std::free(block);
}

void* mem_resize(void* block, size_t size) {
  // realloc() with size 0 may free the block and return null; asking for one byte keeps the block
  // valid.
  if (size == 0) size = 1;
  return g_startup.mem_resize ? g_startup.mem_resize(block, size) : std::realloc(block, size);
}

uint32_t Area::read_header(uint32_t msgn, msg_header* header, uint32_t ctrl_bytes, char* ctrl) {
  std::unique_ptr<Message> m = open_msg(PLEXI_MSG_READ, msgn);
  // This throw decides the code the caller sees: PLEXI_ENOTFOUND replaces whatever reason
  // open_msg() recorded. The read below does the same with PLEXI_EBADMSG.
  if (!m) throw Error(PLEXI_ENOTFOUND, "no message " + std::to_string(msgn));
  if (m->read(header, 0, 0, nullptr, ctrl_bytes, ctrl) == -1)
    throw Error(PLEXI_EBADMSG, "message " + std::to_string(msgn) + " cannot be read");
  // The number of control bytes delivered, not the full length: with room for 100 and 40 present
  // it is 40, with room for 20 it is 20.
  return ctrl == nullptr ? 0 : std::min(ctrl_bytes, m->ctrl_len());
}

namespace {

// The batch rewrites done one message at a time: each message named
// (records with `msgn` and `uid`) is opened for update, checked to be still
// the one the caller read, changed by `edit` and written back. Returns how
// many were.
template <typename Rec, typename Edit>
int32_t rewrite_each(Area& area, const Rec* recs, uint32_t count, Edit edit) {
  int32_t written = 0;
  for (uint32_t i = 0; i < count; ++i) {
    std::unique_ptr<Message> m = area.open_msg(PLEXI_MSG_UPDATE, recs[i].msgn);
    // A record that cannot be opened or read, or that no longer matches, is passed over and the
    // batch goes on. A result below `count` is how the caller learns of it.
    if (!m) continue;
    msg_header hdr{};
    if (m->read(&hdr, 0, 0, nullptr, 0, nullptr) == -1) continue;
    // A message number may by now belong to another message; the unique id settles it. A record
    // with uid 7 is skipped if the stored header says 9. A 0 on either side means the id is
    // unknown, and the record is accepted.
    if (hdr.umsgid != 0 && recs[i].uid != 0 && hdr.umsgid != recs[i].uid) continue;
    edit(recs[i], hdr);
    // Only the header is handed over, with no text or control bytes. A message counts once both
    // write and close succeed.
    if (m->write(true, &hdr, nullptr, 0, 0, 0, nullptr) == 0 && m->close() == 0) ++written;
  }
  return written;
}

}  // namespace

int32_t Area::set_links(const plexi_links* links, uint32_t count) {
  return rewrite_each(*this, links, count, [](const plexi_links& l, msg_header& hdr) {
    // Replaces the parent and the reply slots as a set, so links missing from the record are lost.
    // The record's array sets the copy length and must not exceed the header's nine slots.
    hdr.reply_to = l.reply_to;
    std::copy(std::begin(l.replies), std::end(l.replies), std::begin(hdr.replies));
  });
}

int32_t Area::set_headers(const plexi_header_rec* recs, uint32_t count) {
  // The whole header is replaced, umsgid included. The id check in rewrite_each() has already been
  // made against the stored header, before this edit.
  return rewrite_each(*this, recs, count,
                      [](const plexi_header_rec& r, msg_header& hdr) { hdr = r.header; });
}

int32_t Area::set_attr(const plexi_attr_rec* recs, uint32_t count) {
  // Bits are only added; this call cannot clear an attribute.
  return rewrite_each(*this, recs, count,
                      [](const plexi_attr_rec& r, msg_header& hdr) { hdr.attr |= r.set; });
}

}  // namespace plexi

using plexi::guarded;

namespace {

// A batch entry point: an array must be given with a count.
template <typename Rec, typename Call>
int32_t batch_call(plexi_area* area, const Rec* recs, uint32_t count, Call call) {
  return guarded(-1, [&]() -> int32_t {
    // A null array with count 0 is let through as an empty batch. The area handle is checked
    // later, by area_of() inside `call`.
    if (recs == nullptr && count != 0) {
      plexi::fail(PLEXI_EPARAM);
      return -1;
    }
    int32_t rc = call();
    plexi::refresh(area);
    return rc;
  });
}

}  // namespace

extern "C" {

PLEXI_API int MSGOPENAPI(const plexi_startup* startup) {
  return guarded(-1, [&] {
    if (startup == nullptr || startup->version != 1) {
      plexi::fail(PLEXI_EPARAM);
      return -1;
    }
    // Copied, so the caller's record need not outlive the call. Call this before opening areas:
    // handles made earlier would be released through the new callbacks.
    plexi::g_startup = *startup;
    return 0;
  });
}

PLEXI_API int MSGCLOSEAPI(void) {
  // Handles still open keep working with the plain allocator's blocks only
  // if no callbacks were given; callers close their areas first.
  return 0;
}

PLEXI_API plexi_area* MSGOPENAREA(const char* path, int mode, int type) {
  return guarded<plexi_area*>(nullptr, [&]() -> plexi_area* {
    _plexierr = PLEXI_EOK;
    if (path == nullptr || *path == '\0' ||
        (mode != PLEXI_OPEN && mode != PLEXI_CREATE && mode != PLEXI_OPEN_OR_CREATE)) {
      plexi::fail(PLEXI_EPARAM);
      return nullptr;
    }
    // Only the low two bits choose the format. Higher bits are ignored, and the handle's type
    // field gets the masked value.
    uint16_t format = static_cast<uint16_t>(type & 3);
    std::unique_ptr<plexi::Area> area;
    if (format == PLEXI_TYPE_OWN)
      area = plexi::make_own_area(path, mode);
    else if (format == PLEXI_TYPE_MSG)
      area = plexi::make_msgfmt_area(path, mode);
    else
      plexi::fail(PLEXI_EPARAM);
    if (!area) return nullptr;

    auto* a = static_cast<plexi_area*>(plexi::mem_alloc(sizeof(plexi_area)));
    if (a == nullptr) {
      // The area is already open, so it is closed properly before being dropped. fail() follows so
      // that PLEXI_ENOMEM is the code left, whatever close() may have set.
      area->close();
      plexi::fail(PLEXI_ENOMEM);
      return nullptr;
    }
    auto box = std::make_unique<plexi::AreaBox>();
    box->area = std::move(area);
    // mem_alloc() does not promise cleared memory, so every visible field starts from zero here.
    std::memset(a, 0, sizeof *a);
    a->type = format;
    a->api = &plexi::kOps;
    a->priv = box.release();
    plexi::refresh(a);
    return a;
  });
}

PLEXI_API int VORTELSETMAXMSG(plexi_area* area, int32_t keep_msgs, int32_t skip_msgs,
                              int32_t keep_days) {
  return guarded(-1, [&] {
    int rc = plexi::area_of(area)->set_limits(keep_msgs, skip_msgs, keep_days);
    plexi::refresh(area);
    return rc;
  });
}

PLEXI_API int VORTELSYNCAREA(plexi_area* area) {
  return guarded(-1, [&] {
    int rc = plexi::area_of(area)->sync();
    plexi::refresh(area);
    return rc;
  });
}

PLEXI_API int VORTELWRITEAREA(plexi_area* area) {
  return guarded(-1, [&] {
    int rc = plexi::area_of(area)->write_back();
    plexi::refresh(area);
    return rc;
  });
}

PLEXI_API int VORTELHOLDWRITES(plexi_area* area) {
  return guarded(-1, [&] { return plexi::area_of(area)->hold_writes(); });
}

PLEXI_API int32_t VORTELSETLINKS(plexi_area* area, const plexi_links* links, uint32_t count) {
  return batch_call(area, links, count, [&] { return plexi::area_of(area)->set_links(links, count); });
}

PLEXI_API int32_t VORTELSETHEADERS(plexi_area* area, const plexi_header_rec* recs, uint32_t count) {
  return batch_call(area, recs, count, [&] { return plexi::area_of(area)->set_headers(recs, count); });
}

PLEXI_API int32_t VORTELSETATTR(plexi_area* area, const plexi_attr_rec* recs, uint32_t count) {
  return batch_call(area, recs, count, [&] { return plexi::area_of(area)->set_attr(recs, count); });
}

PLEXI_API int32_t VORTELREADHEADER(plexi_area* area, uint32_t msgn, msg_header* header,
                                   uint32_t ctrl_bytes, char* ctrl) {
  return guarded(-1, [&]() -> int32_t {
    if (header == nullptr || (ctrl == nullptr && ctrl_bytes != 0)) {
      plexi::fail(PLEXI_EPARAM);
      return -1;
    }
    const uint32_t n = plexi::area_of(area)->read_header(msgn, header, ctrl_bytes, ctrl);
    plexi::refresh(area);
    // The count is returned as a signed value, where 0x80000000 would look like a failure. The
    // header has already been filled at this point.
    if (n > INT32_MAX) throw plexi::Error(PLEXI_ETOOBIG, "control information too long to report");
    return static_cast<int32_t>(n);
  });
}

PLEXI_API uint32_t VORTELHASH(const char* text) {
  // FNV-1a over the ASCII-lower-cased bytes, folded to 31 bits: the index
  // keeps the received flag in bit 31.
  uint32_t h = 2166136261u;
  if (text != nullptr) {
    // Bytes are read as unsigned so that those from 0x80 up are not sign-extended before the XOR.
    // The explicit A to Z test keeps the result independent of the locale; the multiplication
    // wraps modulo 2^32 by design of FNV.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
      unsigned c = *p;
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      h ^= c;
      h *= 16777619u;
    }
  }
  // Bit 31 is folded into bit 0, then cleared. With no text, h is 0x811C9DC5, so bit 0 flips and
  // the result is 0x011C9DC4; a null pointer gives the same. Index records store name hashes, so a
  // change here would stop existing ones from matching.
  return (h ^ (h >> 31)) & 0x7FFFFFFFu;
}

}  // extern "C"
