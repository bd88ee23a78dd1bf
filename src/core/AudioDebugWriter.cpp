/*
 * Writes raw samples from several threads into one file per tap, with a single mutex around the
 * file objects. enable opens all the files and then raises the enabled flag; disable lowers the
 * flag and closes them. writeSamples goes by filesOpen, not by enabled, so files opened through
 * openFiles alone also take samples while isEnabled stays false.
 */
#include "core/AudioDebugWriter.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "core/SettingsManager.h"

namespace {

const char* const kDumpFolderName = "RAVIX_audio_debug";

// Indexed by the numeric value of Tap, so the order here must match the enum and both must change
// together.
const char* const kTapFileNames[AudioDebugWriter::kTapCount] = {
    "PACallbackDebugFileCH1.rawAudio",
    "PACallbackDebugFileCH2.rawAudio",
    "input1CBDebugFileCH1.rawAudio",
    "input1CBDebugFileCH2.rawAudio",
    "input2CBDebugFileCH1.rawAudio",
    "input2CBDebugFileCH2.rawAudio",
    "srcNodeDebugFileCH1.rawAudio",
    "srcNodeDebugFileCH2.rawAudio",
    "mixerNodeDebugFileCH1.rawAudio",
    "mixerNodeDebugFileCH2.rawAudio",
    "vst3BeforeProcessingDebugFileCH1.rawAudio",
    "vst3BeforeProcessingDebugFileCH2.rawAudio",
    "vst3AfterProcessingDebugFileCH1.rawAudio",
    "vst3AfterProcessingDebugFileCH2.rawAudio",
};

constexpr qint64 kBytesPerSample = sizeof(float);

} // namespace

AudioDebugWriter* AudioDebugWriter::instance()
{
    // Built on the first call, which the language makes thread-safe, and destroyed at program
    // exit.
    static AudioDebugWriter writer;
    return &writer;
}

AudioDebugWriter::AudioDebugWriter() = default;

AudioDebugWriter::~AudioDebugWriter()
{
    closeFiles();
    const std::lock_guard<std::mutex> lock(mutex);
    deleteTapFiles();
}

void AudioDebugWriter::enable()
{
    // openFiles also returns 0 when the files are already open, so enabling twice keeps the
    // running dump.
    if (openFiles() == 0) {
        enabled.store(true);
    }
}

void AudioDebugWriter::disable()
{
    // Lowered before closing, so that callers testing isEnabled stop sending samples first.
    enabled.store(false);
    closeFiles();
}

bool AudioDebugWriter::isEnabled() const
{
    return enabled.load();
}

int AudioDebugWriter::openFiles()
{
    if (filesOpen.load()) {
        return 0;
    }

    const QString folder = getDebugFolderPath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        setLastError(methodName(Q_FUNC_INFO) + ": Error creating debug directory: " + folder, 1, LogLevel::Critical);
        return 1;
    }

    // No writer touches the files while filesOpen is clear, but one that saw it set before a
    // close may still be waiting for the mutex.
    const std::lock_guard<std::mutex> lock(mutex);
    // Clears any leftover file objects before the loop overwrites their pointers.
    deleteTapFiles();
    for (int tap = 0; tap < kTapCount; ++tap) {
        const QString name = QString::fromLatin1(kTapFileNames[tap]);
        auto* file = new QFile(folder + QLatin1Char('/') + name);
        // WriteOnly truncates an existing file, so each opening starts the dumps afresh.
        if (!file->open(QIODevice::WriteOnly)) {
            setLastError(methodName(Q_FUNC_INFO) + ": Error opening " + name, 1, LogLevel::Critical);
            delete file;
            // The taps opened so far are closed too: the writer stays off as a whole rather
            // than dumping into a part of its files.
            deleteTapFiles();
            return 1;
        }
        tapFiles[tap] = file;
    }
    // Set only once every pointer is in place, because writers take this flag as leave to go for
    // the mutex.
    filesOpen.store(true);
    return 0;
}

void AudioDebugWriter::closeFiles()
{
    if (!filesOpen.load()) {
        return;
    }
    // Cleared before locking, so new writers turn back at once; one already waiting for the mutex
    // finds a null file pointer afterwards and returns 0.
    filesOpen.store(false);
    const std::lock_guard<std::mutex> lock(mutex);
    deleteTapFiles();
}

QString AudioDebugWriter::getDebugFolderPath() const
{
    const QString instanceDirectory = SettingsManager::instance()->getInstanceDirectory();
    if (!instanceDirectory.isEmpty()) {
        return QDir(instanceDirectory).filePath(QString::fromLatin1(kDumpFolderName));
    }
    return QStandardPaths::writableLocation(QStandardPaths::MusicLocation) + QLatin1Char('/')
        + QString::fromLatin1(kDumpFolderName);
}

int AudioDebugWriter::writeSamples(Tap tap, const float* samples, int count)
{
    if (!filesOpen.load()) {
        return 0;
    }
    const int index = static_cast<int>(tap);
    if (index < 0 || index >= kTapCount || !samples || count <= 0) {
        return 0;
    }
    const std::lock_guard<std::mutex> lock(mutex);
    QFile* file = tapFiles[index];
    if (!file || !file->isOpen()) {
        return 0;
    }
    // kBytesPerSample is 64 bits wide, so the product cannot overflow int.
    const qint64 written = file->write(reinterpret_cast<const char*>(samples), count * kBytesPerSample);
    if (written < 0) {
        return -1;
    }
    // A short write counts whole samples only: 10 bytes written give 2 samples of 4 bytes.
    return static_cast<int>(written / kBytesPerSample);
}

QString AudioDebugWriter::tapFileName(Tap tap)
{
    const int index = static_cast<int>(tap);
    if (index < 0 || index >= kTapCount) {
        return QString();
    }
    return QString::fromLatin1(kTapFileNames[index]);
}

// Takes no lock itself, since std::mutex is not recursive and openFiles calls this while holding
// it.
void AudioDebugWriter::deleteTapFiles()
{
    // The reference to the pointer lets the null reach the array, which makes a repeated call
    // harmless.
    for (QFile*& file : tapFiles) {
        if (file) {
            file->close();
            delete file;
            file = nullptr;
        }
    }
}
