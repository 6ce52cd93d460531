// The toss: packets and bundles from the inbound directories into the areas.
#pragma once

#include <cstdint>
#include <string>

// The whole toss step of one cycle. `echotoss_name` is the -f file (empty when
// none), `resumed` tells whether the previous cycle stopped at MaxMsgs and this
// one continues where it left off, `run_start` the run's start time.
void toss_mail(const std::string& echotoss_name, bool resumed, int64_t run_start);

// The run's totals for the closing log line: messages tossed, and echomail
// messages queued for links (by the one-pass toss and the scan).
long tossed_total();
long sent_total();
