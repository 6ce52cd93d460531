// Case-blind name lookups through listings of directories kept in memory
// (internal to the platform layer). A toss that makes a thousand areas in
// one directory would otherwise read the whole directory for each new area,
// which grows with the square of the number of areas.
//
// A listing is believed while the directory's device, inode, change and
// modification times are what they were when it was read, or when this
// process last made a file in it (the file is added to the listing).
// A change made by another program between one of ours and the look at the
// directory that follows it is not seen (the same window as between a
// lookup and a create).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::dir_listing {

// For each of `bases`: the first entry of `dir` (in byte order) whose name
// equals it case-blind, or nullopt. Reads the directory only when its kept
// listing is out of date.
std::vector<std::optional<std::string>> find(const std::string& dir,
                                             const std::vector<std::string_view>& bases);

// Around a create of `path` by this process: `current` is called just
// before it (true when a listing of its directory is kept and up to date),
// `note_made` after it succeeded with what `current` returned, so that the
// listing takes the new name and stays believed. Any other change (ours
// or another program's) makes the listing out of date, to be read again.
bool current(const std::string& path);
void note_made(const std::string& path, bool was_current);

// Directories listed since the process started (tests).
unsigned long reads();

}  // namespace plat::dir_listing
