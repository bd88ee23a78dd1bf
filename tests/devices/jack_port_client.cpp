// A JACK client with a chosen number of ports, which PortAudio lists as a device with that
// many input and output channels: jack_port_client SERVER CLIENT_NAME PORT_COUNT.
// It writes "ready" once its ports are registered and ends when its standard input closes.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jack/jack.h>

namespace {

void quiet(const char*)
{
}

// Silence on every output, like a device that records nothing.
int process(jack_nframes_t frameCount, void* argument)
{
    const auto* ports = static_cast<const std::vector<jack_port_t*>*>(argument);
    for (jack_port_t* port : *ports) {
        auto* samples = static_cast<jack_default_audio_sample_t*>(jack_port_get_buffer(port, frameCount));
        std::fill(samples, samples + frameCount, 0.0f);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SERVER CLIENT_NAME PORT_COUNT\n", argv[0]);
        return 2;
    }
    const int portCount = std::atoi(argv[3]);
    jack_set_error_function(&quiet);
    jack_set_info_function(&quiet);
    jack_status_t status{};
    const auto options = static_cast<jack_options_t>(JackNoStartServer | JackUseExactName | JackServerName);
    jack_client_t* client = jack_client_open(argv[2], options, &status, argv[1]);
    if (!client) {
        std::fprintf(stderr, "could not open JACK client %s on %s (status 0x%x)\n", argv[2], argv[1], unsigned(status));
        return 1;
    }
    std::vector<jack_port_t*> outputs;
    for (int i = 1; i <= portCount; ++i) {
        const std::string out = "out_" + std::to_string(i);
        const std::string in = "in_" + std::to_string(i);
        jack_port_t* output = jack_port_register(client, out.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!output || !jack_port_register(client, in.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0)) {
            std::fprintf(stderr, "could not register ports\n");
            jack_client_close(client);
            return 1;
        }
        outputs.push_back(output);
    }
    if (jack_set_process_callback(client, &process, &outputs) != 0 || jack_activate(client) != 0) {
        std::fprintf(stderr, "could not activate the client\n");
        jack_client_close(client);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    jack_client_close(client);
    return 0;
}
