/*
 * Loads a plug-in's shared object and lists the classes its factory offers. Creation runs in a
 * fixed order: locate the binary, open it, call its entry function, fetch the factory, read the
 * class list. The handle, the entry flag and the factory pointer record how far that got, and the
 * destructor undoes those steps in reverse, whether loading finished or stopped midway.
 */
#include "audio/effects/Vst3Module.h"

#include <algorithm>

#include <dlfcn.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Set by the build: the folder Linux bundles keep binaries for this program's processor in.
constexpr char kArchitectureFolder[] = RAVIX_VST3_ARCHITECTURE_FOLDER;

template <size_t N>
QString fromFixedUtf8(const char (&text)[N])
{
    // The array may be full to its last element with no terminator, so the length is bounded by N.
    return QString::fromUtf8(text, static_cast<qsizetype>(qstrnlen(text, N)));
}

template <size_t N>
QString fromFixedUtf16(const vst3::char16 (&text)[N])
{
    size_t length = 0;
    while (length < N && text[length] != 0) {
        ++length;
    }
    return QString::fromUtf16(text, static_cast<qsizetype>(length));
}

} // namespace

std::shared_ptr<Vst3Module> Vst3Module::create(const QString& bundlePath, QString& errorDescription)
{
    const QString path = binaryPath(bundlePath);
    if (!QFileInfo(path).isFile()) {
        errorDescription = QStringLiteral("Could not find the plugin binary %1").arg(path);
        return nullptr;
    }

    // The shared pointer owns the module before anything is opened, so the early returns below
    // clean up through the destructor. The private constructor rules out std::make_shared.
    std::shared_ptr<Vst3Module> module(new Vst3Module);
    module->m_handle = dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_LOCAL);
    if (!module->m_handle) {
        // dlerror clears its message when called, so the result is stored before it is tested and
        // used.
        const char* reason = dlerror();
        errorDescription = reason ? QString::fromLocal8Bit(reason) : QStringLiteral("dlopen failed for %1").arg(path);
        return nullptr;
    }

    auto moduleEntry = reinterpret_cast<vst3::ModuleEntryFunc>(dlsym(module->m_handle, "ModuleEntry"));
    if (!moduleEntry) {
        errorDescription = QStringLiteral("The shared library does not export the function 'ModuleEntry'");
        return nullptr;
    }
    if (!moduleEntry(module->m_handle)) {
        errorDescription = QStringLiteral("Calling 'ModuleEntry' failed");
        return nullptr;
    }
    // Set after success alone, so a failed entry call closes the library without calling
    // ModuleExit.
    module->m_entered = true;

    auto getFactory = reinterpret_cast<vst3::GetFactoryProc>(dlsym(module->m_handle, "GetPluginFactory"));
    if (!getFactory) {
        errorDescription = QStringLiteral("The shared library does not export the function 'GetPluginFactory'");
        return nullptr;
    }
    module->m_factory = getFactory();
    if (!module->m_factory) {
        errorDescription = QStringLiteral("GetPluginFactory returned no factory");
        return nullptr;
    }
    module->readClassInfos();
    return module;
}

QString Vst3Module::binaryPath(const QString& bundlePath)
{
    // cleanPath drops a trailing slash, which would otherwise leave the file name empty. Just the
    // last suffix is removed: /x/My.Echo.vst3/ gives My.Echo, and so My.Echo.so.
    const QString name = QFileInfo(QDir::cleanPath(bundlePath)).completeBaseName();
    return bundlePath + QStringLiteral("/Contents/") + QLatin1String(kArchitectureFolder) + QLatin1Char('/') + name
           + QStringLiteral(".so");
}

QString Vst3Module::uidText(const QByteArray& classId)
{
    return QString::fromLatin1(classId.toHex().toUpper());
}

Vst3Module::~Vst3Module()
{
    // The factory's code lives in the shared object, so it is released while that is still open
    // and before the module exit.
    if (m_factory) {
        m_factory->release();
        m_factory = nullptr;
    }
    if (m_handle) {
        if (m_entered) {
            if (auto moduleExit = reinterpret_cast<vst3::ModuleExitFunc>(dlsym(m_handle, "ModuleExit"))) {
                moduleExit();
            }
        }
        dlclose(m_handle);
    }
}

void Vst3Module::readClassInfos()
{
    auto factory2 = vst3::queryInterface<vst3::IPluginFactory2>(m_factory);
    auto factory3 = vst3::queryInterface<vst3::IPluginFactory3>(m_factory);

    const int32_t count = m_factory->countClasses();
    for (int32_t index = 0; index < count; ++index) {
        ClassInfo info;
        vst3::PClassInfoW infoW{};
        vst3::PClassInfo2 info2{};
        vst3::PClassInfo info1{};
        // The choice is made per class index: a failed call falls through to the next simpler
        // interface. An index that fails in all three is skipped, so positions in the list can
        // differ from factory indexes.
        if (factory3 && factory3->getClassInfoUnicode(index, &infoW) == vst3::kResultOk) {
            // The length is explicit because a class ID is binary and may contain zero bytes.
            info.classId = QByteArray(infoW.cid, 16);
            info.category = fromFixedUtf8(infoW.category);
            info.name = fromFixedUtf16(infoW.name);
            info.vendor = fromFixedUtf16(infoW.vendor);
            info.version = fromFixedUtf16(infoW.version);
            info.subCategories = fromFixedUtf8(infoW.subCategories);
        } else if (factory2 && factory2->getClassInfo2(index, &info2) == vst3::kResultOk) {
            info.classId = QByteArray(info2.cid, 16);
            info.category = fromFixedUtf8(info2.category);
            info.name = fromFixedUtf8(info2.name);
            info.vendor = fromFixedUtf8(info2.vendor);
            info.version = fromFixedUtf8(info2.version);
            info.subCategories = fromFixedUtf8(info2.subCategories);
        } else if (m_factory->getClassInfo(index, &info1) == vst3::kResultOk) {
            info.classId = QByteArray(info1.cid, 16);
            info.category = fromFixedUtf8(info1.category);
            info.name = fromFixedUtf8(info1.name);
        } else {
            continue;
        }
        m_classInfos.append(info);
    }
}
