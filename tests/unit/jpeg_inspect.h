#pragma once

#include <turbojpeg.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Reads a JPEG file's markers and pixels independently of the encoder under test.
namespace murmelo::testing_support {

struct JpegComponent {
    int id = 0;
    int horizontal = 0;
    int vertical = 0;
    int table = 0;
};

struct JpegHuffman {
    int kind = 0;  // class << 4 | id
    std::array<int, 16> bits{};
    std::vector<int> values;
};

struct JpegInfo {
    bool jfif = false;
    int jfif_major = 0;
    std::vector<int> frame_markers;  // SOFn marker bytes seen
    int precision = 0;
    int width = 0;
    int height = 0;
    std::vector<JpegComponent> components;
    std::map<int, std::array<int, 64>> quantisation;  // by table id, in file (zig-zag) order
    std::vector<JpegHuffman> huffman;
    bool ends_with_eoi = false;
    // Every marker in the file in order (0xD8 for SOI ... 0xD9 for EOI), restarts in the scan
    // included; stuffed zero bytes and fill bytes are not markers.
    std::vector<int> markers;
    int restart_interval = 0;  // from DRI, 0 without one
};

inline std::optional<JpegInfo> inspect_jpeg(const std::string& file) {
    auto byte = [&](std::size_t at) { return static_cast<int>(static_cast<unsigned char>(file[at])); };
    if (file.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8)
        return std::nullopt;
    JpegInfo info;
    info.ends_with_eoi = byte(file.size() - 2) == 0xFF && byte(file.size() - 1) == 0xD9;
    info.markers.push_back(0xD8);
    std::size_t at = 2;
    while (at + 4 <= file.size()) {
        if (byte(at) != 0xFF)
            return std::nullopt;
        const int marker = byte(at + 1);
        const std::size_t length = static_cast<std::size_t>(byte(at + 2) << 8 | byte(at + 3));
        const std::size_t body = at + 4;
        if (at + 2 + length > file.size())
            return std::nullopt;
        info.markers.push_back(marker);
        if (marker == 0xDD) {
            info.restart_interval = byte(body) << 8 | byte(body + 1);
        } else if (marker == 0xE0 && file.compare(body, 5, std::string("JFIF\0", 5)) == 0) {
            info.jfif = true;
            info.jfif_major = byte(body + 5);
        } else if (marker == 0xDB) {
            for (std::size_t p = body; p < at + 2 + length; p += 65) {
                std::array<int, 64> table{};
                for (std::size_t i = 0; i < 64; ++i)
                    table[i] = byte(p + 1 + i);
                info.quantisation[byte(p) & 0x0F] = table;
                if (byte(p) >> 4 != 0)
                    return std::nullopt;  // 16-bit tables are not baseline
            }
        } else if (marker == 0xC4) {
            for (std::size_t p = body; p < at + 2 + length;) {
                JpegHuffman table;
                table.kind = byte(p);
                int count = 0;
                for (std::size_t i = 0; i < 16; ++i)
                    count += table.bits[i] = byte(p + 1 + i);
                for (int i = 0; i < count; ++i)
                    table.values.push_back(byte(p + 17 + static_cast<std::size_t>(i)));
                info.huffman.push_back(table);
                p += 17 + static_cast<std::size_t>(count);
            }
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            info.frame_markers.push_back(marker);
            info.precision = byte(body);
            info.height = byte(body + 1) << 8 | byte(body + 2);
            info.width = byte(body + 3) << 8 | byte(body + 4);
            for (int i = 0; i < byte(body + 5); ++i) {
                const std::size_t c = body + 6 + 3 * static_cast<std::size_t>(i);
                info.components.push_back({byte(c), byte(c + 1) >> 4, byte(c + 1) & 0x0F, byte(c + 2)});
            }
        } else if (marker == 0xDA) {
            // Entropy-coded data: only restarts and the end may interrupt it.
            for (std::size_t p = at + 2 + length; p + 1 < file.size(); ++p) {
                if (byte(p) != 0xFF || byte(p + 1) == 0x00 || byte(p + 1) == 0xFF)
                    continue;
                info.markers.push_back(byte(p + 1));
                ++p;
            }
            break;
        }
        at += 2 + length;
    }
    return info;
}

struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // RGB, tightly packed
};

inline std::optional<Rgb> decode_jpeg(const std::string& file) {
    tjhandle handle = tjInitDecompress();
    if (!handle)
        return std::nullopt;
    Rgb out;
    int subsampling = 0;
    int colourspace = 0;
    auto* data = reinterpret_cast<const unsigned char*>(file.data());
    bool ok = tjDecompressHeader3(handle, data, static_cast<unsigned long>(file.size()), &out.width, &out.height, &subsampling, &colourspace) == 0;
    if (ok) {
        out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
        ok = tjDecompress2(handle, data, static_cast<unsigned long>(file.size()), out.pixels.data(), out.width, 0, out.height, TJPF_RGB,
                           TJFLAG_ACCURATEDCT) == 0;
    }
    tjDestroy(handle);
    return ok ? std::optional<Rgb>(std::move(out)) : std::nullopt;
}

// Peak signal-to-noise ratio in dB of `decoded` against `expected`, both RGB.
inline double psnr(const std::vector<std::uint8_t>& expected, const std::vector<std::uint8_t>& decoded) {
    if (expected.size() != decoded.size() || expected.empty())
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const double d = double(expected[i]) - double(decoded[i]);
        sum += d * d;
    }
    const double mse = sum / double(expected.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// ITU-T T.81 Annex K tables, natural order, and the zig-zag order files store them in.
inline constexpr std::array<int, 64> annex_k_luminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24,  40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35,  55,  64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
inline constexpr std::array<int, 64> annex_k_chrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
inline constexpr std::array<int, 64> zigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The IJG quality scaling: 5000/q below 50, 200 - 2q from 50, clamped to 1..255.
inline std::array<int, 64> scaled_in_file_order(const std::array<int, 64>& natural, int quality) {
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::array<int, 64> out{};
    for (std::size_t i = 0; i < 64; ++i) {
        const int value = (natural[static_cast<std::size_t>(zigzag[i])] * scale + 50) / 100;
        out[i] = value < 1 ? 1 : value > 255 ? 255 : value;
    }
    return out;
}

// Annex K.3 code lengths: DC luminance, AC luminance, DC chrominance, AC chrominance.
inline const std::map<int, std::array<int, 16>>& annex_k_huffman_bits() {
    static const std::map<int, std::array<int, 16>> bits = {
        {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}},
        {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
        {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}},
    };
    return bits;
}

}  // namespace murmelo::testing_support
