// File and path helpers: existence tests (with wildcards), the unique rename
// used for files set aside (.BAD packets, bad bundles), and absolute paths.
//
// Paths use "/" (Linux). The "drive root" is "/". Wildcards "*" and "?"
// match case-blind in the last path component only.
//
// Exposes: the name helpers (base_name, dir_part, join_path, cut_extension,
// extension_of, with_extension), file_exists, dir_exists, rename_unique,
// next_unique_name, full_path. rename_unique never overwrites an existing
// file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// ------------------------------------------------------------ names

// The last component: the text after the last '/'.
std::string base_name(std::string_view path);
// The directory part: up to and including the last '/' ("" when none).
std::string dir_part(std::string_view path);
// `name` inside `dir`: one '/' between them; an empty `dir` gives `name`.
std::string join_path(std::string_view dir, std::string_view name);
// The path without its extension: cut at the last '.' when that '.' is in the
// last component. Names without an extension stay as they are.
std::string cut_extension(std::string_view path);
// The extension of the last component without its dot ("" when none).
std::string extension_of(std::string_view path);
// `path` with its extension replaced by `ext` (added when there is none).
std::string with_extension(std::string_view path, std::string_view ext);

// ------------------------------------------------------------ files

// True when a directory search for `name` finds at least one entry that is
// not a directory. The last component may hold wildcards and is matched
// case-blind (an exact match is tried first).
bool file_exists(std::string_view name);

// "/" counts as present without a check; otherwise one trailing "/" is
// removed and the path must be an existing directory.
bool dir_exists(std::string_view path);

// A replacement for the plain rename, e.g. a copy across file systems.
// Returns 0 on success; on failure -1 with errno set (EXDEV = different
// devices). It must not overwrite `to` when it exists.
using rename_mover = std::function<int(const std::string& from, const std::string& to)>;

// Renames `from` to `to`; when `to` is taken, counts the extension of `to`
// up (X.BAD, X.BA0 .. X.BA9, X.B00 .. X.999, then into the base name) until
// a free name is found. `chosen` (may be null) receives the name used.
// Returns 0 on success, -1 on failure (then `from` stays in place).
int rename_unique(std::string_view from, std::string_view to, std::string* chosen,
                  const rename_mover& mover = {});

// One step of the name counting of rename_unique, in place. Returns false
// when counting reaches a "/", "\" or ":" (no further name).
bool next_unique_name(std::string& name);

// Absolute form of `name`: a leading "$" dropped, a relative name joined to
// the current directory, "." and ".." resolved textually.
std::string full_path(std::string_view name);
