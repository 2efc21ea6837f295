#include "core/jpeg_bands.h"

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/crypto.h"
#include "core/worker_pool.h"

namespace murmelo::jpeg {
namespace {

// Enough bands for two to eight threads to share the work evenly whatever part of the screen is
// busy, few enough that each compressor's start-up (headers, tables) stays small beside its band.
constexpr std::uint32_t wanted_bands = 8;
constexpr std::uint32_t min_rows_per_band = 4;
// A restart interval is a 16-bit count of MCUs.
constexpr std::uint32_t max_restart_interval = 65535;

int turbo_format(PixelFormat format) {
    switch (format) {
        case PixelFormat::Bgrx:
            return TJPF_BGRX;
        case PixelFormat::Rgbx:
            return TJPF_RGBX;
        case PixelFormat::Rgba:
            return TJPF_RGBA;
    }
    return TJPF_RGBX;
}

int turbo_subsampling(Chroma chroma) { return chroma == Chroma::Full444 ? TJSAMP_444 : TJSAMP_420; }

// Where the pieces of one band's file lie.
struct BandFile {
    std::size_t sof = 0;         // the SOF0 marker
    std::size_t sos = 0;         // the SOS marker
    std::size_t scan_start = 0;  // first byte after the SOS segment
    std::size_t scan_end = 0;    // the EOI marker
};

std::optional<BandFile> split_band_file(const std::uint8_t* file, std::size_t size) {
    if (size < 4 || file[0] != 0xFF || file[1] != 0xD8 || file[size - 2] != 0xFF ||
        file[size - 1] != 0xD9)
        return std::nullopt;
    BandFile parts;
    bool have_sof = false;
    std::size_t at = 2;
    while (at + 4 <= size) {
        if (file[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = file[at + 1];
        const std::size_t length = std::size_t{file[at + 2]} << 8 | file[at + 3];
        if (length < 2 || at + 2 + length > size) return std::nullopt;
        if (marker == 0xC0) {
            if (length < 8) return std::nullopt;  // too short to hold the picture's size
            parts.sof = at;
            have_sof = true;
        } else if (marker == 0xDA) {
            if (!have_sof) return std::nullopt;
            parts.sos = at;
            parts.scan_start = at + 2 + length;
            parts.scan_end = size - 2;
            return parts.scan_start <= parts.scan_end ? std::optional(parts) : std::nullopt;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

class BandEncoder::Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const std::uint8_t* bytes, std::size_t size) = 0;
};

namespace {

class FileSink final : public BandEncoder::Sink {
public:
    explicit FileSink(std::vector<std::uint8_t>& file) : m_file(file) { m_file.clear(); }
    void write(const std::uint8_t* bytes, std::size_t size) override {
        m_file.insert(m_file.end(), bytes, bytes + size);
    }

private:
    std::vector<std::uint8_t>& m_file;
};

// Base64 of a file that arrives in pieces of any length: the 0-2 bytes at the end of a piece that
// do not fill a group wait for the next piece, so the text is that of the whole file.
class Base64Sink final : public BandEncoder::Sink {
public:
    explicit Base64Sink(std::span<std::string* const> texts) : m_texts(texts) {
        for (std::string* text : m_texts) text->clear();
    }
    void write(const std::uint8_t* bytes, std::size_t size) override {
        if (m_carried > 0) {
            for (; m_carried < 3 && size > 0; --size) m_carry[m_carried++] = *bytes++;
            if (m_carried < 3) return;
            emit(m_carry, 3);
            m_carried = 0;
        }
        const std::size_t whole = size - size % 3;
        emit(bytes, whole);
        for (std::size_t i = whole; i < size; ++i) m_carry[m_carried++] = bytes[i];
    }
    // The last group, padded.
    void finish() {
        emit(m_carry, m_carried);
        m_carried = 0;
    }

private:
    void emit(const std::uint8_t* bytes, std::size_t size) {
        if (size == 0 || m_texts.empty()) return;
        std::string& first = *m_texts[0];
        const std::size_t at = first.size();
        const std::size_t length = crypto::base64_encoded_size(size);
        first.resize(at + length);
        crypto::base64_encode_to({reinterpret_cast<const char*>(bytes), size}, first.data() + at);
        for (std::string* other : m_texts.subspan(1)) other->append(first, at, length);
    }

    std::span<std::string* const> m_texts;
    std::uint8_t m_carry[3] = {};
    std::size_t m_carried = 0;
};

}  // namespace

BandLayout band_layout(std::uint32_t width, std::uint32_t height, Chroma chroma) {
    BandLayout layout;
    layout.mcu_width = layout.mcu_height = chroma == Chroma::Full444 ? 8 : 16;
    layout.mcus_per_row = (width + layout.mcu_width - 1) / layout.mcu_width;
    const std::uint32_t mcu_rows = (height + layout.mcu_height - 1) / layout.mcu_height;
    if (layout.mcus_per_row == 0 || mcu_rows == 0) return layout;
    std::uint32_t rows = std::max((mcu_rows + wanted_bands - 1) / wanted_bands, min_rows_per_band);
    rows = std::min(rows, std::max<std::uint32_t>(max_restart_interval / layout.mcus_per_row, 1));
    layout.rows_per_band = std::min(rows, mcu_rows);
    layout.band_count = (mcu_rows + layout.rows_per_band - 1) / layout.rows_per_band;
    return layout;
}

struct BandEncoder::Shared {
    struct Band {
        unsigned char* buffer = nullptr;
        unsigned long capacity = 0;
        unsigned long size = 0;
        BandFile parts;
        std::string error;
        bool whole = false;  // holds the band of the last picture, encoded without fault
    };
    // What the bands' bytes depend on besides their pixels.
    struct Kind {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        int quality = 0;
        int subsampling = 0;
        friend bool operator==(const Kind&, const Kind&) = default;
    };

    explicit Shared(std::size_t threads) : handles(threads, nullptr) {}
    ~Shared() {
        // The helpers go first: they use the handles and buffers below.
        pool.reset();
        for (Band& band : bands) tjFree(band.buffer);
        for (void* handle : handles)
            if (handle) tjDestroy(static_cast<tjhandle>(handle));
    }

    // The picture being encoded; set before the helpers are woken, read-only while they run.
    ImageView image;
    int quality = 0;
    int subsampling = 0;
    BandLayout layout;
    Sink* sink = nullptr;  // written by one thread at a time, in band order

    std::vector<void*> handles;  // one compressor per thread, the caller's first
    std::vector<Band> bands;
    std::optional<Kind> last_kind;  // of the last picture cut into bands
    std::vector<std::uint8_t> output;
    std::unique_ptr<WorkerPool> pool;

    // One picture's bands being handed out. A helper that wakes only after the others took every
    // band finds none and leaves; nobody waits for it, only for the bands. While the picture is
    // still arriving, a band waits for its rows.
    struct Round {
        Round(std::vector<std::uint8_t> fresh_bands, std::uint32_t rows_now)
            : count(static_cast<std::uint32_t>(fresh_bands.size())),
              fresh(std::move(fresh_bands)),
              rows(rows_now),
              encoded(count, 0) {}
        const std::uint32_t count;
        const std::vector<std::uint8_t> fresh;  // per band: encode it, or keep the last bytes
        std::atomic<std::uint32_t> next{0};
        std::mutex mutex;
        std::condition_variable all_done;
        std::condition_variable rows_arrived;
        std::uint32_t done = 0;
        std::uint32_t rows;                 // rows from the top that hold their pixels
        bool stopped = false;               // the rest will not arrive: bands left are not encoded
        std::vector<std::uint8_t> encoded;  // per band: encoded, or given up
        std::uint32_t joined = 0;           // bands written to the sink
        bool joining = false;               // a thread is writing bands to the sink
        bool broken = false;                // a band failed: nothing after it is written

        // Every band is encoded and the join has gone as far as it can.
        bool finished() const { return done == count && !joining; }
    };

    // Per band of a picture of `kind`: whether it must be encoded when only `changed` rows differ
    // from the last picture.
    std::vector<std::uint8_t> fresh_bands(const Kind& kind, const BandLayout& cut,
                                          std::span<const RowSpan> changed) const {
        std::vector<std::uint8_t> fresh(cut.band_count, 1);
        if (last_kind != kind || bands.size() != cut.band_count) return fresh;
        const std::uint32_t band_height = cut.band_height();
        for (std::uint32_t index = 0; index < cut.band_count; ++index) {
            const std::uint32_t top = index * band_height;
            const std::uint32_t bottom = std::min(top + band_height, kind.height);
            fresh[index] = !bands[index].whole ||
                           std::any_of(changed.begin(), changed.end(), [&](const RowSpan& rows) {
                               return rows.top < bottom && rows.bottom > top;
                           });
        }
        return fresh;
    }

    void encode_band(std::size_t thread, std::uint32_t index) {
        Band& band = bands[index];
        band.error.clear();
        band.whole = false;
        if (!handles[thread]) handles[thread] = tjInitCompress();
        if (!handles[thread]) {
            band.error = "the JPEG encoder could not be started";
            return;
        }
        auto* handle = static_cast<tjhandle>(handles[thread]);
        const std::uint32_t top = index * layout.band_height();
        const std::uint32_t rows = std::min(layout.band_height(), image.height - top);
        const unsigned long worst =
            tjBufSize(static_cast<int>(image.width), static_cast<int>(rows), subsampling);
        if (worst == static_cast<unsigned long>(-1)) {
            band.error = std::string("JPEG encoding failed: ") + tjGetErrorStr2(handle);
            return;
        }
        if (band.capacity < worst) {
            tjFree(band.buffer);
            band.capacity = 0;
            band.buffer = tjAlloc(static_cast<int>(worst));
            if (!band.buffer) {
                band.error = "JPEG encoding failed: out of memory";
                return;
            }
            band.capacity = worst;
        }
        band.size = band.capacity;
        if (tjCompress2(handle, image.pixels + std::size_t{top} * image.stride,
                        static_cast<int>(image.width), static_cast<int>(image.stride),
                        static_cast<int>(rows), turbo_format(image.format), &band.buffer,
                        &band.size, subsampling, quality, TJFLAG_NOREALLOC) != 0) {
            band.error = std::string("JPEG encoding failed: ") + tjGetErrorStr2(handle);
            return;
        }
        const auto parts = split_band_file(band.buffer, band.size);
        if (!parts) {
            band.error = "JPEG encoding failed: a band came out unreadable";
            return;
        }
        band.parts = *parts;
        band.whole = true;
    }

    // The band's share of the joined file: for the first band everything up to its scan, with the
    // whole picture's height in the frame header and the restart interval declared just before
    // the scan; for the others the restart marker that separates them from the band above.
    bool write_band(std::uint32_t index) {
        const Band& band = bands[index];
        if (!band.error.empty()) return false;
        const BandFile& parts = band.parts;
        const std::uint8_t* file = band.buffer;
        if (index == 0) {
            const std::uint8_t height[2] = {static_cast<std::uint8_t>(image.height >> 8),
                                            static_cast<std::uint8_t>(image.height & 0xFF)};
            const std::uint32_t interval = layout.restart_interval();
            const std::uint8_t dri[6] = {0xFF,
                                         0xDD,
                                         0x00,
                                         0x04,
                                         static_cast<std::uint8_t>(interval >> 8),
                                         static_cast<std::uint8_t>(interval & 0xFF)};
            sink->write(file, parts.sof + 5);
            sink->write(height, sizeof height);
            sink->write(file + parts.sof + 7, parts.sos - parts.sof - 7);
            sink->write(dri, sizeof dri);
            sink->write(file + parts.sos, parts.scan_start - parts.sos);
        } else {
            const std::uint8_t restart[2] = {0xFF,
                                             static_cast<std::uint8_t>(0xD0 + (index - 1) % 8)};
            sink->write(restart, sizeof restart);
        }
        sink->write(file + parts.scan_start, parts.scan_end - parts.scan_start);
        return true;
    }

    void work(Round& round, std::size_t thread) {
        for (std::uint32_t index = round.next.fetch_add(1); index < round.count;
             index = round.next.fetch_add(1)) {
            const std::uint32_t bottom = std::min((index + 1) * layout.band_height(), image.height);
            if (round.fresh[index]) {
                bool stopped = false;
                {
                    std::unique_lock lock(round.mutex);
                    round.rows_arrived.wait(
                        lock, [&] { return round.rows >= bottom || round.stopped; });
                    stopped = round.rows < bottom;
                }
                if (stopped) {
                    bands[index].error = "the picture did not arrive";
                    bands[index].whole = false;
                } else {
                    encode_band(thread, index);
                }
            }
            std::unique_lock lock(round.mutex);
            round.encoded[index] = 1;
            ++round.done;
            // Whoever finishes the band next in line writes it and the finished ones after it;
            // a thread already writing picks this one up when it gets there.
            if (!round.joining && index == round.joined) {
                round.joining = true;
                while (round.joined < round.count && round.encoded[round.joined] && !round.broken) {
                    const std::uint32_t next = round.joined;
                    lock.unlock();
                    const bool written = write_band(next);
                    lock.lock();
                    if (written)
                        ++round.joined;
                    else
                        round.broken = true;
                }
                round.joining = false;
            }
            if (round.finished()) round.all_done.notify_all();
        }
    }
};

BandEncoder::BandEncoder(std::size_t threads)
    : m_threads(std::clamp<std::size_t>(threads, 1, 64)),
      m_shared(std::make_unique<Shared>(m_threads)) {}

BandEncoder::~BandEncoder() = default;

Result<std::span<const std::uint8_t>> BandEncoder::encode(const ImageView& image, int quality,
                                                          Chroma chroma) {
    return encode(image, quality, chroma, RowSource());
}

Result<std::span<const std::uint8_t>> BandEncoder::encode(const ImageView& image, int quality,
                                                          Chroma chroma, const RowSource& fill) {
    FileSink sink(m_shared->output);
    if (auto encoded = encode_into(image, quality, chroma, fill, sink, all_rows);
        !encoded)
        return Error{encoded.error()};
    return std::span<const std::uint8_t>(m_shared->output.data(), m_shared->output.size());
}

Result<void> BandEncoder::encode_base64(const ImageView& image, int quality, Chroma chroma,
                                        const RowSource& fill,
                                        std::span<std::string* const> texts,
                                        std::span<const RowSpan> changed) {
    Base64Sink sink(texts);
    if (auto encoded = encode_into(image, quality, chroma, fill, sink, changed); !encoded) {
        for (std::string* text : texts) text->clear();
        return encoded;
    }
    sink.finish();
    return {};
}

std::vector<RowSpan> BandEncoder::rows_to_encode(std::uint32_t width, std::uint32_t height,
                                                 int quality, Chroma chroma,
                                                 std::span<const RowSpan> changed) const {
    const BandLayout layout = band_layout(width, height, chroma);
    if (layout.band_count <= 1) return {every_row};
    const auto fresh = m_shared->fresh_bands({width, height, quality, turbo_subsampling(chroma)},
                                             layout, changed);
    std::vector<RowSpan> rows;
    for (std::uint32_t index = 0; index < layout.band_count; ++index) {
        if (!fresh[index]) continue;
        const std::uint32_t top = index * layout.band_height();
        const std::uint32_t bottom = std::min(top + layout.band_height(), height);
        if (!rows.empty() && rows.back().bottom == top)
            rows.back().bottom = bottom;
        else
            rows.push_back({top, bottom});
    }
    return rows;
}

Result<void> BandEncoder::encode_into(const ImageView& image, int quality, Chroma chroma,
                                      const RowSource& fill, Sink& sink,
                                      std::span<const RowSpan> changed) {
    const BandLayout layout = band_layout(image.width, image.height, chroma);
    // Empty, oversized and malformed pictures get the single encoder's checks and errors.
    if (layout.band_count <= 1 || !image.pixels || image.width > 65535 || image.height > 65535 ||
        image.stride / 4 < image.width) {
        m_shared->last_kind.reset();
        if (fill) {
            if (auto filled = fill([](std::uint32_t) {}); !filled) return Error{filled.error()};
        }
        auto file = m_single.encode(image, quality, chroma);
        if (!file) return Error{file.error()};
        sink.write(file->data(), file->size());
        return {};
    }

    Shared& shared = *m_shared;
    const Shared::Kind kind{image.width, image.height, quality, turbo_subsampling(chroma)};
    auto fresh = shared.fresh_bands(kind, layout, changed);
    shared.image = image;
    shared.quality = quality;
    shared.subsampling = kind.subsampling;
    shared.layout = layout;
    shared.sink = &sink;
    for (std::size_t i = layout.band_count; i < shared.bands.size(); ++i)
        tjFree(shared.bands[i].buffer);
    shared.bands.resize(layout.band_count);
    if (shared.last_kind != kind)
        for (auto& band : shared.bands) band.whole = false;
    shared.last_kind = kind;

    const auto fresh_count =
        static_cast<std::size_t>(std::count(fresh.begin(), fresh.end(), std::uint8_t{1}));
    const std::size_t helpers =
        std::min<std::size_t>(m_threads - 1, fresh_count > 0 ? fresh_count - 1 : 0);
    if (helpers > 0 && !shared.pool)
        shared.pool = std::make_unique<WorkerPool>(m_threads - 1, "jpeg");
    auto round = std::make_shared<Shared::Round>(std::move(fresh), fill ? 0 : image.height);
    for (std::size_t i = 0; i < helpers; ++i)
        if (!shared.pool->post([&shared, round, thread = i + 1] { shared.work(*round, thread); }))
            break;
    Result<void> filled;
    if (fill) {
        filled = fill([&round](std::uint32_t rows) {
            std::lock_guard lock(round->mutex);
            round->rows = std::max(round->rows, rows);
            round->rows_arrived.notify_all();
        });
        std::lock_guard lock(round->mutex);
        if (filled)
            round->rows = image.height;
        else
            round->stopped = true;
        round->rows_arrived.notify_all();
    }
    shared.work(*round, 0);
    {
        std::unique_lock lock(round->mutex);
        round->all_done.wait(lock, [&round] { return round->finished(); });
    }
    shared.sink = nullptr;

    // A picture that failed halfway leaves nothing to build on: its bands are partly its own.
    std::string failure = filled ? std::string() : filled.error();
    for (const auto& band : shared.bands)
        if (failure.empty() && !band.error.empty()) failure = band.error;
    if (!failure.empty()) {
        shared.last_kind.reset();
        return Error{failure};
    }
    const std::uint8_t end[2] = {0xFF, 0xD9};
    sink.write(end, sizeof end);
    return {};
}

Result<std::string> encode_base64(BandEncoder& encoder, const ImageView& image, int quality,
                                  Chroma chroma) {
    return encode_base64(encoder, image, quality, chroma, RowSource());
}

Result<std::string> encode_base64(BandEncoder& encoder, const ImageView& image, int quality,
                                  Chroma chroma, const RowSource& fill) {
    std::string text;
    std::string* const texts[] = {&text};
    if (auto encoded = encoder.encode_base64(image, quality, chroma, fill, texts); !encoded)
        return Error{encoded.error()};
    return text;
}

}  // namespace murmelo::jpeg
