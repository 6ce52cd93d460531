/* The library used from C: this file is compiled as C and linked with the
 * shared libplexint.so, so the interface really is C. It writes, reads,
 * updates and kills messages in an own-format area at argv[1] (a base path
 * whose directory exists), with the program's allocator callbacks.
 * Exit status 0 when every check holds. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plexint.h"

/* Takes one message through its whole life in a newly created area: write, read back, look up by
   number and uid, kill, close. The steps build on each other, since later checks expect the area
   to hold just message 1 with uid 1. A failed check is counted and the run goes on, except after a
   NULL area or message handle, where the next call would dereference it. */
static int failures = 0;
static int checks = 0;
/* Counts calls to the allocating callbacks and is never lowered, so it shows use, not leaks. */
static long allocations = 0;

/* The calls under test sit inside the condition, which is evaluated exactly once; the macro must
   therefore never be compiled out. The do/while makes it a single statement. */
#define CHECK(cond)                                                   \
  do {                                                                \
    ++checks;                                                         \
    if (!(cond)) {                                                    \
      ++failures;                                                     \
      fprintf(stderr, "%s:%d: check failed: %s (_plexierr %u)\n",    \
              __FILE__, __LINE__, #cond, (unsigned)_plexierr);        \
    }                                                                 \
  } while (0)

static void *my_alloc(size_t n) { ++allocations; return malloc(n); }
static void my_free(void *p) { free(p); }
static void *my_resize(void *p, size_t n) { ++allocations; return realloc(p, n); }

static int lines_added = 0;
static void add_line(const char *line) { (void)line; ++lines_added; }

int main(int argc, char **argv) {
  plexi_startup start;
  plexi_area *area;
  plexi_msg *msg;
  msg_header hdr, back;
  char text[64], ctrl[64], *token;
  const char *body = "Hello from C\r";
  const char *kludges = "\001MSGID: 1:2/3 0000abcd";

  if (argc != 2) {
    fprintf(stderr, "usage: plexint_c_test BASE\n");
    return 2;
  }
  memset(&start, 0, sizeof start);
  /* An unsupported version must be refused; only version 1 is accepted, and the refused callbacks
     are not installed. */
  start.version = 2;
  CHECK(MSGOPENAPI(&start) == -1 && _plexierr == PLEXI_EPARAM);
  start.version = 1;
  start.def_zone = 2;
  start.mem_alloc = my_alloc;
  start.mem_free = my_free;
  start.mem_resize = my_resize;
  start.big_alloc = my_alloc;
  start.big_free = my_free;
  start.big_resize = my_resize;
  CHECK(MSGOPENAPI(&start) == 0);

  area = MSGOPENAREA(argv[1], PLEXI_CREATE, PLEXI_TYPE_OWN | PLEXI_TYPE_ECHO);
  CHECK(area != NULL);
  if (area == NULL) return 1;
  /* The type comes back without the echo flag that was passed in. */
  CHECK(area->num_msg == 0 && area->high_msg == 0 && area->type == PLEXI_TYPE_OWN);
  CHECK(area->api->lock_area(area) == 0);

  memset(&hdr, 0, sizeof hdr);
  strcpy(hdr.from_name, "C Caller");
  strcpy(hdr.to_name, "Somebody");
  strcpy(hdr.subject, "From C");
  hdr.dest_addr.zone = 2;
  hdr.dest_addr.net = 280;
  msg = area->api->open_msg(area, PLEXI_MSG_CREATE, 0);
  CHECK(msg != NULL);
  if (msg == NULL) return 1;
  /* The lengths include the closing NUL: body has 13 characters, so 14 bytes are written. Equal
     part and total lengths mean the text is complete in one write. */
  CHECK(area->api->write_msg(msg, 0, &hdr, body, (uint32_t)strlen(body) + 1,
                             (uint32_t)strlen(body) + 1, (uint32_t)strlen(kludges) + 1,
                             kludges) == 0);
  /* The number is already visible before the message is closed. */
  CHECK(msg->msgn == 1 && msg->frame_ofs >= 256);
  CHECK(area->api->close_msg(msg) == 0);
  CHECK(area->num_msg == 1);
  CHECK(area->api->get_next_uid(area) == 2);
  CHECK(area->api->unlock_area(area) == 0);

  msg = area->api->open_msg(area, PLEXI_MSG_READ, 1);
  CHECK(msg != NULL);
  if (msg == NULL) return 1;
  CHECK(area->api->get_text_len(msg) == strlen(body) + 1);
  CHECK(area->api->get_ctrl_len(msg) == strlen(kludges) + 1);
  /* Returns the text bytes read, 14, not the buffer size of 64. */
  CHECK(area->api->read_msg(msg, &back, 0, sizeof text, text, sizeof ctrl, ctrl) ==
        (int32_t)strlen(body) + 1);
  /* strcmp can be used because the NULs were stored with the message. */
  CHECK(strcmp(text, body) == 0 && strcmp(ctrl, kludges) == 0);
  CHECK(strcmp(back.subject, "From C") == 0 && back.umsgid == 1 && back.dest_addr.net == 280);
  CHECK(area->api->close_msg(msg) == 0);

  token = GETCTRLTOKEN(ctrl, "MSGID");
  /* The token starts with its name, and those seven characters are what is compared. */
  CHECK(token != NULL && strncmp(token, "MSGID: ", 7) == 0);
  MSGFREECTRLTOKEN(token);
  CHECK(NUMKLUDGES(ctrl) == 1);
  WRITEZPINFO(ctrl, add_line, &back);
  CHECK(VORTELHASH("Somebody") == VORTELHASH("SOMEBODY"));
  CHECK((VORTELHASH("Somebody") & 0x80000000u) == 0);

  CHECK(area->api->msgn_to_uid(area, 1) == 1);
  CHECK(area->api->uid_to_msgn(area, 1, PLEXI_UID_EXACT) == 1);
  CHECK(area->api->set_high_water(area, 1) == 0 && area->api->get_high_water(area) == 1);
  CHECK(VORTELSETMAXMSG(area, 100, 2, -1) == 0);
  CHECK(area->api->kill_msg(area, 1) == 0 && area->num_msg == 0);
  /* The && makes sure the open has failed before _plexierr is looked at. */
  CHECK(area->api->open_msg(area, PLEXI_MSG_READ, 1) == NULL && _plexierr == PLEXI_ENOTFOUND);
  CHECK(area->api->close_area(area) == 0);
  CHECK(allocations > 0); /* handles came from the program's allocator */
  CHECK(MSGCLOSEAPI() == 0);

  printf("%d passed, %d failed\n", checks - failures, failures);
  return failures == 0 ? 0 : 1;
}
