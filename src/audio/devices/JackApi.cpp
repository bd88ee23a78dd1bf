/*
 * Builds the table of libjack functions and keeps the one shared copy that callers reach through
 * current(), so replacing an entry there affects every later call made through it.
 */
#include "audio/devices/JackApi.h"

namespace {

// jack_client_open takes the server name as a variadic argument, which no function pointer
// can carry.
jack_client_t* openClientOnServer(const char* clientName, jack_options_t options, jack_status_t* status,
                          const char* serverName)
{
    return jack_client_open(clientName, options, status, serverName);
}

} // namespace

JackApi& JackApi::current()
{
    static JackApi table = real();
    return table;
}

JackApi JackApi::real()
{
    // The empty braces set every pointer to null, so an entry added to the struct stays null until
    // it is assigned here.
    JackApi api{};
    api.openClient = &openClientOnServer;
    api.closeClient = &jack_client_close;
    api.activate = &jack_activate;
    api.getClientName = &jack_get_client_name;
    api.getSampleRate = &jack_get_sample_rate;
    api.setProcessCallback = &jack_set_process_callback;
    api.onInfoShutdown = &jack_on_info_shutdown;
    api.setPortRegistrationCallback = &jack_set_port_registration_callback;
    api.portRegister = &jack_port_register;
    api.portUnregister = &jack_port_unregister;
    api.connect = &jack_connect;
    api.portDisconnect = &jack_port_disconnect;
    api.getPorts = &jack_get_ports;
    api.portByName = &jack_port_by_name;
    api.portFlags = &jack_port_flags;
    api.freeMemory = &jack_free;
    return api;
}

void JackApi::reset()
{
    // Overwrites the table in place, so references already taken from current() stay valid.
    current() = real();
}
