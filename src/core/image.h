#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>

#include "core/result.h"

namespace murmelo {

// Byte order of one 32-bit pixel in memory.
enum class PixelFormat { Bgrx, Rgbx, Rgba };

// Pixels owned by someone else: rows of `stride` bytes, top row first, 4 bytes per pixel.
struct ImageView {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
    PixelFormat format = PixelFormat::Bgrx;
    const std::uint8_t* pixels = nullptr;
};

// Rows [top, bottom) of a picture.
struct RowSpan {
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
    friend bool operator==(const RowSpan&, const RowSpan&) = default;
};
// Every row of any picture.
inline constexpr RowSpan every_row{0, std::numeric_limits<std::uint32_t>::max()};
// Rows that may have changed: all of them.
inline constexpr std::span<const RowSpan> all_rows{&every_row, 1};

// A picture that arrives in pieces from the top: told how many rows from the top hold their
// pixels, each time more do.
using RowsArrived = std::function<void(std::uint32_t rows)>;
// Brings the rows of a picture whose view was handed out first, reporting each piece as it lands;
// returns once every row is there or the reading failed.
using RowSource = std::function<Result<void>(const RowsArrived& arrived)>;

}  // namespace murmelo
