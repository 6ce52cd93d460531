/* plexint: the message-base access library ("Plexi").
 *
 * One C interface to message areas of two formats: the one-file-per-message
 * *.MSG format (type bit 1: an area is a directory, message n is "n.msg")
 * and the own indexed format (type bit 2: an area is the base path of three
 * files, .vtd, .vti and .vtl; layout in docs/msgbase.md).
 *
 * Conventions
 * - Plain C: callable from C and C++; no exception crosses this interface.
 *   Every entry point catches everything inside and reports a failure
 *   through its result and _plexierr.
 * - Handles are library-owned. An area handle (plexi_area) comes from
 *   MSGOPENAREA and is released by its close_area operation, which also
 *   completes and releases messages still open on it. A message handle
 *   (plexi_msg) comes from open_msg and is released by close_msg. The
 *   visible fields of both are for reading; the library keeps them current
 *   after each operation. Everything behind `priv` is private.
 * - Memory: blocks the control-information functions return belong to the
 *   caller and are released with the function named beside each. Buffers
 *   passed in (headers, text, control information) stay the caller's.
 * - Errors: a failing call returns -1, 0 or NULL as stated and sets
 *   _plexierr to one of the PLEXI_E* codes below; a successful call leaves
 *   it as it was, except MSGOPENAREA, which clears it first.
 * - The library never logs and never prints; it does not end the program.
 * - Message numbers run from 1 to the area's highest number. In the own
 *   format there are no gaps: killing a message renumbers the later ones.
 *   Unique ids never change and are not reused.
 * - Single-threaded use. Areas are shared with other programs: lock_area
 *   takes an area for this process; each writing operation on an area that
 *   is not locked takes the lock for its own duration. A lock held by
 *   another program is waited for a few seconds, then the call fails with
 *   PLEXI_ELOCKED.
 * - MSGOPENAPI need not be called before MSGOPENAREA: without it the
 *   library allocates with malloc and takes zone 0 as default zone. */
#ifndef VT_PLEXINT_H
#define VT_PLEXINT_H

#include <stddef.h>
#include <stdint.h>

#include "msgbase/format/msg_header.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PLEXI_API __attribute__((visibility("default")))
#else
#define PLEXI_API
#endif

/* ------------------------------------------------------------ error codes */

#define PLEXI_EOK 0        /* no error */
#define PLEXI_EPARAM 1     /* bad argument, or an operation the handle's mode does not allow */
#define PLEXI_EDAMAGED 2   /* area files damaged (base header, chain or index) */
#define PLEXI_ENOMEM 3     /* out of memory */
#define PLEXI_EDISKFULL 4  /* no space left on the device */
#define PLEXI_ENOTFOUND 5  /* no such area or message */
#define PLEXI_EIO 6        /* any other read or write error */
#define PLEXI_EEXISTS 7    /* something else is in the way of creating the area */
#define PLEXI_ETOOBIG 8    /* the area or message would pass the 32-bit offsets */
#define PLEXI_ELOCKED 9    /* the area is locked by another program */
#define PLEXI_EACCESS 10   /* permission denied on an area file */
#define PLEXI_EBADMSG 11   /* a message's frame is damaged */

/* Code of the last failure (see the list above). */
extern PLEXI_API uint16_t _plexierr;

/* --------------------------------------------------------- library start */

/* The start-up record of MSGOPENAPI. The allocator callbacks (any may be
 * NULL: malloc, free and realloc stand in) serve the blocks the library
 * hands to the caller and its handles; the second set is for large blocks
 * and is used the same way. A callback that returns NULL makes the call that
 * needed the memory fail with PLEXI_ENOMEM. */
typedef struct plexi_startup {
  uint16_t version;  /* 1 */
  uint16_t def_zone; /* zone for addresses that carry none */
  uint16_t unused;   /* left unset by callers; ignored */
  void *(*mem_alloc)(size_t size);
  void (*mem_free)(void *block);
  void *(*mem_resize)(void *block, size_t size);
  void *(*big_alloc)(size_t size);
  void (*big_free)(void *block);
  void *(*big_resize)(void *block, size_t size);
} plexi_startup;

/* 0 on success, -1 when the version is not 1 (PLEXI_EPARAM). */
PLEXI_API int MSGOPENAPI(const plexi_startup *startup);
/* Ends use of the library. Close every area first. 0. */
PLEXI_API int MSGCLOSEAPI(void);

/* ---------------------------------------------------------- area handles */

#define PLEXI_TYPE_MSG 1     /* *.MSG format */
#define PLEXI_TYPE_OWN 2     /* own indexed format */
#define PLEXI_TYPE_ECHO 0x80 /* echomail area: carried by callers, ignored here */

#define PLEXI_OPEN 0           /* open an existing area */
#define PLEXI_CREATE 1         /* create the area, emptying one that exists
                                  (a *.MSG directory keeps its messages) */
#define PLEXI_OPEN_OR_CREATE 2 /* open it, create it when missing */

/* open_msg modes */
#define PLEXI_MSG_CREATE 0 /* number 0: a new message; else replace that message */
#define PLEXI_MSG_READ 1
#define PLEXI_MSG_UPDATE 3 /* read, and rewrite the header in place */

/* uid_to_msgn */
#define PLEXI_UID_EXACT 0
#define PLEXI_UID_PREV 2 /* the message with that id, else the nearest earlier one */

typedef struct plexi_area plexi_area;
typedef struct plexi_msg plexi_msg;

/* The operation table. Message numbers and unique ids are 32-bit. */
typedef struct plexi_ops {
  /* 0, or -1 when pending data could not be written (the handle is
   * released in either case). */
  int (*close_area)(plexi_area *area);
  /* A message handle, or NULL (PLEXI_ENOTFOUND for a number that is not
   * there). A new or replacing message enters the area once its whole text
   * (total_len of write_msg) has been written, or at close_msg. */
  plexi_msg *(*open_msg)(plexi_area *area, int mode, uint32_t msgn);
  /* Completes a message being written and releases the handle: 0, or -1
   * when the message could not be stored (it is then not in the area; a
   * write_msg that already failed to store it is not tried again). */
  int (*close_msg)(plexi_msg *msg);
  /* Reads the header (when `header` is not NULL), up to `text_bytes` bytes
   * of text from `text_ofs` on (when `text` is not NULL and `text_bytes` is
   * not 0; no NUL is added) and up to `ctrl_bytes` bytes of control
   * information (when `ctrl` is not NULL and `ctrl_bytes` is not 0). Returns
   * the text bytes read, or -1. */
  int32_t (*read_msg)(plexi_msg *msg, msg_header *header, uint32_t text_ofs,
                      uint32_t text_bytes, char *text, uint32_t ctrl_bytes, char *ctrl);
  /* First write (append 0) of a new message: header, the first `text_bytes`
   * of a text that will be `total_len` bytes long in all, and the control
   * information (`ctrl_bytes` with its NUL). Later writes (append 1) add
   * text after what is there, and may give a new header (NULL keeps it).
   * On a message opened with PLEXI_MSG_UPDATE only the header and the
   * control information may be written (*.MSG: also new text); given
   * control information replaces the old. The header's umsgid is set by the library. 0, or -1. */
  int (*write_msg)(plexi_msg *msg, int append, const msg_header *header, const char *text,
                   uint32_t text_bytes, uint32_t total_len, uint32_t ctrl_bytes,
                   const char *ctrl);
  /* 0 on success, -1 (PLEXI_ENOTFOUND for a number that is not there). */
  int (*kill_msg)(plexi_area *area, uint32_t msgn);
  /* 0, or -1 (PLEXI_ELOCKED when another program holds the area). */
  int (*lock_area)(plexi_area *area);
  int (*unlock_area)(plexi_area *area);
  /* 0 when there is no such message. */
  uint32_t (*msgn_to_uid)(plexi_area *area, uint32_t msgn);
  /* 0 when there is none (PLEXI_UID_PREV: none at or before uid). */
  uint32_t (*uid_to_msgn)(plexi_area *area, uint32_t uid, int how);
  uint32_t (*get_high_water)(plexi_area *area);
  int (*set_high_water)(plexi_area *area, uint32_t msgn);
  uint32_t (*get_text_len)(plexi_msg *msg);
  uint32_t (*get_ctrl_len)(plexi_msg *msg);
  /* The unique id the next new message will get. */
  uint32_t (*get_next_uid)(plexi_area *area);
} plexi_ops;

struct plexi_area {
  uint32_t num_msg;      /* messages in the area */
  uint32_t high_msg;     /* highest message number */
  uint16_t type;         /* PLEXI_TYPE_MSG or PLEXI_TYPE_OWN */
  const plexi_ops *api;  /* the operation table */
  void *priv;            /* library-private */
};

struct plexi_msg {
  plexi_area *area;   /* the area the message belongs to */
  uint32_t msgn;      /* its number; 0 for a new message until it is in the area */
  uint32_t frame_ofs; /* own format: offset of its frame in the .vtd file (0 until written) */
  void *priv;         /* library-private */
};

/* Opens an area: `path` is a directory (*.MSG) or a base path without
 * extension (own format), `mode` PLEXI_OPEN, PLEXI_CREATE or
 * PLEXI_OPEN_OR_CREATE, `type` the area's type word (the echo bit and other
 * bits above the two format bits are ignored). NULL on failure
 * (PLEXI_ENOTFOUND when it does not exist and mode is PLEXI_OPEN). */
PLEXI_API plexi_area *MSGOPENAREA(const char *path, int mode, int type);

/* Own format: store the limits in the area (max_msg, skip_msg, keep_days);
 * -1 leaves a limit as it is, 0 switches it off. While max_msg is set, adding
 * a message that would make the area hold more than max_msg messages first
 * removes the oldest messages after the first skip_msg ones. Other formats
 * accept and ignore the limits. 0, or -1. */
PLEXI_API int VORTELSETMAXMSG(plexi_area *area, int32_t keep_msgs, int32_t skip_msgs,
                              int32_t keep_days);

/* Puts what was written to the area so far on disk: the own format's
 * pending index and header are written, then its files are synced; a *.MSG
 * area syncs each message file stored through this handle since the last
 * call, then its directory. 0, or -1 (PLEXI_EDISKFULL, PLEXI_EIO). */
PLEXI_API int VORTELSYNCAREA(plexi_area *area);

/* Writes back what the area defers (the own format's pending index and
 * header) without syncing anything: the caller then syncs the whole
 * filesystem, which puts every file written so far on disk (a *.MSG area
 * forgets the message files VORTELSYNCAREA would have synced). 0, or -1. */
PLEXI_API int VORTELWRITEAREA(plexi_area *area);

/* Own format, under the caller's lock (lock_area): from here until the
 * area is unlocked, the frames of new messages may be held in memory and
 * written in a few large writes. write_msg then returns before its message
 * is in the file: a message counts as stored only once a later
 * VORTELWRITEAREA or VORTELSYNCAREA (or the unlock) returned 0, and a write
 * of held frames that fails is reported there. Readers of the area never
 * see a held message counted. Other formats ignore it. 0, or -1. */
PLEXI_API int VORTELHOLDWRITES(plexi_area *area);

/* The reply links of one message for VORTELSETLINKS: the message `msgn`
 * gets `reply_to` and `replies` when its unique id is still `uid`. */
typedef struct plexi_links {
  uint32_t msgn;
  uint32_t uid;
  uint32_t reply_to;
  uint32_t replies[9];
} plexi_links;

/* Rewrites the reply links (reply_to and replies, nothing else) of `count`
 * messages in place, under the area lock. A record whose message is gone or
 * now has another unique id is left out. The own format reads the frames
 * concerned and writes the changed stretches of the data file in large
 * blocks, a few system calls for the whole area instead of three per
 * message. Returns the number of headers written, or -1. */
PLEXI_API int32_t VORTELSETLINKS(plexi_area *area, const plexi_links *links, uint32_t count);

/* One header for VORTELSETHEADERS: the message `msgn` gets `header` (its
 * umsgid set by the library) when its unique id is still `uid`. */
typedef struct plexi_header_rec {
  uint32_t msgn;
  uint32_t uid;
  msg_header header;
} plexi_header_rec;

/* Rewrites the headers of `count` messages in place, under the area lock,
 * as PLEXI_MSG_UPDATE with a header alone would, one message at a time
 * (the scanner's "sent" marks). A record whose message is gone or now has
 * another unique id is left out. The own format reads the frames concerned
 * in large blocks, checks each, and writes back only the stretch of each
 * block that changed, and the index records whose hash changed, in one
 * write each. Returns the number of headers stored, or -1 (some may then
 * be rewritten and some not, each whole). */
PLEXI_API int32_t VORTELSETHEADERS(plexi_area *area, const plexi_header_rec *recs, uint32_t count);

/* One message for VORTELSETATTR: the message `msgn` gets the attribute
 * bits `set` added when its unique id is still `uid`. */
typedef struct plexi_attr_rec {
  uint32_t msgn;
  uint32_t uid;
  uint32_t set;
} plexi_attr_rec;

/* Adds attribute bits to `count` messages in place, under the area lock,
 * leaving every other field as it is stored now: what another program
 * changed in a header since the caller read it stays (the scanner's "sent"
 * marks). A record whose message is gone or now has another unique id is
 * left out. The own format writes as VORTELSETHEADERS does. Returns the
 * number of headers that hold the bits now, or -1 (some may then hold them
 * and some not). */
PLEXI_API int32_t VORTELSETATTR(plexi_area *area, const plexi_attr_rec *recs, uint32_t count);

/* Reads the header of message `msgn` and up to `ctrl_bytes` bytes of its
 * control information (when `ctrl` is not NULL) as open_msg, read_msg and
 * close_msg would, but without a message handle and without allocating: a
 * walk over a locked own-format area takes them from the library's read
 * window. Returns the control bytes stored (no NUL is added), or -1
 * (PLEXI_ENOTFOUND for a number that is not there). */
PLEXI_API int32_t VORTELREADHEADER(plexi_area *area, uint32_t msgn, msg_header *header,
                                   uint32_t ctrl_bytes, char *ctrl);

/* 32-bit hash of a NUL-terminated name or MSGID text; bit 31 is always 0
 * (the index keeps the received flag there). Blind to ASCII letter case. */
PLEXI_API uint32_t VORTELHASH(const char *text);

/* ------------------------------------------------- control information
 * The control information of a message is one NUL-terminated text of its
 * kludge lines, each starting with 0x01 ("\001MSGID: 1:2/3 12345678"). */

/* The line "NAME: value" (without the 0x01) whose keyword is `name`, or
 * NULL. Free with MSGFREECTRLTOKEN. */
PLEXI_API char *GETCTRLTOKEN(const char *ctrl, const char *name);
PLEXI_API void MSGFREECTRLTOKEN(char *token);
/* The same line copied into `out` (`out_size` bytes, NUL included; a longer
 * line is cut to fit), without allocating: the line's full length, or -1
 * when there is none. */
PLEXI_API int32_t VORTELCTRLTOKEN(const char *ctrl, const char *name, char *out,
                                  uint32_t out_size);
/* Removes every line with the keyword `name` from `ctrl`, in place. */
PLEXI_API void REMOVEFROMCTRL(char *ctrl, const char *name);
/* The control information as kludge text lines, each started by 0x01 and
 * ended by a carriage return; the AREA kludge becomes the plain "AREA:TAG"
 * line that leads an echomail message in a packet. Free with MSGFREECTRLBUF. NULL when out of
 * memory. */
PLEXI_API char *CVTCTRLTOKLUDGE(const char *ctrl);
PLEXI_API void MSGFREECTRLBUF(char *buf);
/* Moves the leading kludge lines of `text` (and a leading "AREA:" line,
 * which becomes the AREA kludge) into a new control buffer, which it
 * returns (free with MSGFREECTRLBUF; NULL when out of memory). *new_text is
 * set to where the rest of the text begins and *length (when not NULL),
 * holding the text's length on entry, is reduced to match. */
PLEXI_API char *COPYTOCONTROLBUF(char *text, char **new_text, uint32_t *length);
/* Completes `orig` and `dest` from the INTL, FMPT and TOPT lines of `ctrl`;
 * a missing zone becomes the default zone of MSGOPENAPI. */
PLEXI_API void CONVERTCONTROLINFO(const char *ctrl, msg_addr *orig, msg_addr *dest);
/* Number of kludge lines in `ctrl`. */
PLEXI_API uint32_t NUMKLUDGES(const char *ctrl);
/* Calls add_line once for each INTL, FMPT or TOPT line (with its leading
 * 0x01 and ending carriage return) that the header's addresses need and
 * that `ctrl` does not already carry. */
PLEXI_API void WRITEZPINFO(const char *ctrl, void (*add_line)(const char *line),
                           const msg_header *header);

#ifdef __cplusplus
}
#endif

#endif /* VT_PLEXINT_H */
