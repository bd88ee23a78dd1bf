#pragma once

#include <functional>

#include "audio/effects/Vst3Interfaces.h"

class Vst3ParameterTransfer;

// The component handler a plug-in's controller reports to: edits made in its editor go
// into the host's parameter transfer for the processing thread, and the end of an edit or
// a dirty state tells the host that the plug-in's state changed. Held by value in the host
// record, which owns it; it counts no references. Called by the plug-in on the GUI thread.
class ComponentHandler : public vst3::IComponentHandler
{
public:
    ComponentHandler();
    ComponentHandler(const ComponentHandler&) = delete;
    ComponentHandler& operator=(const ComponentHandler&) = delete;

    // The transfer while a controller is connected, null otherwise.
    void setTransfer(Vst3ParameterTransfer* transfer) { m_transfer = transfer; }
    // A second instance's transfer that gets every edit too (a mono plug-in run once per
    // channel); null for none.
    void setMirrorTransfer(Vst3ParameterTransfer* transfer) { m_mirrorTransfer = transfer; }
    void setStateChangedCallback(std::function<void()> callback) { m_stateChangedCallback = std::move(callback); }

    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }

    vst3::tresult beginEdit(vst3::ParamID id) override;
    vst3::tresult performEdit(vst3::ParamID id, vst3::ParamValue valueNormalized) override;
    vst3::tresult endEdit(vst3::ParamID id) override;
    vst3::tresult restartComponent(int32_t flags) override;

private:
    // The second and third handler interfaces are separate objects of the handler, as a
    // plug-in asks for each by id.
    class Handler2 : public vst3::IComponentHandler2
    {
    public:
        explicit Handler2(ComponentHandler& owner) : m_owner(owner) {}
        vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
        uint32_t addRef() override { return 1; }
        uint32_t release() override { return 1; }
        vst3::tresult setDirty(vst3::TBool state) override;
        vst3::tresult requestOpenEditor(vst3::FIDString name) override;
        vst3::tresult startGroupEdit() override;
        vst3::tresult finishGroupEdit() override;

    private:
        ComponentHandler& m_owner;
    };

    class Handler3 : public vst3::IComponentHandler3
    {
    public:
        explicit Handler3(ComponentHandler& owner) : m_owner(owner) {}
        vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
        uint32_t addRef() override { return 1; }
        uint32_t release() override { return 1; }
        vst3::IContextMenu* createContextMenu(vst3::IPlugView* plugView, const vst3::ParamID* paramId) override;

    private:
        ComponentHandler& m_owner;
    };

    void notifyStateChanged();

    Vst3ParameterTransfer* m_transfer = nullptr;
    Vst3ParameterTransfer* m_mirrorTransfer = nullptr;
    std::function<void()> m_stateChangedCallback;
    Handler2 m_handler2;
    Handler3 m_handler3;
};
