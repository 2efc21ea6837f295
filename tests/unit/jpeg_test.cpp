#include "core/jpeg.h"

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "unit/jpeg_inspect.h"

namespace murmelo::jpeg {
namespace {

using namespace testing_support;

// Smooth gradients with hard-edged dark strokes, like a window with text on it.
struct Picture {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t stride;
    PixelFormat format;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> rgb;

    ImageView view() const { return {width, height, stride, format, bytes.data()}; }
};

Picture make_picture(std::uint32_t width, std::uint32_t height, std::uint32_t padding, PixelFormat format) {
    Picture p{width, height, width * 4 + padding, format, {}, {}};
    p.bytes.assign(std::size_t{p.stride} * height, 0xEE);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            auto r = static_cast<std::uint8_t>(x * 255 / width);
            auto g = static_cast<std::uint8_t>(y * 255 / height);
            auto b = static_cast<std::uint8_t>(160);
            if (y % 24 >= 8 && y % 24 < 10 && x % 40 < 30)
                r = g = b = 20;
            std::uint8_t* px = &p.bytes[std::size_t{y} * p.stride + std::size_t{x} * 4];
            const bool bgr = format == PixelFormat::Bgrx;
            px[0] = bgr ? b : r;
            px[1] = g;
            px[2] = bgr ? r : b;
            px[3] = format == PixelFormat::Rgba ? 255 : 0x5A;  // padding bytes must not matter
            p.rgb.insert(p.rgb.end(), {r, g, b});
        }
    }
    return p;
}

std::string decoded_file(const Result<std::string>& text) {
    if (!text)
        return {};
    auto bytes = crypto::base64_decode(*text);  // canonical padded standard Base64 only
    return bytes ? *bytes : std::string();
}

TEST(JpegEncoder, WritesBaselineJfifWithAnnexKTablesForTheQualityAndKeepsThePixels) {
    struct Case {
        PixelFormat format;
        Chroma chroma;
        std::uint32_t padding;
        std::vector<std::pair<int, int>> sampling;
    };
    const Case cases[] = {
        {PixelFormat::Bgrx, Chroma::Subsampled420, 0, {{2, 2}, {1, 1}, {1, 1}}},
        {PixelFormat::Rgbx, Chroma::Subsampled420, 12, {{2, 2}, {1, 1}, {1, 1}}},
        {PixelFormat::Rgba, Chroma::Full444, 4, {{1, 1}, {1, 1}, {1, 1}}},
    };
    Encoder encoder;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        const Picture picture = make_picture(333, 201, c.padding, c.format);
        const std::string file = decoded_file(encode_base64(encoder, picture.view(), 84, c.chroma));
        auto info = inspect_jpeg(file);
        ASSERT_TRUE(info.has_value());

        EXPECT_TRUE(info->jfif);
        EXPECT_EQ(info->jfif_major, 1);
        EXPECT_EQ(info->frame_markers, std::vector<int>{0xC0});
        EXPECT_EQ(info->precision, 8);
        EXPECT_EQ(info->width, 333);
        EXPECT_EQ(info->height, 201);
        ASSERT_EQ(info->components.size(), 3U);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(info->components[i].id, static_cast<int>(i) + 1);
            EXPECT_EQ(info->components[i].horizontal, c.sampling[i].first);
            EXPECT_EQ(info->components[i].vertical, c.sampling[i].second);
            EXPECT_EQ(info->components[i].table, i == 0 ? 0 : 1);
        }
        EXPECT_EQ(info->quantisation[0], scaled_in_file_order(annex_k_luminance, 84));
        EXPECT_EQ(info->quantisation[1], scaled_in_file_order(annex_k_chrominance, 84));
        EXPECT_EQ(info->quantisation.size(), 2U);
        ASSERT_EQ(info->huffman.size(), annex_k_huffman_bits().size());
        for (const auto& table : info->huffman)
            EXPECT_EQ(table.bits, annex_k_huffman_bits().at(table.kind)) << table.kind;
        EXPECT_TRUE(info->ends_with_eoi);

        auto pixels = decode_jpeg(file);
        ASSERT_TRUE(pixels.has_value());
        EXPECT_GE(psnr(picture.rgb, pixels->pixels), 32.0);
    }
}

TEST(JpegEncoder, ReusedEncoderFollowsEachPicturesSize) {
    Encoder encoder;
    for (auto [width, height] : {std::pair{640U, 400U}, {17U, 9U}, {1024U, 600U}}) {
        const Picture picture = make_picture(width, height, 0, PixelFormat::Bgrx);
        auto info = inspect_jpeg(decoded_file(encode_base64(encoder, picture.view(), 84, Chroma::Subsampled420)));
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->width, static_cast<int>(width));
        EXPECT_EQ(info->height, static_cast<int>(height));
        EXPECT_TRUE(info->ends_with_eoi);
    }
}

TEST(JpegEncoder, RefusesPicturesItCannotEncode) {
    std::vector<std::uint8_t> row(65536 * 4, 0);
    struct Case {
        ImageView image;
        std::string error_part;
    };
    const Case cases[] = {
        {{0, 0, 0, PixelFormat::Bgrx, row.data()}, "empty"},
        {{65536, 1, 65536 * 4, PixelFormat::Bgrx, row.data()}, "65535"},
        {{100, 1, 399, PixelFormat::Bgrx, row.data()}, "rows are shorter"},
    };
    Encoder encoder;
    for (const auto& c : cases) {
        auto result = encode_base64(encoder, c.image, 84, Chroma::Subsampled420);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
    }
}

}  // namespace
}  // namespace murmelo::jpeg
