#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/image.h"
#include "core/jpeg.h"
#include "core/result.h"

namespace murmelo::jpeg {

// How a picture is cut into horizontal bands: whole MCU rows per band, the last band takes the
// rest. Depends on the picture's size and sampling only, so the same pixels always give the same
// bytes whatever the number of threads.
struct BandLayout {
    std::uint32_t mcu_width = 0;
    std::uint32_t mcu_height = 0;
    std::uint32_t mcus_per_row = 0;
    std::uint32_t rows_per_band = 0;  // MCU rows
    std::uint32_t band_count = 0;

    std::uint32_t band_height() const { return rows_per_band * mcu_height; }
    // The restart interval: MCUs per band.
    std::uint32_t restart_interval() const { return mcus_per_row * rows_per_band; }
};
BandLayout band_layout(std::uint32_t width, std::uint32_t height, Chroma chroma);

// The same baseline JFIF as `Encoder`, with the bands encoded in parallel (one TurboJPEG
// compressor per thread) and joined into one file: one header with a restart interval of one
// band, the bands' entropy-coded data separated by RST0..RST7 in turn, one EOI. A picture of one
// band is exactly what `Encoder` writes. The calling thread encodes too; `threads` - 1 helpers
// start with the first picture of more than one band. One picture at a time.
//
// The bands are joined as they come out: whichever thread finishes the band next in line writes
// it, and every finished band after it, to the output, so little is left for the calling thread
// once the last band is encoded.
class BandEncoder {
public:
    explicit BandEncoder(std::size_t threads);
    ~BandEncoder();
    BandEncoder(const BandEncoder&) = delete;
    BandEncoder& operator=(const BandEncoder&) = delete;

    // The bytes stay valid until the next call.
    Result<std::span<const std::uint8_t>> encode(const ImageView& image, int quality,
                                                 Chroma chroma);
    // The same bytes for a picture still arriving: `fill` runs on the calling thread while the
    // helpers encode each band as soon as its rows have arrived; the calling thread encodes too
    // once `fill` returns. A failure of `fill` is the result.
    Result<std::span<const std::uint8_t>> encode(const ImageView& image, int quality, Chroma chroma,
                                                 const RowSource& fill);
    // The file in standard Base64 with padding, written into each of `texts` (distinct strings;
    // what they held is replaced, their buffers reused). The text of each band is written as the
    // band is joined, so a caller that needs the text twice gets both without a pass of its own. On
    // failure the texts hold no complete frame.
    //
    // `changed`: the rows that may differ from the picture this encoder encoded last (any order,
    // overlaps allowed). Only the bands `rows_to_encode` names for them are encoded and read; the
    // others keep that picture's bytes, which are what their unchanged rows give.
    Result<void> encode_base64(const ImageView& image, int quality, Chroma chroma,
                               const RowSource& fill, std::span<std::string* const> texts,
                               std::span<const RowSpan> changed = all_rows);

    // The rows a picture must hold for the next encode when only `changed` rows differ from the
    // last one: the bands they meet and every band the last encode did not leave whole, as whole
    // bands' rows, merged, top to bottom. Every row when the last picture had another size,
    // quality or chroma, or none was encoded.
    std::vector<RowSpan> rows_to_encode(std::uint32_t width, std::uint32_t height, int quality,
                                        Chroma chroma, std::span<const RowSpan> changed) const;

    std::size_t threads() const { return m_threads; }

    // Where the joined file goes, piece by piece in order.
    class Sink;

private:
    struct Shared;
    Result<void> encode_into(const ImageView& image, int quality, Chroma chroma,
                             const RowSource& fill, Sink& sink, std::span<const RowSpan> changed);

    std::size_t m_threads;
    Encoder m_single;
    std::unique_ptr<Shared> m_shared;
};

// The picture as a JPEG file in standard Base64 with padding.
Result<std::string> encode_base64(BandEncoder& encoder, const ImageView& image, int quality,
                                  Chroma chroma);
Result<std::string> encode_base64(BandEncoder& encoder, const ImageView& image, int quality,
                                  Chroma chroma, const RowSource& fill);

}  // namespace murmelo::jpeg
