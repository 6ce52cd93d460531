// v_pkt_report: what the log says about an inbound packet's header, and the
// FTSC product names it uses.
//
// Reports (log): the two header lines of report_pkt_header.
#pragma once

#include <string>
#include <string_view>

#include "vortel/records/v_pkt_codec.h"

// The FTSC product name of `code`, or null when the list has none.
const char* pkt_product_name(unsigned code);
// The name, or the code as two lower-case hex digits.
std::string pkt_product_text(unsigned code);
// The two log lines about a packet's header, naming the packet by `name` as given.
void report_pkt_header(std::string_view name, const pkt_header& h);
