#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace murmelo
