// Whether writing to one path would write over the file another path names:
// the one rule of every job that must never overwrite its own input.
#pragma once

#include <filesystem>

namespace korvinta::files {

// True when `a` and `b` name the same file, now or once the missing folders
// of either have been created. Each path is made absolute and resolved the way
// the system will resolve it: the symbolic links of the part that exists,
// then "." and ".." of the part that does not (those folders will be plain
// folders once made). The results are compared component by component, "/"
// and "\" both separating and repeated or trailing separators not counting.
// Two existing files are also the same when they are one file under two
// names (a hard link): same device and inode.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace korvinta::files
