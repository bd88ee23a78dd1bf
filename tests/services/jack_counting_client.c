/* A JACK client that plays a counting signal: frame n carries the low byte of n on its
 * first output and the next byte on its second, each as one of 256 levels far enough apart
 * that a 16-bit recording brings them back exactly. A lost or doubled frame shows as a break
 * in the count, modulo 65536 frames. It joins its outputs to every port system:capture_N
 * feeds, again and again, so a stream that reopens gets the count too. On TERM it writes the
 * number of frames it played, the server's xruns and the server's stalls (cycles that came
 * kStallMs or more after the one before) to the file named on its command line: the first
 * line "FRAMES XRUNS STALLS SKIPPED" (SKIPPED: the frames of the server's cycles this client
 * was not run in), then "stall FRAME MS SKIPPED" per stall, where SKIPPED is how
 * far the server's frame clock ran beyond the cycles this client got (0: the server's own
 * thread stood still; more: the server went on without running its clients). With --check it reads a
 * recording as 16-bit stereo (s16le) on its input instead and reports every break, telling
 * apart the runs of a level that stands still (a fill the reader inserted: the count goes on
 * from where it stopped) from frames lost or repeated.
 *
 *   jack_counting_client STATE_FILE    (the server from JACK_DEFAULT_SERVER)
 *   ffmpeg ... -f s16le -ac 2 - | jack_counting_client --check
 */
#include <jack/jack.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { kChannels = 2, kJoinIntervalUs = 100000, kStallMs = 250, kMaxStalls = 4096 };

static jack_port_t* outputs[kChannels];
static volatile unsigned long long playedFrames = 0;
static volatile sig_atomic_t isRunning = 1;
/* Cycles the server itself reported late: frames lost there are no fault of the reader. */
static volatile unsigned long xrunCount = 0;
/* Gaps between two cycles of kStallMs or more: the server's own thread did not run, so no
 * client got audio for that long. Written by the process thread only, read after it ended. */
static struct {
    unsigned long long frame;
    long milliseconds;
    long skippedFrames;
} stalls[kMaxStalls];
static unsigned long stallCount = 0;
static struct timespec lastCycle;
static jack_nframes_t lastCycleStart;
static jack_nframes_t lastFrameCount;
static unsigned long long skippedFrames = 0;

static float level(unsigned long long frame, int shift)
{
    return (float)((int)((frame >> shift) & 0xFF) - 128) / 256.0f;
}

static int process(jack_nframes_t frameCount, void* client)
{
    float* low = jack_port_get_buffer(outputs[0], frameCount);
    float* high = jack_port_get_buffer(outputs[1], frameCount);
    const unsigned long long first = playedFrames;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const jack_nframes_t cycleStart = jack_last_frame_time((jack_client_t*)client);
    if (first > 0) {
        skippedFrames += (jack_nframes_t)(cycleStart - lastCycleStart - lastFrameCount);
        const long gapMs = (now.tv_sec - lastCycle.tv_sec) * 1000 + (now.tv_nsec - lastCycle.tv_nsec) / 1000000;
        if (gapMs >= kStallMs) {
            if (stallCount < kMaxStalls) {
                stalls[stallCount].frame = first;
                stalls[stallCount].milliseconds = gapMs;
                stalls[stallCount].skippedFrames = (long)(jack_nframes_t)(cycleStart - lastCycleStart - lastFrameCount);
            }
            ++stallCount;
        }
    }
    lastCycle = now;
    lastCycleStart = cycleStart;
    lastFrameCount = frameCount;
    for (jack_nframes_t i = 0; i < frameCount; ++i) {
        low[i] = level(first + i, 0);
        high[i] = level(first + i, 8);
    }
    playedFrames = first + frameCount;
    return 0;
}

static int countXrun(void* unused)
{
    (void)unused;
    ++xrunCount;
    return 0;
}

static void stop(int signalNumber)
{
    (void)signalNumber;
    isRunning = 0;
}

static void joinCaptureReaders(jack_client_t* client)
{
    for (int channel = 0; channel < kChannels; ++channel) {
        char name[64];
        snprintf(name, sizeof name, "system:capture_%d", channel + 1);
        jack_port_t* capture = jack_port_by_name(client, name);
        if (!capture) {
            continue;
        }
        const char** readers = jack_port_get_all_connections(client, capture);
        for (int i = 0; readers && readers[i]; ++i) {
            if (!jack_port_connected_to(outputs[channel], readers[i])) {
                jack_connect(client, jack_port_name(outputs[channel]), readers[i]);
            }
        }
        jack_free(readers);
    }
}

static int decodeLevel(int sample)
{
    /* 128 steps of the 16-bit range per level; rounding absorbs a scaling by 32767. */
    const int step = sample >= 0 ? (sample + 64) / 128 : -((-sample + 64) / 128);
    return (step + 128) & 0xFF;
}

/* Leading silence (the recording began before the count reached the input) is skipped, and
 * so, within the first second, is a start where one channel is still silent: the client joins
 * a new input's ports one after the other, and a recording started with the program can begin
 * between the two. From the first frame that carries the count on both channels on, every
 * frame must be its predecessor plus one. A level that stands
 * still for more than a frame is a fill: silence or a hiss too faint to leave the middle
 * level, which a reader sends on while its input delivers nothing. Where the count goes on
 * after it from where it stopped, the fill was inserted and nothing was lost. */
/* Adds a jump of the count (frames skipped modulo 65536) to its tally; a negative one takes
 * back a jump counted before. */
static void countJump(int skipped, unsigned long long* jumps, long long* jumpedFrames, unsigned long long* repeats,
                      long long* repeatedFrames)
{
    const int sign = skipped < 0 ? -1 : 1;
    const int size = skipped * sign;
    if (size > 0x8000) {
        *repeats += sign;
        *repeatedFrames += sign * (0x10000 - size);
    } else {
        *jumps += sign;
        *jumpedFrames += sign * size;
    }
}

static int checkCount(FILE* input)
{
    enum { kMaxReports = 10, kStillLevel = 0x8080, kJoinFrames = 48000 };
    unsigned char frame[4];
    unsigned long long index = 0;
    unsigned long long counted = 0;
    unsigned long long breaks = 0;
    unsigned long long fills = 0;
    unsigned long long fillFrames = 0;
    /* A jump forward skips frames; one backward (by more than half the count's range)
     * repeats frames. */
    unsigned long long jumps = 0;
    long long jumpedFrames = 0;
    unsigned long long repeats = 0;
    long long repeatedFrames = 0;
    int lastJump = 0;
    unsigned long long fillStart = 0;
    int isInFill = 0;
    int beforeFill = -1;
    int previous = -1;
    int beforePrevious = -1;
    while (fread(frame, 1, sizeof frame, input) == sizeof frame) {
        const short low = (short)(frame[0] | frame[1] << 8);
        const short high = (short)(frame[2] | frame[3] << 8);
        const int value = decodeLevel(low) | decodeLevel(high) << 8;
        if (previous < 0 && ((low == 0 && high == 0) || (index < kJoinFrames && (low == 0 || high == 0)))) {
            ++index;
            continue;
        }
        if (previous < 0 && index > 0) {
            printf("count starts at frame %llu\n", index);
        }
        if (previous >= 0 && value != ((previous + 1) & 0xFFFF)) {
            if (breaks < kMaxReports) {
                printf("break at frame %llu: %d follows %d\n", index, value, previous);
            }
            ++breaks;
            if (value == kStillLevel && previous == kStillLevel) {
                if (!isInFill) {
                    isInFill = 1;
                    if (beforePrevious >= 0 && ((beforePrevious + 1) & 0xFFFF) == kStillLevel) {
                        /* The frame before was the count's own middle level. */
                        fillStart = index;
                        beforeFill = previous;
                    } else {
                        /* The frame before was the fill's first, taken for a jump. */
                        fillStart = index - 1;
                        beforeFill = beforePrevious;
                        countJump(-lastJump, &jumps, &jumpedFrames, &repeats, &repeatedFrames);
                    }
                }
            } else if (!isInFill) {
                lastJump = (value - previous - 1) & 0xFFFF;
                countJump(lastJump, &jumps, &jumpedFrames, &repeats, &repeatedFrames);
            }
        }
        if (isInFill && value != kStillLevel) {
            const unsigned long long length = index - fillStart;
            ++fills;
            fillFrames += length;
            if (fills <= kMaxReports) {
                printf("fill at frame %llu: %llu frames of a still level, after it the count skips %d\n", fillStart,
                       length, beforeFill >= 0 ? (value - beforeFill - 1) & 0xFFFF : -1);
            }
            isInFill = 0;
        }
        beforePrevious = previous;
        previous = value;
        ++counted;
        ++index;
    }
    printf("frames %llu counted %llu breaks %llu (fills %llu of %llu frames; %llu jumps forward skipping %lld "
           "frames; %llu back repeating %lld frames)\n",
           index, counted, breaks, fills, fillFrames, jumps, jumpedFrames, repeats, repeatedFrames);
    return breaks == 0 && counted > 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--check") == 0) {
        return checkCount(stdin);
    }
    if (argc != 2) {
        fprintf(stderr, "usage: %s STATE_FILE\n", argv[0]);
        return 2;
    }
    jack_client_t* client = jack_client_open("ravix-soak-counter", JackNoStartServer, NULL);
    if (!client) {
        fprintf(stderr, "cannot open a JACK client\n");
        return 1;
    }
    outputs[0] = jack_port_register(client, "count_low", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    outputs[1] = jack_port_register(client, "count_high", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!outputs[0] || !outputs[1] || jack_set_process_callback(client, process, client) != 0
        || jack_set_xrun_callback(client, countXrun, NULL) != 0 || jack_activate(client) != 0) {
        fprintf(stderr, "cannot start the JACK client\n");
        jack_client_close(client);
        return 1;
    }
    signal(SIGTERM, stop);
    signal(SIGINT, stop);
    printf("counting on %u Hz\n", jack_get_sample_rate(client));
    fflush(stdout);
    while (isRunning) {
        joinCaptureReaders(client);
        usleep(kJoinIntervalUs);
    }
    jack_deactivate(client);
    FILE* state = fopen(argv[1], "w");
    if (state) {
        fprintf(state, "%llu %lu %lu %llu\n", (unsigned long long)playedFrames, (unsigned long)xrunCount, stallCount,
                skippedFrames);
        for (unsigned long i = 0; i < stallCount && i < kMaxStalls; ++i) {
            fprintf(state, "stall %llu %ld %ld\n", stalls[i].frame, stalls[i].milliseconds, stalls[i].skippedFrames);
        }
        fclose(state);
    }
    jack_client_close(client);
    return 0;
}
