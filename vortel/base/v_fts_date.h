// v_fts_date: the check of a message's 20-byte FTS-0001 date text, shared
// by the netmail squash and the echomail scan.
//
// Owns: nothing. Exposes: fts_date_ok. Reports: nothing.
#pragma once

// Checks the date text in `d` (20 bytes) in the FTS-0001 form ("01 Jan 26
// 12:00:00") or the SEAdog form ("Thu  1 Jan 26 12:00"), repairing a
// missing second blank after the year, a three-digit year and blanks in the
// tens of the day and hour in place. Byte 19 becomes NUL. True when good.
bool fts_date_ok(char (&d)[20]);
