#include "application/core/legal_notices.h"

#include "platform/text/format.h"

namespace ferrow::core {

Error ListLegalNotices(const embedded::FileTree& notices, std::FILE* out) {
  return notices.Walk([&](const embedded::FileTree::Entry& entry) -> Error {
    if (entry.is_dir) return Error();
    std::string heading = Format("# %s\n\n", entry.path);
    std::fwrite(heading.data(), 1, heading.size(), out);
    Result<embedded::File> file = notices.Open(entry.path);
    if (!file.ok()) return file.error();
    std::string_view bytes = file.value().Contents();
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) return Error();
    std::fputc('\n', out);
    std::fflush(out);
    return Error();
  });
}

}  // namespace ferrow::core
