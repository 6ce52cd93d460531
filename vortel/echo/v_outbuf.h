// v_outbuf: the outbound buffer. Packed echomail (and squashed netmail) for
// other nodes collects in one memory area of the second Buffers size and is
// written into hold-area packets by flush_outbuf: one packet file per
// destination, flavour and origin address, opened once per flush, and a
// packet already waiting in the hold area is appended to.
//
// Owns: the buffer (message bytes and the list of entries, both counted
// against its size) and the run's sent total.
// Reports (log): "!Can't create packet %s (%d), freemem=%ld", "!(Not enough
// memory for packet buffer.)", "!Disk full error while writing outbound
// packets" (then the run ends through fatal_abort with code 1).
//
// A packet is whole at every moment: a new one starts as a header and a
// terminator, and messages are appended behind the terminator, which is
// replaced last. A message larger than the whole buffer is written straight
// into its packet after the buffer has been flushed.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/fido_addr.h"

struct AREA;
struct msg_header;

// Allocates the buffer when it is not allocated; tries smaller sizes (4096
// bytes less each time, down to 16384) when memory is short, then ends the
// run through fatal_nomem.
void alloc_outbuf();
void free_outbuf();
bool outbuf_allocated();
// Bytes the buffer holds (tests).
size_t outbuf_capacity();

// Queues one packed message (14-byte header, strings, text with its NUL)
// for `dest` with flavour letter `flavour`; `area`'s own address is the
// packet's origin. With `staged` while a stage is open (below), the message
// goes to a staged packet. Returns the run's sent total.
unsigned long add_outbuf_msg(const fido_addr& dest, std::span<const uint8_t> packed, char flavour,
                             const AREA& area, bool staged = false);

// The packet flavour letter of a message's attributes: Crash and Hold 'D',
// Crash 'C', Hold 'H', else 'O'.
char flavour_of_attr(uint32_t attr);

// Packs `h` and `text` for `dest` and queues it. With `count_stat` and
// Statistics on, the node's traffic record of `area` counts it.
unsigned long build_packed_msg(const fido_addr& dest, const msg_header& h, std::string_view text,
                               uint32_t attr, const AREA& area, bool count_stat,
                               bool staged = false);

// Packs `h` with `prefix` and `text` (as one text) for queue_packed_msg,
// which queues it for one destination at a time: the buffer holds its bytes
// once for all of them. Each call replaces the message packed before.
void pack_msg(const msg_header& h, std::string_view prefix, std::string_view text);
// Queues the message pack_msg packed for `dest`, as build_packed_msg does.
unsigned long queue_packed_msg(const fido_addr& dest, uint32_t attr, const AREA& area,
                               bool count_stat, bool staged = false);

// Writes every pending message into its packet, then runs the flushed hook.
void flush_outbuf();

// Called after each flush, once every packet it wrote is complete, with
// false when a packet could not be created (its messages are not on disk):
// the scan marks as sent what is now on disk.
void set_outbuf_flushed_hook(std::function<void(bool all_written)> hook);

unsigned long outbuf_sent_total();
void reset_outbuf_sent_total();

// ------------------------------------------------------------ staging
//
// Forwarded mail belongs to the toss's unit of work: it must leave once,
// whether the unit stands or is taken back. While a unit is open, messages
// queued as staged go to staged packets instead of the hold-area packets:
// the packet's name with kHoldStagedSuffix, whole at every moment and picked
// up by no listing. A staged packet grows unit by unit through the toss;
// `note` gets "<length> <path>" of each before a unit first writes to it,
// which is where a unit that does not stand cuts it back to. The toss's end
// publishes them (outbuf_stage_finish). Messages not staged (local mail
// scanned meanwhile) go on as before.
void outbuf_stage_open(void (*note)(const std::string&));
bool outbuf_stage_active();
// Flushes the buffer (the caller syncs the staged packets' filesystem).
// False when one could not be written.
bool outbuf_stage_prepare();
// The unit stands: what it staged is kept for the publish.
void outbuf_stage_commit();
// Drops the queued staged messages and cuts the unit's staged packets back.
void outbuf_stage_discard();
void outbuf_stage_close();
// Cuts back one staged packet as noted by a unit a killed run left behind.
void discard_staged(const std::string& noted);
// Moves every staged packet of the hold area onto its hold-area packet
// (renamed, or its messages appended). Only while no unit is left
// unsettled: a staged packet then holds committed mail alone. False when
// one stays staged (logged).
bool outbuf_stage_finish();
