#pragma once

#include "audio/effects/Vst3Interfaces.h"

// The host application object every plug-in receives at initialisation: it names the
// program and creates the messages and attribute lists that plug-ins with a separate
// controller use to reach their component. One per process, created by the first host and
// never freed; plug-ins may call it from any thread.
class Vst3HostContext : public vst3::IHostApplication
{
public:
    static Vst3HostContext* instance();

    Vst3HostContext(const Vst3HostContext&) = delete;
    Vst3HostContext& operator=(const Vst3HostContext&) = delete;

    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }

    vst3::tresult getName(vst3::String128 name) override;
    vst3::tresult createInstance(vst3::TUID cid, vst3::TUID iid, void** obj) override;

private:
    Vst3HostContext() = default;
    ~Vst3HostContext() = default;
};
