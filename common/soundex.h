// The sound-alike code of a name, used by netmail remapping.
//
// Every letter is coded with "01230120022455012623010202" (A-Z); a digit is
// kept when it is not "0" and differs from the last digit kept. The code has
// no fixed length: "Netmail" -> "5354", "Message" -> "52", "abc" -> "12".
#pragma once

#include <string>
#include <string_view>

std::string soundex(std::string_view name);
