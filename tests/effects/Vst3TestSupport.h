#pragma once

#include <cmath>
#include <vector>

#include <dlfcn.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "vst3testplugin/Vst3TestPluginRecord.h"

// Bundles and helpers shared by the VST3 host tests.
namespace Vst3Test {

inline const QString kSystemBundles = QStringLiteral("/usr/lib/vst3");

inline QString systemBundle(const QString& name)
{
    return kSystemBundles + QLatin1Char('/') + name + QStringLiteral(".vst3");
}

// A bundle of the test plug-in built into the build tree ("RavixTestPlugin", ...).
inline QString testBundle(const QString& name)
{
    return QStringLiteral(RAVIX_TEST_VST3_BUNDLES) + QLatin1Char('/') + name + QStringLiteral(".vst3");
}

inline QString binaryOf(const QString& bundle)
{
    const QString name = QFileInfo(bundle).completeBaseName();
    return bundle + QStringLiteral("/Contents/x86_64-linux/") + name + QStringLiteral(".so");
}

// The record of a test plug-in that a host holds loaded; null when it is not loaded. The
// record stays valid while the host keeps the plug-in.
inline Vst3TestPluginRecord* recordOf(const QString& bundle)
{
    void* handle = dlopen(QFile::encodeName(binaryOf(bundle)).constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) {
        return nullptr;
    }
    auto find = reinterpret_cast<Vst3TestPluginRecord* (*)()>(dlsym(handle, "ravixTestPluginRecord"));
    Vst3TestPluginRecord* record = find ? find() : nullptr;
    dlclose(handle);
    return record;
}

inline bool copyFolder(const QString& source, const QString& target)
{
    QDir().mkpath(target);
    const QDir from(source);
    for (const QFileInfo& entry : from.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString to = target + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() ? !copyFolder(entry.filePath(), to) : !QFile::copy(entry.filePath(), to)) {
            return false;
        }
    }
    return true;
}

// What the operator is told of a bundle built only for arm64 (foreignCopy with machine 183).
inline const QString kArm64MismatchText = QStringLiteral(
    "The selected VST3 plugin contains code for: arm64\nbut this application is running as: x86_64\n\n"
    "Please download a version of this plugin that supports the x86_64 architecture.");

// A copy of ZamComp in folder whose ELF header names another machine; empty on failure.
inline QString foreignCopy(const QString& folder, quint16 machine)
{
    const QString copy = folder + QStringLiteral("/ZamComp.vst3");
    if (!copyFolder(systemBundle(QStringLiteral("ZamComp")), copy)) {
        return QString();
    }
    QFile binary(binaryOf(copy));
    if (!binary.open(QIODevice::ReadWrite) || !binary.seek(18)) {
        return QString();
    }
    const char bytes[2] = {static_cast<char>(machine & 0xFF), static_cast<char>(machine >> 8)};
    binary.write(bytes, 2);
    return copy;
}

// Planar blocks of a sine, continuing from block to block.
class SineSource
{
public:
    SineSource(double frequency, int sampleRate, float amplitude)
        : m_step(2.0 * M_PI * frequency / sampleRate)
        , m_amplitude(amplitude)
    {
    }
    void fill(std::vector<std::vector<float>>& channels, int frameCount)
    {
        for (int i = 0; i < frameCount; ++i) {
            const float value = static_cast<float>(m_amplitude * std::sin(m_phase));
            m_phase += m_step;
            for (std::vector<float>& channel : channels) {
                channel[static_cast<size_t>(i)] = value;
            }
        }
    }

private:
    double m_step;
    float m_amplitude;
    double m_phase = 0.0;
};

inline double rms(const std::vector<float>& samples)
{
    double sum = 0.0;
    for (float sample : samples) {
        sum += static_cast<double>(sample) * sample;
    }
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

} // namespace Vst3Test
