// v_abbs: declaring message areas and reading the area list file (the
// AREAS.BBS layout: an optional origin line, then "path tag flags links").
//
// Exposes: declare_area (used by the area statements of VORTEL.CFG and by the
// area list) and read_area_list (status-returning, over a file or text).
//
// Reports: malformed area words as console messages or '!' log lines; the
// word is skipped and reading goes on. An area declared before any Address,
// an area list that cannot be opened, and an echomail redeclaration of a
// netmail or duplicates area are fatal and returned as a cfg_fatal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vortel/core/v_config.h"

// Word separators inside an area definition: blank, tab, line ends and ';'.
inline constexpr std::string_view kAreaSeparators = " \t\r\n;";

// Creates or updates the area `tag` (upper-cased) with `path`; `rest` holds
// its flags and links; `type` and `kind` are ORed into AREA.type and
// AREA.flag. Returns the area, or null when path or tag is missing (message
// shown) or on a fatal condition (stored in *fatal).
AREA* declare_area(std::string_view path, std::string_view tag, std::string_view rest,
                   uint16_t type, uint16_t kind, cfg_fatal* fatal);

// Reads the area list file `name`; nothing happens for an empty name.
cfg_fatal read_area_list(const std::string& name);
// The same over text in memory; `name` is used in messages.
cfg_fatal read_area_list_text(std::string_view text, const std::string& name);
