// In-process cost of a screen picture on the X server in $DISPLAY: the grab alone, TurboJPEG alone
// on the same pixels, and the whole path a capture_frame call takes (monitor list, grab, JPEG,
// Base64). Built and run by tests/bench/capture.sh, which puts a busy picture on the screen.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/crypto.h"
#include "core/jpeg.h"
#include "platform/linux/capture_x11.h"

namespace {

using murmelo::ImageView;
using murmelo::jpeg::Chroma;
using murmelo::platform::MonitorRecord;
using murmelo::platform::X11ScreenCapture;

constexpr int quality = 84;

X11ScreenCapture& capture() {
    static X11ScreenCapture instance;
    return instance;
}

MonitorRecord primary_monitor() {
    auto monitors = capture().monitors();
    if (!monitors || monitors->empty()) {
        std::fprintf(stderr, "no monitors: %s\n", monitors ? "none listed" : monitors.error().c_str());
        std::exit(1);
    }
    for (const auto& monitor : *monitors)
        if (monitor.primary)
            return monitor;
    return monitors->front();
}

// The screen's pixels, copied once, for the encoder-only figures.
struct Snapshot {
    ImageView view;
    std::vector<std::uint8_t> bytes;
};

const Snapshot& snapshot() {
    static const Snapshot shot = [] {
        Snapshot s;
        auto taken = capture().capture(primary_monitor(), [&s](const ImageView& frame) -> murmelo::Result<void> {
            s.view = frame;
            s.bytes.assign(frame.pixels, frame.pixels + std::size_t{frame.stride} * frame.height);
            return {};
        });
        if (!taken) {
            std::fprintf(stderr, "capture failed: %s\n", taken.error().c_str());
            std::exit(1);
        }
        s.view.pixels = s.bytes.data();
        return s;
    }();
    return shot;
}

int pixel_format(murmelo::PixelFormat format) {
    return format == murmelo::PixelFormat::Bgrx ? TJPF_BGRX : format == murmelo::PixelFormat::Rgbx ? TJPF_RGBX
                                                                                                    : TJPF_RGBA;
}

int subsampling(Chroma chroma) { return chroma == Chroma::Full444 ? TJSAMP_444 : TJSAMP_420; }

void grab_only(benchmark::State& state) {
    const MonitorRecord monitor = primary_monitor();
    for (auto _ : state) {
        auto taken = capture().capture(monitor, [](const ImageView& frame) -> murmelo::Result<void> {
            benchmark::DoNotOptimize(frame.pixels[0]);
            return {};
        });
        if (!taken)
            state.SkipWithError(taken.error().c_str());
    }
}

// TurboJPEG on its own, straight on the snapshot's pixels: the yardstick for the whole path.
class PlainTurboJpeg {
public:
    PlainTurboJpeg(const Snapshot& shot, Chroma chroma)
        : m_shot(shot), m_chroma(chroma), m_handle(tjInitCompress()),
          m_capacity(tjBufSize(static_cast<int>(shot.view.width), static_cast<int>(shot.view.height),
                               subsampling(chroma))),
          m_buffer(tjAlloc(static_cast<int>(m_capacity))) {}
    PlainTurboJpeg(const PlainTurboJpeg&) = delete;
    PlainTurboJpeg& operator=(const PlainTurboJpeg&) = delete;
    ~PlainTurboJpeg() {
        tjFree(m_buffer);
        tjDestroy(m_handle);
    }

    // The JPEG's size, or 0 with the reason in `error()`.
    unsigned long compress() {
        unsigned long size = m_capacity;
        const auto& view = m_shot.view;
        if (tjCompress2(m_handle, view.pixels, static_cast<int>(view.width), static_cast<int>(view.stride),
                        static_cast<int>(view.height), pixel_format(view.format), &m_buffer, &size,
                        subsampling(m_chroma), quality, TJFLAG_NOREALLOC) != 0)
            return 0;
        benchmark::DoNotOptimize(m_buffer[0]);
        return size;
    }
    const char* error() { return tjGetErrorStr2(m_handle); }

private:
    const Snapshot& m_shot;
    Chroma m_chroma;
    tjhandle m_handle;
    unsigned long m_capacity;
    unsigned char* m_buffer;
};

void turbojpeg_alone(benchmark::State& state) {
    PlainTurboJpeg turbojpeg(snapshot(), static_cast<Chroma>(state.range(0)));
    unsigned long size = 0;
    for (auto _ : state) {
        size = turbojpeg.compress();
        if (size == 0)
            state.SkipWithError(turbojpeg.error());
    }
    state.counters["jpeg_kB"] = static_cast<double>(size) / 1000.0;
}

// Base64 of a frame-sized JPEG, into one fresh string as the command builds it.
void base64_alone(benchmark::State& state) {
    murmelo::jpeg::Encoder encoder;
    auto jpeg = encoder.encode(snapshot().view, quality, Chroma::Subsampled420);
    const std::string bytes(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
    for (auto _ : state) {
        std::string text;
        text.resize(murmelo::crypto::base64_encoded_size(bytes.size()));
        murmelo::crypto::base64_encode_to(bytes, text.data());
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["jpeg_kB"] = static_cast<double>(bytes.size()) / 1000.0;
}

// What capture_frame does once the caller is known: list, pick, grab, encode, Base64.
void capture_frame_path(benchmark::State& state) {
    const Chroma chroma = static_cast<Chroma>(state.range(0));
    murmelo::jpeg::Encoder encoder;
    std::size_t length = 0;
    for (auto _ : state) {
        MonitorRecord chosen = primary_monitor();
        std::string text;
        auto taken = capture().capture(chosen, [&](const ImageView& frame) -> murmelo::Result<void> {
            auto encoded = murmelo::jpeg::encode_base64(encoder, frame, quality, chroma);
            if (!encoded)
                return murmelo::Error{encoded.error()};
            text = std::move(*encoded);
            return {};
        });
        if (!taken)
            state.SkipWithError(taken.error().c_str());
        length = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["base64_kB"] = static_cast<double>(length) / 1000.0;
}

// The two figures above, alternated call by call so that both see the same machine load:
// medians of each and of the per-pair ratio path / TurboJPEG.
void paired_path_over_turbojpeg(benchmark::State& state) {
    const Chroma chroma = static_cast<Chroma>(state.range(0));
    PlainTurboJpeg turbojpeg(snapshot(), chroma);
    murmelo::jpeg::Encoder encoder;
    std::vector<double> turbo;
    std::vector<double> path;
    std::vector<double> ratio;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto t0 = clock::now();
        (void)turbojpeg.compress();
        auto t1 = clock::now();
        MonitorRecord chosen = primary_monitor();
        std::string text;
        auto taken = capture().capture(chosen, [&](const ImageView& frame) -> murmelo::Result<void> {
            auto encoded = murmelo::jpeg::encode_base64(encoder, frame, quality, chroma);
            if (encoded)
                text = std::move(*encoded);
            return {};
        });
        auto t2 = clock::now();
        benchmark::DoNotOptimize(text.data());
        turbo.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        path.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        ratio.push_back(path.back() / turbo.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["turbojpeg_ms"] = median(turbo);
    state.counters["path_ms"] = median(path);
    state.counters["ratio"] = median(ratio);
}

// How well each chroma mode keeps a region (text sits in the top left quarter): PSNR in dB.
void region_fidelity(benchmark::State& state) {
    const Chroma chroma = static_cast<Chroma>(state.range(0));
    const Snapshot& shot = snapshot();
    murmelo::jpeg::Encoder encoder;
    auto jpeg = encoder.encode(shot.view, quality, chroma);
    tjhandle decoder = tjInitDecompress();
    const auto w = static_cast<int>(shot.view.width);
    const auto h = static_cast<int>(shot.view.height);
    std::vector<std::uint8_t> decoded(std::size_t(w) * std::size_t(h) * 4);
    tjDecompress2(decoder, jpeg->data(), jpeg->size(), decoded.data(), w, w * 4, h, pixel_format(shot.view.format),
                  TJFLAG_ACCURATEDCT);
    tjDestroy(decoder);
    auto psnr = [&](int x0, int y0, int x1, int y1) {
        double sum = 0;
        double count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < 3; ++c) {
                    const double d = double(shot.view.pixels[std::size_t(y) * shot.view.stride + std::size_t(x) * 4 + std::size_t(c)]) -
                                     double(decoded[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4 + std::size_t(c)]);
                    sum += d * d;
                    count += 1;
                }
        return 10 * std::log10(255.0 * 255.0 / (sum / count));
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(w);
    state.counters["text_psnr_dB"] = psnr(0, 0, w / 2, h / 2);
    state.counters["whole_psnr_dB"] = psnr(0, 0, w, h);
    state.counters["jpeg_kB"] = static_cast<double>(jpeg->size()) / 1000.0;
}

}  // namespace

BENCHMARK(grab_only)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(turbojpeg_alone)->Arg(0)->Arg(1)->ArgName("chroma444")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(base64_alone)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(capture_frame_path)->Arg(0)->Arg(1)->ArgName("chroma444")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(paired_path_over_turbojpeg)->Arg(0)->Arg(1)->ArgName("chroma444")->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(region_fidelity)->Arg(0)->Arg(1)->ArgName("chroma444")->Iterations(1);

BENCHMARK_MAIN();
