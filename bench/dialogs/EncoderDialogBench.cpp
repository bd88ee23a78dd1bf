// The encoder manager's store and show between two encoders of different codecs (MP3 and AAC),
// offscreen: the row change's check and store of the visible page, then its reset and show,
// whose five trial encoders open the real codec libraries. Against it, the bare libraries doing
// the same initialisations: LAME, libopus, libvorbis with its Ogg stream, a libFLAC Ogg stream
// encoder and the AAC compatibility library's encoder. Then a Validate click per codec without
// its box (read the page, set up, init, read back, compose the text), against what the codec's
// init does in the bare library where there is one.

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QListWidget>

#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>
#include <lame/lame.h>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <vorbis/vorbisenc.h>

#include "../support/BenchSummary.h"
#include "EncoderWindowProbe.h"
#include "TestEnvironment.h"
#include "core/EncoderCodec.h"
#include "encoders/AACEncoder.h"
#include "encoders/aaccompat/FdkAacInterface.h"
#include "ui/dialogs/EncoderWindow.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs inside one benchmark iteration. The samples behind the medians come from this inner loop,
// and the report prints the same constant as the sample count.
constexpr int kRuns = 200;
constexpr int kRate = 48000;
constexpr int kStereo = 2;
constexpr int kBitRateKbps = 128;
constexpr float kVorbisQuality = 1.0f;

// File-level, because report() reads the samples after the benchmarks have returned. A benchmark
// left out by the command-line filter leaves its vector empty.
std::vector<double> storeAndShowMs;
std::vector<double> bareMs;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The compatibility library the AAC encoder loads, bound here by itself.
struct AacCompat {
    void* library = nullptr;
    FdkAac::OpenFunction open = nullptr;
    FdkAac::SetParamFunction setParam = nullptr;
    FdkAac::EncodeFunction encode = nullptr;
    FdkAac::CloseFunction close = nullptr;

    // Needs a live QApplication, since the path starts from the application's directory. RTLD_NOW
    // resolves the library's symbols here, outside any timed run. If loading fails, the four
    // function pointers stay null and isReady() reports it.
    AacCompat()
    {
        const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/lib/") +
                             QLatin1String(AACEncoder::kCompatLibraryName);
        library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (library != nullptr) {
            open = reinterpret_cast<FdkAac::OpenFunction>(dlsym(library, "aacEncOpen"));
            setParam = reinterpret_cast<FdkAac::SetParamFunction>(dlsym(library, "aacEncoder_SetParam"));
            encode = reinterpret_cast<FdkAac::EncodeFunction>(dlsym(library, "aacEncEncode"));
            close = reinterpret_cast<FdkAac::CloseFunction>(dlsym(library, "aacEncClose"));
        }
    }
    // Unloading invalidates the function pointers, so the object must outlive every call through
    // them. It is handed on by reference, because a copy would close the same handle again.
    ~AacCompat()
    {
        if (library != nullptr) {
            dlclose(library);
        }
    }
    // Must be true before openAndClose(), which calls the pointers without checking them.
    bool isReady() const { return open && setParam && encode && close; }

    // Opened with the parameters of a default AAC encoder, initialised, closed.
    bool openAndClose() const
    {
        FdkAac::Handle handle = nullptr;
        if (open(&handle, FdkAac::kAllModules, kStereo) != FdkAac::kOk) {
            return false;
        }
        setParam(handle, FdkAac::kParamAot, FdkAac::kAotAacLc);
        setParam(handle, FdkAac::kParamSampleRate, kRate);
        setParam(handle, FdkAac::kParamChannelMode, kStereo);
        // This library takes bits per second: 128 * 1000 = 128000. LAME takes the same constant
        // directly in kbit/s.
        setParam(handle, FdkAac::kParamBitRate, kBitRateKbps * 1000);
        setParam(handle, FdkAac::kParamTransmux, FdkAac::kTransmuxAdts);
        // A call with null buffers encodes no audio. It makes the library apply the parameters set
        // above and initialise itself, so it has to come after them.
        const bool isOpen = encode(handle, nullptr, nullptr, nullptr, nullptr) == FdkAac::kOk;
        // Closed whether or not the initialisation succeeded, so repeated runs do not pile up open
        // encoders.
        close(&handle);
        return isOpen;
    }
};

// libFLAC writes its stream headers through this callback during initialisation. Returning OK lets
// the initialisation succeed, and dropping the bytes keeps file output out of the measured time.
FLAC__StreamEncoderWriteStatus discardFlacBytes(const FLAC__StreamEncoder*, const FLAC__byte[], size_t, uint32_t,
                                                uint32_t, void*)
{
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

bool bareLame()
{
    lame_global_flags* lame = lame_init();
    lame_set_in_samplerate(lame, kRate);
    lame_set_num_channels(lame, kStereo);
    lame_set_brate(lame, kBitRateKbps);
    // The setters above only record values. This call checks them and builds the encoder's tables,
    // and a negative result means it refused them.
    const bool isLameReady = lame_init_params(lame) >= 0;
    lame_close(lame);
    return isLameReady;
}

bool bareOpus()
{
    int opusError = 0;
    // Creating the encoder also initialises it, so no further call is needed. Opus accepts only 8,
    // 12, 16, 24 and 48 kHz, so a kRate of 44100 would fail here.
    OpusEncoder* opus = opus_encoder_create(kRate, kStereo, OPUS_APPLICATION_AUDIO, &opusError);
    opus_encoder_destroy(opus);
    return opus != nullptr;
}

bool bareVorbis()
{
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    ogg_packet header;
    ogg_packet commentHeader;
    ogg_packet codeHeader;
    vorbis_info_init(&info);
    const bool isVorbisReady = vorbis_encode_init_vbr(&info, kStereo, kRate, kVorbisQuality) == 0;
    // The other structures are set up only after the encoder setup succeeded, and so are cleared
    // only in this branch. The info structure was initialised before it and is cleared on both
    // paths.
    if (isVorbisReady) {
        vorbis_comment_init(&comment);
        vorbis_analysis_init(&dsp, &info);
        vorbis_block_init(&dsp, &block);
        ogg_stream_init(&stream, 1);
        // The three header packets point into memory owned by the dsp state, so they need no
        // clearing of their own and are not valid after vorbis_dsp_clear.
        vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
        ogg_stream_clear(&stream);
        // Cleared in reverse order of dependence: the block uses the dsp state, and the dsp state
        // uses the info structure, which therefore goes last.
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
        vorbis_comment_clear(&comment);
    }
    vorbis_info_clear(&info);
    return isVorbisReady;
}

bool bareFlac()
{
    FLAC__StreamEncoder* flac = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(flac, kStereo);
    FLAC__stream_encoder_set_bits_per_sample(flac, 16);
    FLAC__stream_encoder_set_sample_rate(flac, kRate);
    FLAC__stream_encoder_set_ogg_serial_number(flac, 1);
    // The null arguments are the read, seek, tell and metadata callbacks and the client data.
    // Without seeking, libFLAC treats the output as a plain forward stream and does not go back to
    // update its headers.
    const bool isFlacReady = FLAC__stream_encoder_init_ogg_stream(flac, nullptr, discardFlacBytes, nullptr, nullptr,
                                                                  nullptr, nullptr) ==
                             FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    // Deleting an initialised encoder also finishes it, so there is no separate finish call.
    FLAC__stream_encoder_delete(flac);
    return isFlacReady;
}

bool bareInitialisations(const AacCompat& aac)
{
    // Each result goes into its own variable, so a refusal by one library does not skip the next
    // three. Only the AAC step depends on the others having succeeded.
    const bool isLameReady = bareLame();
    const bool isOpusReady = bareOpus();
    const bool isVorbisReady = bareVorbis();
    const bool isFlacReady = bareFlac();
    return isLameReady && isOpusReady && isVorbisReady && isFlacReady && aac.openAndClose();
}

void BM_StoreAndShow(benchmark::State& state)
{
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    SettingsManager::EncoderSettings mp3;
    mp3.name = QStringLiteral("MP3");
    SettingsManager::EncoderSettings aac;
    aac.name = QStringLiteral("AAC");
    aac.codec = static_cast<int>(EncoderCodec::AAC);
    probe.show(mp3);
    // The record and its list item are added as a pair, so that row 1 of the list has an encoder
    // to show.
    probe.encoders().append(aac);
    auto* list = window.findChild<QListWidget*>(QStringLiteral("encoderListWidget"));
    list->addItem(aac.name);
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            // The row toggles as 1 - 0 = 1, then 1 - 1 = 0, which relies on exactly two rows with
            // one of them current. Successive samples therefore alternate between the two
            // directions, and the median covers both. Work done by directly connected slots falls
            // inside the time; anything queued for the event loop does not.
            const Clock::time_point start = Clock::now();
            // The user's row change, through the list's signal.
            list->setCurrentRow(1 - list->currentRow());
            storeAndShowMs.push_back(millisecondsSince(start));
        }
    }
}

void BM_BareInitialisations(benchmark::State& state)
{
    // Loaded once ahead of the loop, so the samples hold the encoder's initialisation and not the
    // loading of the library.
    const AacCompat aac;
    if (!aac.isReady()) {
        state.SkipWithError("the AAC compatibility library is not beside the benchmark");
        return;
    }
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            const Clock::time_point start = Clock::now();
            if (!bareInitialisations(aac)) {
                state.SkipWithError("a codec library refused its initialisation");
                return;
            }
            bareMs.push_back(millisecondsSince(start));
        }
    }
}

// One codec's input and results together: BM_ValidateClick picks a row by its benchmark argument
// and adds samples to it, and reportValidation() reads them afterwards.
struct ValidationRow {
    const char* name;
    EncoderCodec codec;
    // What the codec's init does in the bare library; null where the goal is in milliseconds.
    std::function<bool(const AacCompat&)> bare;
    std::vector<double> clickMs;
    // Stays empty for a row without a bare function. Inside this struct it is separate from the
    // file-level vector of the same name.
    std::vector<double> bareMs;
};

// Returns a reference to one static table, so samples added during a benchmark are still there for
// the report. The position is the benchmark argument: 0 is MP3, 3 is Opus, 5 is WAV. A new row
// also needs a wider DenseRange at the registration.
std::vector<ValidationRow>& validationRows()
{
    static std::vector<ValidationRow> rows = {
        {"MP3", EncoderCodec::MP3, [](const AacCompat&) { return bareLame(); }, {}, {}},
        {"Vorbis", EncoderCodec::Vorbis, [](const AacCompat&) { return bareVorbis(); }, {}, {}},
        {"AAC", EncoderCodec::AAC, [](const AacCompat& aac) { return aac.openAndClose(); }, {}, {}},
        {"Opus", EncoderCodec::Opus, nullptr, {}, {}},
        {"FLAC", EncoderCodec::FLAC, nullptr, {}, {}},
        {"WAV", EncoderCodec::WAV, nullptr, {}, {}},
    };
    return rows;
}

void BM_ValidateClick(benchmark::State& state)
{
    ValidationRow& row = validationRows().at(size_t(state.range(0)));
    const AacCompat aac;
    // Checked for every codec, WAV included, because the bare functions share one signature that
    // takes this object.
    if (!aac.isReady()) {
        state.SkipWithError("the AAC compatibility library is not beside the benchmark");
        return;
    }
    EncoderWindow window;
    EncoderWindowProbe probe(window);
    SettingsManager::EncoderSettings record;
    record.name = QString::fromLatin1(row.name);
    record.codec = static_cast<int>(row.codec);
    // Shown once before the loop, so filling the page is not part of the click's time.
    probe.show(record);
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            Clock::time_point start = Clock::now();
            if (probe.validationReport().isEmpty()) {
                state.SkipWithError("the validation showed no report");
                return;
            }
            row.clickMs.push_back(millisecondsSince(start));
            // The bare run follows its click directly, so slow changes in the machine's speed
            // affect both sides of the ratio alike.
            if (row.bare) {
                start = Clock::now();
                if (!row.bare(aac)) {
                    state.SkipWithError("the bare library refused its initialisation");
                    return;
                }
                row.bareMs.push_back(millisecondsSince(start));
            }
        }
    }
}

void reportValidation()
{
    printf("\n");
    for (const ValidationRow& row : validationRows()) {
        // A row with a bare function needs samples from both sides, as the ratio divides one
        // median by the other. For example, 0.60 ms against 0.50 ms prints 1.20.
        if (row.clickMs.empty() || (row.bare && row.bareMs.empty())) {
            printf("Validate click, %s: nothing measured.\n", row.name);
            continue;
        }
        const double click = BenchSummary::median(row.clickMs);
        if (row.bare) {
            const double bare = BenchSummary::median(row.bareMs);
            printf("Validate click without its box, %s, median of %d: %.3f ms; the bare library's initialisation: "
                   "%.3f ms; ratio %.2f (target at most 1.2).\n",
                   row.name, kRuns, click, bare, click / bare);
        } else {
            printf("Validate click without its box, %s, median of %d: %.3f ms (goal at most 2 ms).\n", row.name,
                   kRuns, click);
        }
    }
}

void report()
{
    reportValidation();
    // Running only one of the two benchmarks ends here, and the two counts show which side is
    // missing.
    if (storeAndShowMs.empty() || bareMs.empty()) {
        printf("\nEncoder manager store and show: nothing measured (store and show %zu, bare %zu).\n",
               storeAndShowMs.size(), bareMs.size());
        return;
    }
    const double storeAndShow = BenchSummary::median(storeAndShowMs);
    const double bare = BenchSummary::median(bareMs);
    printf("\nEncoder manager store and show between an MP3 and an AAC encoder, offscreen, median of %d: %.2f ms "
           "(goal at most 30 ms on two cores); the bare initialisations of LAME, Opus, Vorbis with Ogg, Ogg FLAC and "
           "the AAC compatibility library: %.2f ms; ratio %.2f (target at most 1.5).\n",
           kRuns, storeAndShow, bare, storeAndShow / bare);
}

} // namespace

// One iteration, because the body already loops kRuns times; more would add samples beyond the
// count the report prints. The library's own table thus shows the time of all 200 runs: at 20 ms
// each, about 4000 ms.
BENCHMARK(BM_StoreAndShow)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BareInitialisations)->Unit(benchmark::kMillisecond)->Iterations(1);
// Both ends are included, giving six benchmarks, one for each row of validationRows().
BENCHMARK(BM_ValidateClick)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char* argv[])
{
    RavixTest::TestEnvironment environment;
    QApplication app(argc, argv);
    // QApplication has already taken Qt's own options out of argv and this call takes the
    // benchmark ones, so whatever remains is unknown and ends the program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    qInstallMessageHandler(BenchSummary::silentMessages);
    // Comes before the benchmarks, whose windows are built on the settings store. The failure goes
    // straight to stderr, since Qt's messages now pass through the handler installed above.
    if (SettingsManager::instance()->init(QString()) != SettingsManager::Success) {
        fprintf(stderr, "The settings store did not start.\n");
        return 1;
    }
    SettingsManager::instance()->setDefaultSettings();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the benchmarks so its lines follow their table. Targets are only printed: a ratio
    // above its target still ends with exit code 0.
    report();
    fflush(stdout);
    return 0;
}
