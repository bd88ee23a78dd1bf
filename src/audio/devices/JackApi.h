#pragma once

#include <jack/jack.h>

// The libjack calls of the program's JACK client that talk to the server, as one table of
// function pointers. It holds the real functions; tests replace single entries to make a call
// fail the way a server that went away makes it fail, and put the real table back with reset().
// Read by the GUI thread and by the worker threads that run the calls for it; the process
// callback never goes through it.
struct JackApi
{
    jack_client_t* (*openClient)(const char* clientName, jack_options_t options, jack_status_t* status,
                                 const char* serverName);
    int (*closeClient)(jack_client_t* client);
    int (*activate)(jack_client_t* client);
    char* (*getClientName)(jack_client_t* client);
    jack_nframes_t (*getSampleRate)(jack_client_t* client);
    int (*setProcessCallback)(jack_client_t* client, JackProcessCallback callback, void* argument);
    void (*onInfoShutdown)(jack_client_t* client, JackInfoShutdownCallback callback, void* argument);
    int (*setPortRegistrationCallback)(jack_client_t* client, JackPortRegistrationCallback callback,
                                       void* argument);
    jack_port_t* (*portRegister)(jack_client_t* client, const char* portName, const char* portType,
                                 unsigned long flags, unsigned long bufferSize);
    int (*portUnregister)(jack_client_t* client, jack_port_t* port);
    int (*connect)(jack_client_t* client, const char* sourcePort, const char* destinationPort);
    int (*portDisconnect)(jack_client_t* client, jack_port_t* port);
    const char** (*getPorts)(jack_client_t* client, const char* namePattern, const char* typePattern,
                             unsigned long flags);
    jack_port_t* (*portByName)(jack_client_t* client, const char* portName);
    int (*portFlags)(const jack_port_t* port);
    void (*freeMemory)(void* pointer);

    // The table the JACK client calls through.
    static JackApi& current();
    // The real libjack functions.
    static JackApi real();
    // Puts the real functions back into the current table.
    static void reset();
};
