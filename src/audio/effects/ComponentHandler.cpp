/*
 * Takes the calls a plug-in's controller makes on its host and turns them into two things:
 * parameter values handed to one or two transfers, and a callback saying that the state changed.
 * Three interface objects take part, the outer one and its two members. The members pass interface
 * queries back to the outer one, so each of the three can be reached from the others.
 */
#include "audio/effects/ComponentHandler.h"

#include <QDebug>

#include "audio/effects/Vst3ParameterTransfer.h"

// The members only store the reference here, so it does no harm that this object is still being
// constructed.
ComponentHandler::ComponentHandler()
    : m_handler2(*this)
    , m_handler3(*this)
{
}

vst3::tresult ComponentHandler::queryInterface(const vst3::TUID iid, void** obj)
{
    if (!obj) {
        return vst3::kInvalidArgument;
    }
    // FUnknown yields the outer object whichever of the three was asked, so a plug-in that
    // compares identities sees a single object.
    if (vst3::FUnknown::iid.matches(iid) || vst3::IComponentHandler::iid.matches(iid)) {
        *obj = static_cast<vst3::IComponentHandler*>(this);
    } else if (vst3::IComponentHandler2::iid.matches(iid)) {
        *obj = static_cast<vst3::IComponentHandler2*>(&m_handler2);
    } else if (vst3::IComponentHandler3::iid.matches(iid)) {
        *obj = static_cast<vst3::IComponentHandler3*>(&m_handler3);
    } else {
        *obj = nullptr;
        return vst3::kNoInterface;
    }
    return vst3::kResultOk;
}

vst3::tresult ComponentHandler::beginEdit(vst3::ParamID)
{
    return vst3::kResultOk;
}

vst3::tresult ComponentHandler::performEdit(vst3::ParamID id, vst3::ParamValue valueNormalized)
{
    if (m_transfer) {
        m_transfer->addChange(id, valueNormalized, 0);
    }
    if (m_mirrorTransfer) {
        m_mirrorTransfer->addChange(id, valueNormalized, 0);
    }
    return vst3::kResultOk;
}

vst3::tresult ComponentHandler::endEdit(vst3::ParamID)
{
    // Announced here and not in performEdit, so a drag that performs fifty edits between beginEdit
    // and endEdit gives one callback.
    notifyStateChanged();
    return vst3::kResultOk;
}

vst3::tresult ComponentHandler::restartComponent(int32_t flags)
{
    // The flags are a bit set, so the tests are independent and one call can log several lines.
    if (flags & vst3::kLatencyChanged) {
        qDebug() << "Plugin requested latency change";
    }
    if (flags & vst3::kParamValuesChanged) {
        qDebug() << "Plugin parameter values changed";
    }
    if (flags & vst3::kIoChanged) {
        qDebug() << "Plugin I/O configuration changed";
    }
    if (flags & vst3::kReloadComponent) {
        qDebug() << "Plugin requested reload";
    }
    return vst3::kResultOk;
}

void ComponentHandler::notifyStateChanged()
{
    if (m_stateChangedCallback) {
        m_stateChangedCallback();
    }
}

vst3::tresult ComponentHandler::Handler2::queryInterface(const vst3::TUID iid, void** obj)
{
    return m_owner.queryInterface(iid, obj);
}

vst3::tresult ComponentHandler::Handler2::setDirty(vst3::TBool state)
{
    // Only a change to dirty is passed on; a plug-in clearing the flag triggers no callback.
    if (state) {
        m_owner.notifyStateChanged();
    }
    return vst3::kResultOk;
}

vst3::tresult ComponentHandler::Handler2::requestOpenEditor(vst3::FIDString)
{
    return vst3::kResultOk;
}

vst3::tresult ComponentHandler::Handler2::startGroupEdit()
{
    return vst3::kResultOk;
}

vst3::tresult ComponentHandler::Handler2::finishGroupEdit()
{
    return vst3::kResultOk;
}

vst3::tresult ComponentHandler::Handler3::queryInterface(const vst3::TUID iid, void** obj)
{
    return m_owner.queryInterface(iid, obj);
}

vst3::IContextMenu* ComponentHandler::Handler3::createContextMenu(vst3::IPlugView*, const vst3::ParamID*)
{
    // The host offers no context menu of its own.
    return nullptr;
}
