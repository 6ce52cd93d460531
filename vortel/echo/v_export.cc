// Stand-ins until the export is built (see v_export.h).
#include "vortel/echo/v_export.h"

bool echo_forwarding_ready() { return false; }
int forward_echo_msg(const AREA&, pkt_context&, std::string&) { return kForwardNone; }
