/* A JACK client that plays a counting signal: frame n carries the low byte of n on its
 * first output and the next byte on its second, each as one of 256 levels far enough apart
 * that a 16-bit recording brings them back exactly. A lost or doubled frame shows as a break
 * in the count, modulo 65536 frames. It joins its outputs to every port system:capture_N
 * feeds, again and again, so a stream that reopens gets the count too. On TERM it writes the
 * number of frames it played and the server's xruns to the file named on its command line. With --check it reads
 * a recording as 16-bit stereo (s16le) on its input instead and reports every break.
 *
 *   jack_counting_client STATE_FILE    (the server from JACK_DEFAULT_SERVER)
 *   ffmpeg ... -f s16le -ac 2 - | jack_counting_client --check
 */
#include <jack/jack.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kChannels = 2, kJoinIntervalUs = 100000 };

static jack_port_t* outputs[kChannels];
static volatile unsigned long long playedFrames = 0;
static volatile sig_atomic_t isRunning = 1;
/* Cycles the server itself reported late: frames lost there are no fault of the reader. */
static volatile unsigned long xrunCount = 0;

static float level(unsigned long long frame, int shift)
{
    return (float)((int)((frame >> shift) & 0xFF) - 128) / 256.0f;
}

static int process(jack_nframes_t frameCount, void* unused)
{
    (void)unused;
    float* low = jack_port_get_buffer(outputs[0], frameCount);
    float* high = jack_port_get_buffer(outputs[1], frameCount);
    const unsigned long long first = playedFrames;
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

/* Leading silence (the recording began before the count reached the input) is skipped;
 * from the first sound on, every frame must be its predecessor plus one. */
static int checkCount(FILE* input)
{
    enum { kMaxReports = 10 };
    unsigned char frame[4];
    unsigned long long index = 0;
    unsigned long long counted = 0;
    unsigned long long breaks = 0;
    int previous = -1;
    while (fread(frame, 1, sizeof frame, input) == sizeof frame) {
        const short low = (short)(frame[0] | frame[1] << 8);
        const short high = (short)(frame[2] | frame[3] << 8);
        const int value = decodeLevel(low) | decodeLevel(high) << 8;
        if (previous < 0 && low == 0 && high == 0) {
            ++index;
            continue;
        }
        if (previous >= 0 && value != ((previous + 1) & 0xFFFF)) {
            if (breaks < kMaxReports) {
                printf("break at frame %llu: %d follows %d\n", index, value, previous);
            }
            ++breaks;
        }
        previous = value;
        ++counted;
        ++index;
    }
    printf("frames %llu counted %llu breaks %llu\n", index, counted, breaks);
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
    if (!outputs[0] || !outputs[1] || jack_set_process_callback(client, process, NULL) != 0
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
        fprintf(state, "%llu %lu\n", (unsigned long long)playedFrames, (unsigned long)xrunCount);
        fclose(state);
    }
    jack_client_close(client);
    return 0;
}
