#include "core/jpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <fstream>
#include <random>
#include <set>

#include "core/crypto.h"
#include "core/jpeg_bands.h"
#include "unit/jpeg_inspect.h"
#include "unit/temp_dir.h"

namespace murmelo {
void PrintTo(const RowSpan& rows, std::ostream* out) { *out << "[" << rows.top << ", " << rows.bottom << ")"; }
}  // namespace murmelo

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

// Random noise over the lower third, the hardest part for an encoder, with escaped 0xFF bytes.
void add_noise(Picture& p) {
    std::mt19937 random(7);
    const bool bgr = p.format == PixelFormat::Bgrx;
    for (std::uint32_t y = p.height * 2 / 3; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const auto r = static_cast<std::uint8_t>(random()), g = static_cast<std::uint8_t>(random()),
                       b = static_cast<std::uint8_t>(random());
            std::uint8_t* px = &p.bytes[std::size_t{y} * p.stride + std::size_t{x} * 4];
            px[0] = bgr ? b : r;
            px[1] = g;
            px[2] = bgr ? r : b;
            std::uint8_t* rgb = &p.rgb[(std::size_t{y} * p.width + x) * 3];
            rgb[0] = r;
            rgb[1] = g;
            rgb[2] = b;
        }
    }
}

std::string as_file(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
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

TEST(BandLayout, CutsWholeMcuRowsAndKeepsTheRestartIntervalInSixteenBits) {
    struct Case {
        std::uint32_t width, height;
        Chroma chroma;
        std::uint32_t mcu, mcus_per_row, rows_per_band, bands;
    };
    const Case cases[] = {
        {1920, 1080, Chroma::Subsampled420, 16, 120, 9, 8},   // 68 MCU rows, the last band 5
        {2560, 1440, Chroma::Subsampled420, 16, 160, 12, 8},  // 90 MCU rows
        {333, 201, Chroma::Full444, 8, 42, 4, 7},             // no band under 4 MCU rows
        {1, 1, Chroma::Subsampled420, 16, 1, 1, 1},
        {17, 3000, Chroma::Subsampled420, 16, 2, 24, 8},      // tall and narrow
        {3000, 40, Chroma::Subsampled420, 16, 188, 3, 1},     // too short to cut
        {65535, 8192, Chroma::Full444, 8, 8192, 7, 147},      // 8 rows would be 65536 MCUs
        {65535, 65535, Chroma::Subsampled420, 16, 4096, 15, 274},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const BandLayout layout = band_layout(c.width, c.height, c.chroma);
        EXPECT_EQ(layout.mcu_height, c.mcu);
        EXPECT_EQ(layout.mcus_per_row, c.mcus_per_row);
        EXPECT_EQ(layout.rows_per_band, c.rows_per_band);
        EXPECT_EQ(layout.band_count, c.bands);
        EXPECT_LE(layout.restart_interval(), 65535U);
        // The bands cover the picture and the last one is not empty.
        EXPECT_GE(layout.band_count * layout.band_height(), c.height);
        EXPECT_LT((layout.band_count - 1) * layout.band_height(), c.height);
    }
}

TEST(BandEncoder, JoinsBandsIntoOneBaselineFileThatDecodesAsTheSingleEncodersDoes) {
    struct Case {
        std::uint32_t width, height, padding;
        PixelFormat format;
        Chroma chroma;
    };
    const Case cases[] = {
        {1920, 1080, 0, PixelFormat::Bgrx, Chroma::Subsampled420},
        {1001, 777, 8, PixelFormat::Rgbx, Chroma::Subsampled420},  // neither side a multiple of 16
        {333, 201, 4, PixelFormat::Rgba, Chroma::Full444},
        {17, 3000, 0, PixelFormat::Bgrx, Chroma::Subsampled420},   // tall and narrow
        {4100, 100, 0, PixelFormat::Bgrx, Chroma::Full444},        // wide and short
        {64, 1300, 0, PixelFormat::Bgrx, Chroma::Subsampled420},   // more bands than 8 restarts
    };
    BandEncoder bands(3);
    Encoder single;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Picture picture = make_picture(c.width, c.height, c.padding, c.format);
        add_noise(picture);
        const BandLayout layout = band_layout(c.width, c.height, c.chroma);
        ASSERT_GT(layout.band_count, 1U);

        auto encoded = bands.encode(picture.view(), 84, c.chroma);
        ASSERT_TRUE(encoded) << encoded.error();
        const std::string file = as_file(*encoded);
        auto info = inspect_jpeg(file);
        ASSERT_TRUE(info.has_value());

        // One SOI, one set of tables (two quantisation, four Huffman), one DRI, one frame, one
        // scan, one EOI; RST0..7 in turn between the bands.
        std::vector<int> expected = {0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDD, 0xDA};
        for (std::uint32_t i = 0; i + 1 < layout.band_count; ++i)
            expected.push_back(0xD0 + static_cast<int>(i % 8));
        expected.push_back(0xD9);
        EXPECT_EQ(info->markers, expected);
        EXPECT_EQ(info->restart_interval, static_cast<int>(layout.restart_interval()));
        EXPECT_EQ(info->frame_markers, std::vector<int>{0xC0});
        EXPECT_EQ(info->width, static_cast<int>(c.width));
        EXPECT_EQ(info->height, static_cast<int>(c.height));
        EXPECT_EQ(info->quantisation[0], scaled_in_file_order(annex_k_luminance, 84));
        EXPECT_EQ(info->quantisation[1], scaled_in_file_order(annex_k_chrominance, 84));
        ASSERT_EQ(info->huffman.size(), annex_k_huffman_bits().size());
        for (const auto& table : info->huffman)
            EXPECT_EQ(table.bits, annex_k_huffman_bits().at(table.kind)) << table.kind;

        auto pixels = decode_jpeg(file);
        ASSERT_TRUE(pixels.has_value());
        // The bands end on MCU rows, so their pixels are coded exactly as in one piece.
        auto whole = single.encode(picture.view(), 84, c.chroma);
        ASSERT_TRUE(whole);
        auto reference = decode_jpeg(as_file(*whole));
        ASSERT_TRUE(reference.has_value());
        EXPECT_EQ(psnr(reference->pixels, pixels->pixels), 99.0);
        // Above the noise the picture is kept as well as by one encoder.
        const std::size_t calm = std::size_t{c.width} * (c.height * 2 / 3) * 3;
        EXPECT_GE(psnr({picture.rgb.begin(), picture.rgb.begin() + static_cast<std::ptrdiff_t>(calm)},
                       {pixels->pixels.begin(), pixels->pixels.begin() + static_cast<std::ptrdiff_t>(calm)}),
                  30.0);
    }
}

TEST(BandEncoder, SamePixelsGiveTheSameBytesWhateverTheThreads) {
    Picture picture = make_picture(1280, 720, 0, PixelFormat::Bgrx);
    add_noise(picture);
    BandEncoder one(1);
    BandEncoder four(4);
    auto first = one.encode(picture.view(), 84, Chroma::Subsampled420);
    ASSERT_TRUE(first);
    const std::string expected = as_file(*first);
    for (int round = 0; round < 3; ++round) {
        auto again = four.encode(picture.view(), 84, Chroma::Subsampled420);
        ASSERT_TRUE(again);
        EXPECT_EQ(as_file(*again), expected);
    }
    // A smaller picture after a bigger one: fewer bands, nothing left over from before.
    const Picture small = make_picture(300, 200, 0, PixelFormat::Bgrx);
    auto banded = four.encode(small.view(), 84, Chroma::Subsampled420);
    auto reference = one.encode(small.view(), 84, Chroma::Subsampled420);
    ASSERT_TRUE(banded && reference);
    EXPECT_EQ(as_file(*banded), as_file(*reference));
}

TEST(BandEncoder, PicturesOfOneBandAreTheSingleEncodersBytes) {
    BandEncoder bands(2);
    Encoder single;
    for (auto [width, height] : {std::pair{1U, 1U}, {3000U, 40U}, {100U, 63U}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const Picture picture = make_picture(width, height, 0, PixelFormat::Bgrx);
        auto banded = bands.encode(picture.view(), 84, Chroma::Subsampled420);
        auto whole = single.encode(picture.view(), 84, Chroma::Subsampled420);
        ASSERT_TRUE(banded && whole);
        EXPECT_EQ(as_file(*banded), as_file(*whole));
        auto info = inspect_jpeg(as_file(*banded));
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->restart_interval, 0);
    }
    std::vector<std::uint8_t> row(65536 * 4, 0);
    auto refused = encode_base64(bands, {65536, 64, 65536 * 4, PixelFormat::Bgrx, row.data()}, 84,
                                 Chroma::Subsampled420);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("65535"), std::string::npos) << refused.error();
}

// A picture whose rows land in a buffer piece by piece, as a screen read in pieces does: rows
// not yet arrived hold other pixels, so a band encoded before its rows shows in the bytes.
struct ArrivingPicture {
    const Picture& source;
    std::vector<std::uint8_t> bytes;

    explicit ArrivingPicture(const Picture& picture) : source(picture), bytes(picture.bytes.size(), 0x00) {}
    ImageView view() const { return {source.width, source.height, source.stride, source.format, bytes.data()}; }

    // Copies the rows up to each of `bottoms` in turn and reports them; fails before `failing_at`.
    RowSource in_pieces(std::vector<std::uint32_t> bottoms, std::optional<std::uint32_t> failing_at = {}) {
        return [this, bottoms, failing_at](const RowsArrived& arrived) -> Result<void> {
            std::uint32_t done = 0;
            for (std::uint32_t bottom : bottoms) {
                if (failing_at && bottom > *failing_at)
                    return Error{"the screen could not be read: BadMatch"};
                std::memcpy(bytes.data() + std::size_t{done} * source.stride,
                            source.bytes.data() + std::size_t{done} * source.stride,
                            std::size_t{bottom - done} * source.stride);
                done = bottom;
                arrived(bottom);
                // Gives the helpers time to take bands whose rows have not arrived.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return {};
        };
    }
};

TEST(BandEncoder, PicturesArrivingInPiecesGiveTheBytesOfTheWholePicture) {
    struct Case {
        std::string name;
        std::uint32_t width, height;
        std::size_t threads;
        std::vector<std::uint32_t> bottoms;
    };
    const Case cases[] = {
        {"top eighth, then the rest", 1920, 1080, 2, {144, 1080}},
        {"pieces across band edges", 1001, 777, 3, {7, 200, 201, 650, 777}},
        {"row by row at first", 640, 480, 4, {1, 2, 3, 4, 5, 300, 480}},
        {"one piece", 800, 600, 2, {600}},
        {"one thread", 800, 600, 1, {100, 600}},
        {"a single band", 300, 40, 2, {16, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture = make_picture(c.width, c.height, 4, PixelFormat::Bgrx);
        add_noise(picture);
        BandEncoder reference(1);
        auto whole = reference.encode(picture.view(), 84, Chroma::Subsampled420);
        ASSERT_TRUE(whole);
        const std::string expected = as_file(*whole);

        BandEncoder bands(c.threads);
        for (int round = 0; round < 2; ++round) {
            ArrivingPicture arriving(picture);
            auto encoded = bands.encode(arriving.view(), 84, Chroma::Subsampled420, arriving.in_pieces(c.bottoms));
            ASSERT_TRUE(encoded) << encoded.error();
            // Compared as a whole: a failure would print two frames of binary.
            EXPECT_TRUE(as_file(*encoded) == expected) << "the bytes differ from the whole picture's";
        }
    }
}

TEST(BandEncoder, AReadingThatFailsIsTheResultAndLeavesTheEncoderUsable) {
    Picture picture = make_picture(1280, 720, 0, PixelFormat::Rgbx);
    add_noise(picture);
    BandEncoder bands(2);
    for (std::optional<std::uint32_t> failing_at : {std::optional<std::uint32_t>(0), {100}, {600}}) {
        SCOPED_TRACE(*failing_at);
        ArrivingPicture arriving(picture);
        auto failed = encode_base64(bands, arriving.view(), 84, Chroma::Subsampled420,
                                    arriving.in_pieces({90, 400, 720}, failing_at));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "the screen could not be read: BadMatch");
    }
    // A single band's picture fails the same way, before any encoding.
    ArrivingPicture small(picture);
    auto refused = bands.encode({100, 40, picture.stride, PixelFormat::Rgbx, small.bytes.data()}, 84,
                                Chroma::Subsampled420, small.in_pieces({40}, 0));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the screen could not be read: BadMatch");

    BandEncoder reference(1);
    auto expected = reference.encode(picture.view(), 84, Chroma::Subsampled420);
    ArrivingPicture arriving(picture);
    auto after = bands.encode(arriving.view(), 84, Chroma::Subsampled420, arriving.in_pieces({90, 720}));
    ASSERT_TRUE(expected && after) << (after ? "" : after.error());
    EXPECT_TRUE(as_file(*after) == as_file(*expected)) << "the bytes differ from the whole picture's";
}

// Draws a dark bar with a seed's colour over rows [top, bottom) of a picture.
void draw_rows(Picture& p, std::uint32_t top, std::uint32_t bottom, std::uint8_t seed) {
    for (std::uint32_t y = top; y < std::min(bottom, p.height); ++y)
        for (std::uint32_t x = p.width / 4; x < p.width / 2; ++x) {
            std::uint8_t* px = &p.bytes[std::size_t{y} * p.stride + std::size_t{x} * 4];
            px[0] = seed;
            px[1] = static_cast<std::uint8_t>(x + y);
            px[2] = static_cast<std::uint8_t>(255 - seed);
        }
}

// The picture as a screen read only in `wanted` would leave it: those rows arrive piece by piece,
// the others hold junk.
struct PartlyRead {
    std::vector<std::uint8_t> bytes;
    ImageView view;
    RowSource fill;

    PartlyRead(const Picture& p, std::vector<RowSpan> wanted) : bytes(p.bytes.size(), 0x3C) {
        view = {p.width, p.height, p.stride, p.format, bytes.data()};
        fill = [this, &p, wanted](const RowsArrived& arrived) -> Result<void> {
            for (const RowSpan& rows : wanted) {
                const std::uint32_t bottom = std::min(rows.bottom, p.height);
                std::memcpy(bytes.data() + std::size_t{rows.top} * p.stride,
                            p.bytes.data() + std::size_t{rows.top} * p.stride,
                            std::size_t{bottom - rows.top} * p.stride);
                arrived(bottom);
            }
            return {};
        };
    }
};

TEST(BandEncoder, BandsOutsideTheChangedRowsKeepTheirBytesAndAreNotRead) {
    // 1280x720 in 4:2:0: bands of 96 rows, the last one 48.
    struct Case {
        std::string name;
        std::vector<RowSpan> changed;
        std::vector<RowSpan> wanted;
    };
    const Case cases[] = {
        {"a mark in one band", {{100, 102}}, {{96, 192}}},
        {"across a band edge", {{90, 100}}, {{0, 192}}},
        {"the top and the bottom", {{0, 5}, {700, 720}}, {{0, 96}, {672, 720}}},
        {"out of order and overlapping", {{500, 510}, {300, 310}, {305, 320}}, {{288, 384}, {480, 576}}},
        {"beyond the picture's end", {{700, 5000}}, {{672, 720}}},
        {"nothing", {}, {}},
        {"touching bands' edges only", {{192, 288}}, {{192, 288}}},
        {"every row", {every_row}, {{0, 720}}},
    };
    for (std::size_t threads : {1U, 2U, 3U}) {
        SCOPED_TRACE(threads);
        Picture picture = make_picture(1280, 720, 4, PixelFormat::Bgrx);
        add_noise(picture);
        BandEncoder bands(threads);
        ASSERT_EQ(bands.rows_to_encode(1280, 720, 84, Chroma::Subsampled420, std::vector<RowSpan>{{0, 1}}),
                  (std::vector<RowSpan>{{0, 720}}));
        std::string text;
        std::string* const texts[] = {&text};
        ASSERT_TRUE(bands.encode_base64(picture.view(), 84, Chroma::Subsampled420, {}, texts));
        std::uint8_t seed = 1;
        // Each change builds on the last: the bands kept come from several pictures back.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            for (const RowSpan& rows : c.changed)
                if (rows != every_row) draw_rows(picture, rows.top, rows.bottom, seed += 40);
            const auto wanted = bands.rows_to_encode(1280, 720, 84, Chroma::Subsampled420, c.changed);
            EXPECT_EQ(wanted, c.wanted);
            PartlyRead read(picture, wanted);
            ASSERT_TRUE(bands.encode_base64(read.view, 84, Chroma::Subsampled420, read.fill, texts, c.changed));
            BandEncoder reference(1);
            auto expected = encode_base64(reference, picture.view(), 84, Chroma::Subsampled420);
            ASSERT_TRUE(expected);
            EXPECT_TRUE(text == *expected) << "the text differs from the whole picture's";
        }
    }
}

TEST(BandEncoder, NothingIsKeptAcrossAnotherKindOfPictureOrAFailure) {
    Picture picture = make_picture(1280, 720, 0, PixelFormat::Rgbx);
    BandEncoder bands(2);
    const std::vector<RowSpan> one_row{{100, 101}};
    const std::vector<RowSpan> every{{0, 720}};
    ASSERT_TRUE(bands.encode(picture.view(), 84, Chroma::Subsampled420));
    ASSERT_EQ(bands.rows_to_encode(1280, 720, 84, Chroma::Subsampled420, one_row), (std::vector<RowSpan>{{96, 192}}));

    struct Case {
        std::string name;
        std::uint32_t width, height;
        int quality;
        Chroma chroma;
    };
    const Case others[] = {
        {"another quality", 1280, 720, 85, Chroma::Subsampled420},
        {"another chroma", 1280, 720, 84, Chroma::Full444},
        {"another height", 1280, 719, 84, Chroma::Subsampled420},
        {"another width", 1281, 720, 84, Chroma::Subsampled420},
    };
    for (const auto& c : others) {
        SCOPED_TRACE(c.name);
        const auto wanted = bands.rows_to_encode(c.width, c.height, c.quality, c.chroma, one_row);
        EXPECT_EQ(wanted, (std::vector<RowSpan>{{0, c.height}}));
    }
    // A picture of one band is never built on.
    const Picture small = make_picture(300, 40, 0, PixelFormat::Rgbx);
    ASSERT_TRUE(bands.encode(small.view(), 84, Chroma::Subsampled420));
    EXPECT_EQ(bands.rows_to_encode(300, 40, 84, Chroma::Subsampled420, std::vector<RowSpan>{}),
              std::vector<RowSpan>{every_row});

    // A reading that fails halfway leaves bands of two pictures: none is kept.
    ASSERT_TRUE(bands.encode(picture.view(), 84, Chroma::Subsampled420));
    draw_rows(picture, 0, 720, 99);
    ArrivingPicture arriving(picture);
    std::string text;
    std::string* const texts[] = {&text};
    ASSERT_FALSE(bands.encode_base64(arriving.view(), 84, Chroma::Subsampled420,
                                     arriving.in_pieces({200, 720}, 300), texts, every));
    EXPECT_EQ(bands.rows_to_encode(1280, 720, 84, Chroma::Subsampled420, one_row), every);
}

// Where the bands after the first begin in a joined file: the offsets of the restart markers
// (the scan stuffs every 0xFF of its data, and the header holds no 0xFF but its markers').
std::vector<std::size_t> restart_offsets(const std::string& file) {
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == '\xFF' && (static_cast<unsigned char>(file[i + 1]) & 0xF8) == 0xD0)
            offsets.push_back(i);
    return offsets;
}

TEST(BandEncoder, TextIsTheBase64OfTheWholeFileWhereverTheBandsEnd) {
    struct Case {
        std::uint32_t width, height;
        Chroma chroma;
        std::size_t threads;
        bool arriving;
    };
    const Case cases[] = {
        {1920, 1080, Chroma::Subsampled420, 2, true},
        {1001, 777, Chroma::Subsampled420, 3, false},
        {333, 201, Chroma::Full444, 2, false},
        {17, 3000, Chroma::Subsampled420, 4, false},
        {64, 1300, Chroma::Subsampled420, 2, true},
        {640, 480, Chroma::Full444, 1, false},
        {100, 63, Chroma::Subsampled420, 2, false},  // one band
        {1, 1, Chroma::Subsampled420, 2, true},
    };
    // Bytes short of a whole group where a band begins, and at the end of the file.
    std::set<std::size_t> band_starts, file_ends;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Picture picture = make_picture(c.width, c.height, 0, PixelFormat::Bgrx);
        add_noise(picture);
        BandEncoder bands(c.threads);
        auto file = bands.encode(picture.view(), 84, c.chroma);
        ASSERT_TRUE(file) << file.error();
        const std::string bytes = as_file(*file);
        const std::string expected = crypto::base64_encode(bytes);
        for (std::size_t offset : restart_offsets(bytes)) band_starts.insert(offset % 3);
        file_ends.insert(bytes.size() % 3);

        ArrivingPicture arriving(picture);
        auto text = c.arriving ? encode_base64(bands, arriving.view(), 84, c.chroma,
                                               arriving.in_pieces({c.height / 3, c.height}))
                               : encode_base64(bands, picture.view(), 84, c.chroma);
        ASSERT_TRUE(text) << text.error();
        // Compared as a whole: a failure would print two frames of text.
        EXPECT_TRUE(*text == expected) << "the text differs from the file's Base64";

        // Two texts at once, replacing what they held.
        std::string first = "the previous frame";
        std::string second(300000, 'x');
        std::string* const texts[] = {&first, &second};
        ASSERT_TRUE(bands.encode_base64(picture.view(), 84, c.chroma, {}, texts));
        EXPECT_TRUE(first == expected) << "the first text differs from the file's Base64";
        EXPECT_TRUE(second == expected) << "the second text differs from the file's Base64";
    }
    // The pictures above leave every remainder at a band's start and at the end.
    EXPECT_EQ(band_starts, (std::set<std::size_t>{0, 1, 2}));
    EXPECT_EQ(file_ends, (std::set<std::size_t>{0, 1, 2}));

    // A picture that never arrives whole leaves no frame behind in the texts.
    Picture picture = make_picture(640, 480, 0, PixelFormat::Bgrx);
    BandEncoder bands(2);
    ArrivingPicture arriving(picture);
    std::string first = "the previous frame", second = "the previous frame";
    std::string* const texts[] = {&first, &second};
    auto failed = bands.encode_base64(arriving.view(), 84, Chroma::Subsampled420,
                                      arriving.in_pieces({100, 480}, 200), texts);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the screen could not be read: BadMatch");
    EXPECT_EQ(first, "");
    EXPECT_EQ(second, "");
}

// Reads a binary PPM (P6, maxval 255) as written by djpeg and ImageMagick.
std::optional<Rgb> read_ppm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    Rgb out;
    if (!(in >> magic >> out.width >> out.height >> maxval) || magic != "P6" || maxval != 255)
        return std::nullopt;
    in.get();
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
    if (!in.read(reinterpret_cast<char*>(out.pixels.data()), static_cast<std::streamsize>(out.pixels.size())))
        return std::nullopt;
    return out;
}

TEST(BandEncoder, FilesDecodeWithLibjpegAndImageMagick) {
#ifdef _WIN32
    GTEST_SKIP() << "djpeg and ImageMagick are the build machine's programs; the Linux run checks the files";
#endif
    Picture picture = make_picture(1001, 777, 0, PixelFormat::Bgrx);
    add_noise(picture);
    BandEncoder bands(2);
    auto encoded = bands.encode(picture.view(), 84, Chroma::Subsampled420);
    ASSERT_TRUE(encoded);
    auto ours = decode_jpeg(as_file(*encoded));
    ASSERT_TRUE(ours.has_value());

    testing_support::TempDir dir;
    const std::string jpeg = (dir.path() / "frame.jpg").string();
    std::ofstream(jpeg, std::ios::binary) << as_file(*encoded);
    const std::string djpeg = (dir.path() / "djpeg.ppm").string();
    const std::string convert = (dir.path() / "convert.ppm").string();
    const std::string identify = (dir.path() / "identify.txt").string();
    const std::string commands[] = {
        "djpeg -dct int -outfile '" + djpeg + "' '" + jpeg + "'",
        "convert '" + jpeg + "' '" + convert + "'",
        // ImageMagick warns on stderr about damaged data; any warning fails the check below.
        "identify -regard-warnings -format '%m %w %h %[jpeg:sampling-factor]' '" + jpeg + "' > '" +
            identify + "'",
    };
    for (const auto& command : commands)
        ASSERT_EQ(std::system(command.c_str()), 0) << command << " (tools/setup.sh installs the tools)";

    auto by_djpeg = read_ppm(djpeg);
    ASSERT_TRUE(by_djpeg.has_value());
    EXPECT_EQ(psnr(ours->pixels, by_djpeg->pixels), 99.0);
    auto by_convert = read_ppm(convert);
    ASSERT_TRUE(by_convert.has_value());
    EXPECT_EQ(by_convert->width, 1001);
    EXPECT_GE(psnr(ours->pixels, by_convert->pixels), 40.0);
    std::ifstream described(identify);
    std::string line;
    std::getline(described, line);
    EXPECT_EQ(line, "JPEG 1001 777 2x2,1x1,1x1");
}

}  // namespace
}  // namespace murmelo::jpeg
