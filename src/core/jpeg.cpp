#include "core/jpeg.h"

#include <turbojpeg.h>

#include <limits>

#include "core/crypto.h"

namespace murmelo::jpeg {
namespace {

// The largest side a JPEG frame header can carry.
constexpr std::uint32_t max_side = 65535;

int turbo_format(PixelFormat format) {
    switch (format) {
        case PixelFormat::Bgrx: return TJPF_BGRX;
        case PixelFormat::Rgbx: return TJPF_RGBX;
        case PixelFormat::Rgba: return TJPF_RGBA;
    }
    return TJPF_RGBX;
}

int turbo_subsampling(Chroma chroma) { return chroma == Chroma::Full444 ? TJSAMP_444 : TJSAMP_420; }

std::string turbo_error(void* handle) {
    return std::string("JPEG encoding failed: ") + tjGetErrorStr2(static_cast<tjhandle>(handle));
}

}  // namespace

Encoder::Encoder() : m_handle(tjInitCompress()) {}

Encoder::~Encoder() {
    tjFree(m_buffer);
    if (m_handle)
        tjDestroy(static_cast<tjhandle>(m_handle));
}

Result<std::span<const std::uint8_t>> Encoder::encode(const ImageView& image, int quality, Chroma chroma) {
    if (!m_handle)
        return Error{"the JPEG encoder could not be started"};
    if (image.width == 0 || image.height == 0 || !image.pixels)
        return Error{"JPEG encoding failed: the picture is empty"};
    if (image.width > max_side || image.height > max_side)
        return Error{"JPEG encoding failed: " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                     " is larger than a JPEG picture can be (65535 pixels a side)"};
    if (image.stride / 4 < image.width || image.stride > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        return Error{"JPEG encoding failed: the rows are shorter than the picture is wide"};

    const int subsampling = turbo_subsampling(chroma);
    const unsigned long worst = tjBufSize(static_cast<int>(image.width), static_cast<int>(image.height), subsampling);
    if (worst == static_cast<unsigned long>(-1))
        return Error{turbo_error(m_handle)};
    // Sized for the worst case once, so the encoder never reallocates behind our back.
    if (m_capacity < worst) {
        tjFree(m_buffer);
        m_capacity = 0;
        m_buffer = tjAlloc(static_cast<int>(worst));
        if (!m_buffer)
            return Error{"JPEG encoding failed: out of memory"};
        m_capacity = worst;
    }
    unsigned long size = m_capacity;
    if (tjCompress2(static_cast<tjhandle>(m_handle), image.pixels, static_cast<int>(image.width),
                    static_cast<int>(image.stride), static_cast<int>(image.height), turbo_format(image.format),
                    &m_buffer, &size, subsampling, quality, TJFLAG_NOREALLOC) != 0)
        return Error{turbo_error(m_handle)};
    return std::span<const std::uint8_t>(m_buffer, size);
}

Result<std::string> encode_base64(Encoder& encoder, const ImageView& image, int quality, Chroma chroma) {
    auto bytes = encoder.encode(image, quality, chroma);
    if (!bytes) return Error{bytes.error()};
    return crypto::base64_encode({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
}

}  // namespace murmelo::jpeg
