#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/image.h"
#include "core/result.h"

namespace murmelo::jpeg {

enum class Chroma { Subsampled420, Full444 };

// Baseline JFIF, YCbCr, the standard tables scaled for `quality`, standard Huffman tables.
// Keeps its compressor and output buffer from one picture to the next; one thread at a time.
class Encoder {
public:
    Encoder();
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // The bytes stay valid until the next call.
    Result<std::span<const std::uint8_t>> encode(const ImageView& image, int quality, Chroma chroma);

private:
    void* m_handle = nullptr;
    unsigned char* m_buffer = nullptr;
    unsigned long m_capacity = 0;
};

// The picture as a JPEG file in standard Base64 with padding, built in a single allocation.
Result<std::string> encode_base64(Encoder& encoder, const ImageView& image, int quality, Chroma chroma);

}  // namespace murmelo::jpeg
