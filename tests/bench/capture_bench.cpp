// In-process cost of a screen picture on the X server in $DISPLAY: the grab alone, TurboJPEG alone
// on the same pixels, the band encoder alone, and the whole path a capture_frame call takes
// (monitor list, look, grab, JPEG, Base64) on a changed and on an unchanged screen. Built and run
// by tests/bench/capture.sh, which puts a busy picture on the screen.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <iostream>
#include <string>
#include <vector>

#include <thread>

#include "app/capture.h"
#include "core/crypto.h"
#include "core/jpeg.h"
#include "core/jpeg_bands.h"
#include "platform/linux/capture_x11.h"
#include "platform/page_bridge.h"

// Last: Xlib's macros (None, Bool) are names in the headers above.
#include <X11/Xlib.h>

namespace {

using murmelo::ImageView;
using murmelo::app::CaptureState;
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

// The band encoder on the snapshot's pixels, one thread per core.
void band_encoder_alone(benchmark::State& state) {
    const Chroma chroma = static_cast<Chroma>(state.range(0));
    murmelo::jpeg::BandEncoder encoder(std::thread::hardware_concurrency());
    std::size_t size = 0;
    for (auto _ : state) {
        auto jpeg = encoder.encode(snapshot().view, quality, chroma);
        if (!jpeg) {
            state.SkipWithError(jpeg.error().c_str());
            break;
        }
        size = jpeg->size();
    }
    state.counters["jpeg_kB"] = static_cast<double>(size) / 1000.0;
    state.counters["threads"] = static_cast<double>(encoder.threads());
}

// Draws from a connection of its own, as another program would, and waits until the server has
// done it: the whole screen copied onto itself (every row drawn on, the picture kept), then one
// pixel in the bottom right corner changed; or that pixel alone.
class Painter {
public:
    enum class Reach { WholeScreen, OnePixel };
    explicit Painter(Reach reach = Reach::WholeScreen) : m_display(XOpenDisplay(nullptr)), m_reach(reach) {}
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;
    ~Painter() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    void paint() {
        const int screen = DefaultScreen(m_display);
        const Window root = RootWindow(m_display, screen);
        GC gc = XCreateGC(m_display, root, 0, nullptr);
        if (m_reach == Reach::WholeScreen) {
            XSetSubwindowMode(m_display, gc, IncludeInferiors);
            XCopyArea(m_display, root, root, gc, 0, 0, static_cast<unsigned>(DisplayWidth(m_display, screen)),
                      static_cast<unsigned>(DisplayHeight(m_display, screen)), 0, 0);
        }
        XSetForeground(m_display, gc, (m_count++ & 1) ? 0xFFFFFF : 0x000000);
        XFillRectangle(m_display, root, gc, DisplayWidth(m_display, screen) - 1, DisplayHeight(m_display, screen) - 1,
                       1, 1);
        XFreeGC(m_display, gc);
        XSync(m_display, False);
    }

private:
    Display* m_display;
    Reach m_reach;
    unsigned m_count = 0;
};

using clock_type = std::chrono::steady_clock;
// CPU time of the whole process (helper threads included), in ms: under load the wall time of a
// step swings with the run queue, its CPU time much less.
double process_cpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// What capture_frame does once the caller is known. range(0), what is drawn before every call,
// outside the timing: 1 the whole screen (every band read and encoded again), 2 one pixel (the
// other bands keep their bytes), 0 nothing (the previous picture is given again).
void capture_frame_path(benchmark::State& state) {
    const bool changed = state.range(0) != 0;
    CaptureState cache;
    Painter painter(state.range(0) == 2 ? Painter::Reach::OnePixel : Painter::Reach::WholeScreen);
    std::size_t length = 0;
    for (auto _ : state) {
        if (changed)
            painter.paint();
        const auto start = clock_type::now();
        auto text = murmelo::app::capture_frame_text(capture(), cache);
        state.SetIterationTime(ms_since(start) / 1000.0);
        if (!text) {
            state.SkipWithError(text.error().c_str());
            break;
        }
        length = text->size();
        benchmark::DoNotOptimize(text->data());
    }
    state.counters["base64_kB"] = static_cast<double>(length) / 1000.0;
}

// TurboJPEG alone, the band encoder alone and the whole path on a changed screen (drawn on all
// over), an unchanged one and one with a pixel changed, taken in turn call by call so that all see
// the same machine load: medians of each and of the per-round ratios to TurboJPEG alone.
void paired_over_turbojpeg(benchmark::State& state) {
    PlainTurboJpeg turbojpeg(snapshot(), Chroma::Subsampled420);
    murmelo::jpeg::BandEncoder bands(std::thread::hardware_concurrency());
    CaptureState cache;
    Painter painter;
    Painter corner(Painter::Reach::OnePixel);
    std::vector<double> turbo, banded, changed, unchanged, pixel, banded_ratio, changed_ratio, unchanged_ratio,
        pixel_ratio;
    std::vector<double> turbo_cpu, banded_cpu, changed_cpu;
    for (auto _ : state) {
        auto start = clock_type::now();
        double cpu = process_cpu();
        (void)turbojpeg.compress();
        turbo.push_back(ms_since(start));
        turbo_cpu.push_back(process_cpu() - cpu);

        start = clock_type::now();
        cpu = process_cpu();
        auto jpeg = bands.encode(snapshot().view, quality, Chroma::Subsampled420);
        banded.push_back(ms_since(start));
        banded_cpu.push_back(process_cpu() - cpu);

        state.PauseTiming();
        painter.paint();
        state.ResumeTiming();
        start = clock_type::now();
        cpu = process_cpu();
        auto fresh = murmelo::app::capture_frame_text(capture(), cache);
        changed.push_back(ms_since(start));
        changed_cpu.push_back(process_cpu() - cpu);

        start = clock_type::now();
        auto again = murmelo::app::capture_frame_text(capture(), cache);
        unchanged.push_back(ms_since(start));

        state.PauseTiming();
        corner.paint();
        state.ResumeTiming();
        start = clock_type::now();
        auto one_pixel = murmelo::app::capture_frame_text(capture(), cache);
        pixel.push_back(ms_since(start));
        if (!jpeg || !fresh || !again || !one_pixel) {
            state.SkipWithError("a picture failed");
            break;
        }
        benchmark::DoNotOptimize(again->data());
        banded_ratio.push_back(banded.back() / turbo.back());
        changed_ratio.push_back(changed.back() / turbo.back());
        unchanged_ratio.push_back(unchanged.back() / changed.back());
        pixel_ratio.push_back(pixel.back() / turbo.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["turbojpeg_ms"] = median(turbo);
    state.counters["bands_ms"] = median(banded);
    state.counters["path_changed_ms"] = median(changed);
    state.counters["path_unchanged_ms"] = median(unchanged);
    state.counters["bands_over_turbojpeg"] = median(banded_ratio);
    state.counters["changed_over_turbojpeg"] = median(changed_ratio);
    state.counters["unchanged_over_changed"] = median(unchanged_ratio);
    state.counters["path_one_pixel_ms"] = median(pixel);
    state.counters["one_pixel_over_turbojpeg"] = median(pixel_ratio);
    state.counters["turbojpeg_cpu_ms"] = median(turbo_cpu);
    state.counters["bands_cpu_ms"] = median(banded_cpu);
    state.counters["path_changed_cpu_ms"] = median(changed_cpu);
}

// The changed path taken apart: each step capture_frame_text takes, timed on its own in every
// round (wall time, and the CPU time of the whole process, helpers included). "grab" ends when the
// first piece of the picture is there; "encode" is the rest of the read, the band encoder and the
// text with its kept copy, which the bands write as they come out; "release" is what follows the
// encoder until the capture returns. For comparison, on a private copy of the same pixels: the
// band encoder writing the file alone ("encode_copy") and writing both texts ("text_copy").
// Medians over the rounds, in ms.
void capture_frame_stages(benchmark::State& state) {
    murmelo::jpeg::BandEncoder bands(std::thread::hardware_concurrency());
    Painter painter;
    struct Stage {
        const char* name;
        std::vector<double> wall, cpu;
    };
    Stage stages[] = {{"monitors", {}, {}}, {"look", {}, {}},        {"grab", {}, {}},
                      {"encode", {}, {}},   {"release", {}, {}},     {"total", {}, {}},
                      {"encode_copy", {}, {}}, {"text_copy", {}, {}}};
    std::string text, kept;
    std::string* const texts[] = {&text, &kept};
    for (auto _ : state) {
        state.PauseTiming();
        painter.paint();
        state.ResumeTiming();
        auto wall = clock_type::now();
        double cpu = process_cpu();
        const auto begin_wall = wall;
        const double begin_cpu = cpu;
        auto lap = [&](Stage& stage) {
            const auto now_wall = clock_type::now();
            const double now_cpu = process_cpu();
            stage.wall.push_back(std::chrono::duration<double, std::milli>(now_wall - wall).count());
            stage.cpu.push_back(now_cpu - cpu);
            wall = now_wall;
            cpu = now_cpu;
        };
        auto monitors = capture().monitors();
        lap(stages[0]);
        auto monitor = monitors ? murmelo::app::capture_monitor(*monitors) : std::nullopt;
        if (!monitor) {
            state.SkipWithError("no monitor");
            break;
        }
        (void)capture().look(*monitor);
        lap(stages[1]);
        text = std::string();
        text.reserve(kept.size() + kept.size() / 8);
        auto taken = capture().capture_arriving(
            *monitor,
            [&](const ImageView& frame, const murmelo::RowSource& rows) -> murmelo::Result<void> {
                lap(stages[2]);
                auto encoded = bands.encode_base64(frame, quality, Chroma::Subsampled420, rows, texts);
                lap(stages[3]);
                return encoded;
            },
            murmelo::all_rows);
        lap(stages[4]);
        stages[5].wall.push_back(ms_since(begin_wall));
        stages[5].cpu.push_back(process_cpu() - begin_cpu);
        if (!taken) {
            state.SkipWithError(taken.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(kept.data());
        wall = clock_type::now();
        cpu = process_cpu();
        (void)bands.encode(snapshot().view, quality, Chroma::Subsampled420);
        lap(stages[6]);
        text = std::string();
        text.reserve(kept.size() + kept.size() / 8);
        wall = clock_type::now();
        cpu = process_cpu();
        (void)bands.encode_base64(snapshot().view, quality, Chroma::Subsampled420, {}, texts);
        lap(stages[7]);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    for (const Stage& stage : stages) {
        state.counters[std::string(stage.name) + "_ms"] = median(stage.wall);
        state.counters[std::string(stage.name) + "_cpu_ms"] = median(stage.cpu);
    }
}

// The UI process's share of handing a frame to the page: the reply script around the Base64 text,
// as the WebKit page channel builds it before WebKit sends it to the web process.
void page_reply_script(benchmark::State& state) {
    CaptureState cache;
    auto text = murmelo::app::capture_frame_text(capture(), cache);
    if (!text) {
        state.SkipWithError(text.error().c_str());
        return;
    }
    const murmelo::platform::PageReply reply{murmelo::platform::PageReply::Kind::RawString, *text};
    std::size_t length = 0;
    for (auto _ : state) {
        const std::string script = murmelo::platform::page_bridge::reply_script("c1-42", reply);
        length = script.size();
        benchmark::DoNotOptimize(script.data());
    }
    state.counters["script_kB"] = static_cast<double>(length) / 1000.0;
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
BENCHMARK(band_encoder_alone)->Arg(0)->Arg(1)->ArgName("chroma444")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(capture_frame_path)->Arg(1)->Arg(2)->Arg(0)->ArgName("changed")->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(capture_frame_stages)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(page_reply_script)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(paired_over_turbojpeg)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(region_fidelity)->Arg(0)->Arg(1)->ArgName("chroma444")->Iterations(1);

// With --paint-on-request [one-pixel]: only draws as changed:1 (or changed:2) does for each line
// read, and answers once the X server has it, for the page benchmark, whose frames must see a
// changed screen as the in-process ones do (which draw before each call, untimed). With
// --paint-every-ms N: draws every N ms.
int main(int argc, char** argv) {
    if ((argc == 2 || argc == 3) && std::string(argv[1]) == "--paint-on-request") {
        Painter painter(argc == 3 && std::string(argv[2]) == "one-pixel" ? Painter::Reach::OnePixel
                                                                          : Painter::Reach::WholeScreen);
        for (std::string line; std::getline(std::cin, line);) {
            painter.paint();
            std::cout << "painted" << std::endl;
        }
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--paint-every-ms") {
        Painter painter;
        const auto pause = std::chrono::microseconds(static_cast<long>(std::atof(argv[2]) * 1000));
        for (;;) {
            painter.paint();
            std::this_thread::sleep_for(pause);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
