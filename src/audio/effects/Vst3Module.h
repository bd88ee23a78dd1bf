#pragma once

#include <memory>

#include <QByteArray>
#include <QList>
#include <QString>

#include "audio/effects/Vst3Interfaces.h"

// One loaded VST3 bundle: its shared object opened, its module entry called and its class
// factory held. Dropping the last shared reference releases the factory, calls the module
// exit and closes the shared object, so everything created from the factory must be
// released first. GUI thread.
class Vst3Module
{
public:
    // One class of the factory, from the richest class info the factory offers.
    struct ClassInfo {
        QByteArray classId; // 16 bytes
        QString category;
        QString name;
        QString vendor;
        QString version;
        QString subCategories; // joined with "|"
    };

    // Null with errorDescription set when the bundle's binary cannot be loaded or lacks
    // the module entry points.
    static std::shared_ptr<Vst3Module> create(const QString& bundlePath, QString& errorDescription);
    // The shared object of a bundle for the running architecture.
    static QString binaryPath(const QString& bundlePath);
    // The class ID as text: its 16 bytes in order, two upper-case hexadecimal digits each.
    static QString uidText(const QByteArray& classId);

    ~Vst3Module();
    Vst3Module(const Vst3Module&) = delete;
    Vst3Module& operator=(const Vst3Module&) = delete;

    vst3::IPluginFactory* factory() const { return m_factory; }
    const QList<ClassInfo>& classInfos() const { return m_classInfos; }

private:
    Vst3Module() = default;
    void readClassInfos();

    void* m_handle = nullptr;
    vst3::IPluginFactory* m_factory = nullptr; // one reference
    bool m_entered = false;                    // ModuleEntry succeeded, ModuleExit is due
    QList<ClassInfo> m_classInfos;
};
