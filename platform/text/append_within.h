// AppendWithin: appends to a text that is read up to a size limit, growing
// its storage by doubling as usual but never past the limit, so that a read
// stopped at the limit never held (or copied into) twice the limit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace ferrow {

// Appends piece to out; limit is the most out will ever hold (the caller
// makes sure of it), and bounds the storage reserved.
inline void AppendWithin(std::string& out, std::string_view piece, std::size_t limit) {
  const std::size_t need = out.size() + piece.size();
  if (need > out.capacity()) {
    const std::size_t want = std::max(need, std::min(out.capacity() * 2, limit));
    if (want < out.capacity() * 2) {
      // reserve would round a smaller growth up to twice the capacity; a
      // fresh string takes the exact size.
      std::string bigger;
      bigger.reserve(want);
      bigger.append(out);
      out.swap(bigger);
    } else {
      out.reserve(want);
    }
  }
  out.append(piece);
}

}  // namespace ferrow
