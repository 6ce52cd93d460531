// v_archiver: the archiver definition file (Archiver ... End blocks with Add,
// Extract and Ident statements), identification of a bundle by its ident
// bytes, and command building from a template.
//
// Commands are built as argument vectors: the template is split into words
// first and %a, %f and %% are replaced inside each word, so a file name stays
// one argument whatever it holds. A name that begins with '-' is passed as
// "./name" so that no program reads it as an option.
//
// Reports: malformed archiver-file lines on the console.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vortel/core/v_config.h"

inline constexpr size_t kArchiverLineMax = 119;

// Reads the archiver file `name`. The list holds the block that comes last in
// the file first. *opened (may be null) tells whether the file could be read;
// an unreadable file gives an empty list.
std::vector<archiver> read_archiver_file(const std::string& name, bool* opened = nullptr);
// The same over text in memory.
std::vector<archiver> read_archiver_text(std::string_view text);

// True when the archiver's ident bytes stand at its offset in `bytes`, the
// whole content of a file (or at least its head and tail: `file_size` is the
// real size and `bytes` begins at `base`).
bool ident_matches(const archiver& a, std::string_view bytes, uint64_t base, uint64_t file_size);
// True when the archiver's ident bytes stand at its offset in the file `path`.
bool archiver_identifies(const archiver& a, const std::string& path);
// The archiver of the bundle `path`: the first record of config.archivers
// that identifies it, else the first record; null when there is none.
const archiver* identify_bundle(const std::string& path);

// The argument vector for `tmpl` with %a = archive, %f = file, %% = '%';
// other "%x" stay as they are. Text put in by a replacement is not scanned
// again. `archive` and `file` beginning with '-' are passed as "./...".
std::vector<std::string> build_command(std::string_view archive, std::string_view file,
                                       std::string_view tmpl);
// The argument vector as one line for messages (words joined by blanks).
std::string command_text(const std::vector<std::string>& argv);
