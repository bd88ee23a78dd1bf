#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "core/LastError.h"

class AudioDevice;
class JackClient;

// The program's single entry to its audio devices: initialises and terminates PortAudio, scans
// PortAudio's devices and the JACK server's clients (through the program's own JackClient)
// into AudioDevice objects with the sample rates each can run at, and finds them by display
// name. Probe results are kept in a cache file so a start-up scan only probes devices that
// are new or changed. One per program, created and used on the GUI thread; it owns the devices.
class PortAudioWrapper : public QObject, public LastError
{
    Q_OBJECT

public:
    // One probed device, as kept in memory and in the cache file.
    struct ProbeCacheEntry
    {
        QString deviceName;
        QString hostApiName;
        int maxInputChannels = 0;
        int maxOutputChannels = 0;
        QList<int> inputSampleRates;
        QList<int> outputSampleRates;
    };

    PortAudioWrapper(QObject* parent, float blockDuration);
    ~PortAudioWrapper() override;

    int init();
    // Deletes every device, then ends PortAudio.
    int terminate();
    // Restarts PortAudio and keeps the devices, whose streams it stops first. A device found
    // again by name takes its new index, and its new channels and rates when those changed;
    // a device that is gone keeps none, so its next start fails.
    int reinit();
    // The scan; 0, or -1 when re-initialisation or the device count fails.
    int evalAvailableDevices(bool reinitPortAudio, bool ignoreProbeCache);
    int evalAvailableHostAPIs();

    // direction 0 looks for a device with inputs, 1 for one with outputs.
    AudioDevice* getDevice(const QString& name, int direction);
    int getDeviceIndex(const QString& name, int direction);
    AudioDevice* getDefaultInputDevice();
    QStringList getDeviceNames();
    // The program's client of the JACK server; its devices run their streams on it.
    JackClient* jackClient() const;
    // Whether a stored device name names a device of the JACK server, listed or not.
    static bool isJackDeviceName(const QString& name);

    void setBlockDuration(float seconds);
    void setASIOEnabled(bool enabled);
    void setDirectSoundEnabled(bool enabled);
    void setProbeCacheFilePath(const QString& path);
    void clearDevices();

    void loadProbeCache();
    bool saveProbeCache();

    void printAvailableDevices();
    void printAvailableHostAPIs();
    void printProbeCache();

signals:
    // Emitted on the GUI thread before the devices of the last scan are deleted (a scan, a
    // terminate). A receiver connected directly stops every stream it runs on them and drops
    // its callbacks and pointers: a running callback must not outlive its device.
    void devicesAboutToBeDeletedSignal();

private:
    void recordPaFailure(const QString& method, const QString& text, int paError);
    // Gives each device the PortAudio index that now carries its display name, and the
    // channel counts and rates of that device when its channels changed.
    void resolveDeviceIndices();

    // Owned; lives as long as the wrapper, across PortAudio's re-initialisations.
    JackClient* m_jackClient = nullptr;

public:
    // Fixed at construction; also the fingerprint of the cache file.
    QList<int> candidateSampleRates;
    // The usable devices of the last scan, in PortAudio index order.
    QList<AudioDevice*> devices;
    QStringList hostApiNames;
    float blockDuration = 0.0f;
    // Stored only: there is no ASIO host API on this platform.
    bool asioEnabled = false;
    bool directSoundEnabled = false;
    QString probeCacheFilePath;
    QHash<QString, ProbeCacheEntry> probeCache;
    bool probeCacheLoaded = false;
};
