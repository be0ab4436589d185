// Clipping of a layer against the canvas, hoisted out of the pixel loop. The merge tests every
// layer row and column with wrapping signed 32-bit arithmetic; these give, once per layer, exactly
// the rows and columns those tests let through.
#pragma once

#include <cstdint>

#include "merge/WrappingMath.h"
#include "pixcomp/abi.h"

namespace pixcomp::merge {

// A half-open range [first, end) of layer rows or columns.
struct Span {
    int32_t first;
    int32_t end;

    bool Empty() const { return first >= end; }
    int32_t Count() const { return Empty() ? 0 : end - first; }
};

// The i in [0, count) for which offset + i, wrapped to signed 32 bits, lies in [0, limit).
//
// As i grows the wrapped sum steps through the 2^32 values in cyclic order, so the i that land in
// [0, limit) form the cyclic range that starts where the sum wraps to 0, start = -offset mod 2^32,
// and runs limit values on. Both count and limit are below 2^31, so that range meets [0, count)
// in one piece: when it runs past 2^32 its first part starts above 2^31 - 1, beyond any i.
inline Span VisibleSpan(int32_t offset, int32_t count, int32_t limit) {
    if (count <= 0 || limit <= 0) return {0, 0};
    constexpr uint64_t kCycle = uint64_t{1} << 32;
    const uint64_t start = (kCycle - static_cast<uint32_t>(offset)) % kCycle;
    const uint64_t stop = start + static_cast<uint64_t>(limit);
    const uint64_t size = static_cast<uint64_t>(count);
    if (stop > kCycle) {
        const uint64_t end = stop - kCycle < size ? stop - kCycle : size;
        return {0, static_cast<int32_t>(end)};
    }
    if (start >= size) return {0, 0};
    return {static_cast<int32_t>(start), static_cast<int32_t>(stop < size ? stop : size)};
}

// Where a layer falls on the canvas: the offsets of its rows and columns and the rows and columns
// the definition's tests let through, found once per layer.
struct LayerClip {
    int32_t dx, dy;
    Span rows, columns;

    LayerClip(const RectInt& canvasRect, const RectInt& rect)
        : dx(WrappingSub(rect.x, canvasRect.x)),
          dy(WrappingSub(rect.y, canvasRect.y)),
          rows(VisibleSpan(dy, rect.height, canvasRect.height)),
          columns(VisibleSpan(dx, rect.width, canvasRect.width)) {}

    bool Empty() const { return rows.Empty() || columns.Empty(); }
    int32_t FirstCol() const { return WrappingAdd(dx, columns.first); }
};

}  // namespace pixcomp::merge
