/*
 * Looks up stored records and frames by kind and 1-based number, giving nullptr outside 1 to 100
 * or where no frame was read.
 */
#include "frame_store.h"

namespace qualt1 {

const FrameRecord* FrameStore::record(FrameKind kind, std::size_t n) const
{
    if (n < 1 || n > capacity) return nullptr;
    return &(kind == FrameKind::A ? framesA_ : framesB_)[n - 1];
}

const Frame* FrameStore::frame(FrameKind kind, std::size_t n) const
{
    if (n < 1 || n > capacity) return nullptr;
    const auto& read = (kind == FrameKind::A ? readA_ : readB_)[n - 1];
    return read ? &*read : nullptr;
}

}  // namespace qualt1
