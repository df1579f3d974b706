// The listing that -legal prints: every file of the legal-notice tree in the
// walk's order (depth first, byte order of names, so the root's LICENSE.txt
// comes first), each as a line "# PATH", an empty line, the file's bytes
// unchanged and a line feed. Folders print nothing.
#pragma once

#include <cstdio>

#include "platform/embedded/file_tree.h"
#include "platform/text/error.h"

namespace ferrow::core {

// Writes the listing to out. Error: a file of the tree that cannot be opened
// (the tree's error text). A file whose bytes cannot be written is left
// without its closing line feed and the listing goes on.
Error ListLegalNotices(const embedded::FileTree& notices, std::FILE* out);

}  // namespace ferrow::core
