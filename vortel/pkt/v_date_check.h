// v_date_check: the check of a message's 20-byte date text that the scan and
// the netmail squash make before a local message leaves. It repairs the
// common faults in place (a missing second blank after the year, a
// three-digit year) and then wants either the FTS-0001 form
// "DD Mon YY  HH:MM:SS" or the SEAdog form "Www DD Mon YY HH:MM".
#pragma once

// True when the date is good (possibly after repair). Byte 19 ends up NUL.
bool fts_date_check(char (&date)[20]);
