/*
 * Tests how PortAudioWrapper keeps probed sample rates in a file and when it goes by them, against
 * the JACK servers of the CTest fixture. Helpers build cache files byte by byte; a test compares
 * them with what a scan wrote, or plants them before a scan and then checks the log, the devices
 * and the cache in memory. scan() runs a new wrapper over the file at m_cachePath, so two calls in
 * one test act as two runs of the program. init() provides a fresh folder and puts a counter in
 * front of PortAudio's format query, which cleanup() takes out again.
 */
#include <memory>

#include <QtTest>

#include "DeviceTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "audio/devices/AudioDevice.h"
#include "audio/devices/PortAudioApi.h"
#include "audio/devices/PortAudioWrapper.h"

namespace {

const QString kSystemDevice = QStringLiteral("[JACK Audio Connection Kit] system");
const QString kJackHostApi = QStringLiteral("JACK Audio Connection Kit");
// The list goes into the header in this order and is compared on loading, so it has to match the
// wrapper's own candidates rate for rate. A file with a differing list is turned down as a changed
// fingerprint.
const QList<int> kCandidateRates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};
constexpr quint32 kMagic = 0x51564B44;
constexpr float kBlockDurationS = 0.05f;
// Magic, version and rate count take 12 bytes, the 11 rates 44 and the record count 4, which makes
// 60. One more candidate rate would move this and the offset 56 and size 76 used below.
constexpr int kRecordsOffset = 60;

int g_formatQueries = 0;

// Passes the question on to PortAudio, so a scan gets true answers while the count tells whether
// it asked.
PaError countingIsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output, double rate)
{
    ++g_formatQueries;
    return Pa_IsFormatSupported(input, output, rate);
}

// The file is built here byte by byte, apart from the code under test, so that a fault in
// its encoder cannot hide behind the same fault in its decoder.
QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The length in front counts bytes, two for each UTF-16 unit, and no terminator follows: "ab"
// becomes 04 00 00 00 61 00 62 00.
QByteArray encodedString(const QString& text)
{
    QByteArray bytes = le32(static_cast<quint32>(text.size() * 2));
    for (const QChar unit : text) {
        QByteArray pair(2, '\0');
        qToLittleEndian(unit.unicode(), pair.data());
        bytes += pair;
    }
    return bytes;
}

QByteArray encodedRates(const QList<int>& rates)
{
    QByteArray bytes = le32(static_cast<quint32>(rates.size()));
    for (int rate : rates) {
        bytes += le32(static_cast<quint32>(rate));
    }
    return bytes;
}

struct Record
{
    QString name;
    int inputCount;
    int outputCount;
    QList<int> inputRates;
    QList<int> outputRates;
};

// The order of the fields is part of the format. For kSystemRecord the name takes 72 bytes, the
// host API 54, the channel counts 8 and the two rate lists 16, which makes 150.
QByteArray encodedRecord(const Record& record)
{
    return encodedString(record.name) + encodedString(kJackHostApi) + le32(record.inputCount)
        + le32(record.outputCount) + encodedRates(record.inputRates) + encodedRates(record.outputRates);
}

// recordCount is written as given and not taken from records, so a test can announce two records
// and supply one, or leave the list empty and append a broken record of its own.
QByteArray payload(quint32 magic, quint32 version, const QList<int>& rates, quint32 recordCount,
                   const QList<Record>& records)
{
    QByteArray bytes = le32(magic) + le32(version) + encodedRates(rates) + le32(recordCount);
    for (const Record& record : records) {
        bytes += encodedRecord(record);
    }
    return bytes;
}

// The digest covers the whole payload, header included, and fills the last 16 bytes. Bad contents
// need a digest that fits them, or loading would stop at the checksum before it reached the check
// under test.
QByteArray withDigest(const QByteArray& payload)
{
    return payload + QCryptographicHash::hash(payload, QCryptographicHash::Md5);
}

const Record kSystemRecord{kSystemDevice, 2, 2, {48000}, {48000}};

QByteArray validFile()
{
    return withDigest(payload(kMagic, 1, kCandidateRates, 1, {kSystemRecord}));
}

QByteArray flippedByte(QByteArray bytes, int offset)
{
    bytes[offset] = static_cast<char>(bytes.at(offset) ^ 0x01);
    return bytes;
}

// An empty array counts as written, 0 bytes of 0, and leaves the empty file that one of the damage
// cases needs.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class PortAudioWrapperProbeCacheTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void writesLittleEndianRecordWithDigest();
    void secondRunLoadsWithoutProbingOrWriting();
    void ignoringCacheProbesAndRewrites();
    void changedChannelCountsProbeAgain();
    void serverAtAnotherRateProbesAgain_data();
    void serverAtAnotherRateProbesAgain();
    void emptyCacheIsHeaderAndDigest();
    void rejectsDamagedFileAndWritesGoodOne_data();
    void rejectsDamagedFileAndWritesGoodOne();
    void duplicateRecordsLoadAsOneLaterWins();
    void emptyPathTouchesNoDisk();

private:
    // Scans a JACK server with the cache at m_cachePath, counting PortAudio's format queries.
    std::unique_ptr<PortAudioWrapper> scan(const QString& server, bool ignoreProbeCache = false);

    // Both servers show a device called "system": two channels each way on this one, a single
    // input on the other.
    QString m_duplexServer;
    QString m_inputServer;
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_cachePath;
    // Made in initTestCase, after the test library has installed its own message handler;
    // echoes every line, so a failing run's output shows what the device layer said.
    std::unique_ptr<RavixTest::LogCapture> m_log;
};

void PortAudioWrapperProbeCacheTest::initTestCase()
{
    m_duplexServer = DeviceTest::serverName("RAVIX_JACK_DUPLEX_SERVER");
    m_inputServer = DeviceTest::serverName("RAVIX_JACK_INPUT_SERVER");
    // Qt Test runs no test function after a skip in initTestCase, so this skips the whole class.
    if (m_duplexServer.isEmpty() || m_inputServer.isEmpty()) {
        QSKIP("No JACK servers: run through ctest, whose fixture starts them");
    }
    DeviceTest::silenceAudioLibraries();
    m_log = std::make_unique<RavixTest::LogCapture>(RavixTest::LogCapture::Echo::All);
}

void PortAudioWrapperProbeCacheTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_cachePath = m_folder->filePath(QStringLiteral("audio_devices.cache"));
    PortAudioApi::current().isFormatSupported = &countingIsFormatSupported;
    g_formatQueries = 0;
}

void PortAudioWrapperProbeCacheTest::cleanup()
{
    PortAudioApi::reset();
    m_log->clear();
    m_folder.reset();
}

// Returns null when PortAudio does not start or the scan fails, so callers check the result first.
// A wrapper the caller does not keep is gone at the end of its statement, while the file it wrote
// stays for the next call.
std::unique_ptr<PortAudioWrapper> PortAudioWrapperProbeCacheTest::scan(const QString& server, bool ignoreProbeCache)
{
    // The choice has to come before init(), where PortAudio connects to the server.
    DeviceTest::selectServer(server);
    g_formatQueries = 0;
    auto wrapper = std::make_unique<PortAudioWrapper>(nullptr, kBlockDurationS);
    wrapper->setProbeCacheFilePath(m_cachePath);
    if (wrapper->init() != 0 || wrapper->evalAvailableDevices(false, ignoreProbeCache) != 0) {
        return nullptr;
    }
    return wrapper;
}

void PortAudioWrapperProbeCacheTest::writesLittleEndianRecordWithDigest()
{
    QVERIFY(scan(m_duplexServer));
    const QByteArray file = RavixTest::readFile(m_cachePath);
    QCOMPARE(file.left(12).toHex(' '), QByteArray("44 4b 56 51 01 00 00 00 0b 00 00 00"));
    for (int i = 0; i < kCandidateRates.size(); ++i) {
        QCOMPARE(qFromLittleEndian<qint32>(file.constData() + 12 + 4 * i), kCandidateRates.at(i));
    }
    const quint32 recordCount = qFromLittleEndian<quint32>(file.constData() + 56);

    // Other host APIs may list devices on a machine with sound hardware; find JACK's record.
    const QByteArray systemRecord = encodedRecord(kSystemRecord);
    QVERIFY(recordCount >= 1);
    QVERIFY(file.indexOf(systemRecord, kRecordsOffset) >= kRecordsOffset);
    // With JACK's record alone the length is known to the byte, 60 + 150 + 16 = 226, so stray
    // bytes would show.
    if (recordCount == 1) {
        QCOMPARE(file.size(), kRecordsOffset + systemRecord.size() + 16);
    }

    QProcess md5;
    // A second program works out the digest, so the check does not rest on Qt's MD5 on both sides.
    // The shell takes the argument after the command as $0, which spares quoting the path, and
    // head -c -16 leaves off the stored digest.
    md5.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("head -c -16 \"$0\" | md5sum"), m_cachePath});
    QVERIFY(md5.waitForFinished());
    QCOMPARE(md5.readAllStandardOutput().left(32), file.right(16).toHex());
}

void PortAudioWrapperProbeCacheTest::secondRunLoadsWithoutProbingOrWriting()
{
    QVERIFY(scan(m_duplexServer));
    const QByteArray before = RavixTest::readFile(m_cachePath);
    const QDateTime modifiedBefore = QFileInfo(m_cachePath).lastModified();
    const quint32 recordCount = qFromLittleEndian<quint32>(before.constData() + 56);
    m_log->clear();

    const auto wrapper = scan(m_duplexServer);
    QVERIFY(wrapper);
    QVERIFY(m_log->hasMessage(QStringLiteral("Loaded %1 device(s) from sample-rate cache").arg(recordCount)));
    QCOMPARE(g_formatQueries, 0);
    QCOMPARE(wrapper->getDevice(kSystemDevice, 1)->outputSampleRates, QList<int>{48000});
    // The log, the bytes and the time are all checked because one alone can miss a rewrite: the
    // same contents leave the bytes equal, and a quick write may keep the time on a coarse clock.
    for (const QString& line : m_log->messages()) {
        QVERIFY2(!line.startsWith(QLatin1String("Wrote sample-rate cache for")), qPrintable(line));
    }
    QCOMPARE(RavixTest::readFile(m_cachePath), before);
    QCOMPARE(QFileInfo(m_cachePath).lastModified(), modifiedBefore);
}

void PortAudioWrapperProbeCacheTest::ignoringCacheProbesAndRewrites()
{
    QVERIFY(scan(m_duplexServer));
    m_log->clear();
    // The file already fits the server, so the flag alone makes this scan write.
    const auto wrapper = scan(m_duplexServer, true);
    QVERIFY(wrapper);
    QVERIFY(m_log->hasMessage(QStringLiteral("Wrote sample-rate cache for %1 device(s) to %2")
                                        .arg(wrapper->probeCache.size())
                                        .arg(m_cachePath)));
}

void PortAudioWrapperProbeCacheTest::changedChannelCountsProbeAgain()
{
    QVERIFY(scan(m_duplexServer));
    m_log->clear();

    // Same display name, other channel counts: the input-only server's "system".
    const auto wrapper = scan(m_inputServer);
    QVERIFY(wrapper);
    const PortAudioWrapper::ProbeCacheEntry entry = wrapper->probeCache.value(kSystemDevice);
    QCOMPARE(entry.maxInputChannels, 1);
    QCOMPARE(entry.maxOutputChannels, 0);
    QCOMPARE(entry.inputSampleRates, QList<int>{48000});
    QCOMPARE(entry.outputSampleRates, QList<int>{});
    QVERIFY(m_log->hasMessage(QStringLiteral("Wrote sample-rate cache for %1 device(s) to %2")
                                        .arg(wrapper->probeCache.size())
                                        .arg(m_cachePath)));
    QVERIFY(RavixTest::readFile(m_cachePath).contains(encodedRecord(Record{kSystemDevice, 1, 0, {48000}, {}})));
}

void PortAudioWrapperProbeCacheTest::serverAtAnotherRateProbesAgain_data()
{
    QTest::addColumn<QList<int>>("cachedRates");

    // The fixture's server runs at 48 kHz; the cache was written while a server of the same
    // name and ports ran at another rate.
    QTest::newRow("cached at 44100") << QList<int>{44100};
    QTest::newRow("cached at 96000") << QList<int>{96000};
    // A check that merely looked for 48000 in the cached list would accept this row and keep 44100
    // with it.
    QTest::newRow("cached rates hold 48000 and more") << QList<int>{44100, 48000};
}

// A JACK server restarted at another rate kept its cached rates: the input was opened at a rate
// the server no longer ran ("Invalid sample rate"), leaving no audio and no recording. A JACK
// device runs at the server's rate alone, whatever the cache holds.
void PortAudioWrapperProbeCacheTest::serverAtAnotherRateProbesAgain()
{
    QFETCH(QList<int>, cachedRates);

    const Record cachedRecord{kSystemDevice, 2, 2, cachedRates, cachedRates};
    QVERIFY(writeFile(m_cachePath, withDigest(payload(kMagic, 1, kCandidateRates, 1, {cachedRecord}))));
    const auto wrapper = scan(m_duplexServer);
    QVERIFY(wrapper);
    const AudioDevice* device = wrapper->getDevice(kSystemDevice, 0);
    QVERIFY(device);
    // The rates are put right without a format query, although the cached ones are wrong.
    QCOMPARE(g_formatQueries, 0);
    QCOMPARE(device->inputSampleRates, QList<int>{48000});
    QCOMPARE(device->outputSampleRates, QList<int>{48000});
    QVERIFY(RavixTest::readFile(m_cachePath).contains(encodedRecord(kSystemRecord)));
}

void PortAudioWrapperProbeCacheTest::emptyCacheIsHeaderAndDigest()
{
    PortAudioWrapper writer(nullptr, kBlockDurationS);
    writer.setProbeCacheFilePath(m_cachePath);
    // Neither wrapper here is initialised: saving and loading the cache need no running PortAudio.
    QVERIFY(writer.saveProbeCache());
    QCOMPARE(RavixTest::readFile(m_cachePath), withDigest(payload(kMagic, 1, kCandidateRates, 0, {})));
    QCOMPARE(QFileInfo(m_cachePath).size(), 76);

    PortAudioWrapper reader(nullptr, kBlockDurationS);
    reader.setProbeCacheFilePath(m_cachePath);
    reader.loadProbeCache();
    QVERIFY(reader.probeCacheLoaded);
    QVERIFY(m_log->hasMessage(QStringLiteral("Loaded 0 device(s) from sample-rate cache")));
}

void PortAudioWrapperProbeCacheTest::rejectsDamagedFileAndWritesGoodOne_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("logLine");
    const QString tooSmall = QStringLiteral("Audio device cache file is too small, ignoring");
    const QString checksum = QStringLiteral("Audio device cache checksum mismatch, ignoring");
    const QString magic = QStringLiteral("Audio device cache magic/version mismatch, ignoring");
    const QString fingerprint = QStringLiteral("Audio device cache fingerprint changed, ignoring");
    const QString readError = QStringLiteral("Audio device cache read error, ignoring partial contents");
    QList<int> reversedRates(kCandidateRates.crbegin(), kCandidateRates.crend());

    QTest::newRow("empty") << QByteArray() << tooSmall;
    // One byte short of a digest, the longest file refused for its size; the 16 bytes of "digest
    // of an empty payload" get as far as the magic.
    QTest::newRow("15 bytes") << QByteArray(15, 'x') << tooSmall;
    // Offset 20 is the low byte of the third rate, so 12000 turns into 12001. The log must name
    // the checksum and not the fingerprint, which shows that the digest is checked first.
    QTest::newRow("one byte flipped") << flippedByte(validFile(), 20) << checksum;
    QTest::newRow("digest of an empty payload") << withDigest(QByteArray()) << magic;
    QTest::newRow("wrong magic") << withDigest(payload(kMagic + 1, 1, kCandidateRates, 1, {kSystemRecord})) << magic;
    QTest::newRow("wrong version") << withDigest(payload(kMagic, 2, kCandidateRates, 1, {kSystemRecord})) << magic;
    QTest::newRow("ten candidate rates") << withDigest(payload(kMagic, 1, kCandidateRates.mid(1), 1, {kSystemRecord}))
                                         << fingerprint;
    QTest::newRow("rates in another order") << withDigest(payload(kMagic, 1, reversedRates, 1, {kSystemRecord}))
                                            << fingerprint;
    QTest::newRow("more records announced than present")
        << withDigest(payload(kMagic, 1, kCandidateRates, 2, {kSystemRecord})) << readError;

    // Counts past the end once drove allocations of gigabytes before the read failed.
    QByteArray hugeRateCount = payload(kMagic, 1, kCandidateRates, 1, {}) + encodedString(kSystemDevice)
        + encodedString(kJackHostApi) + le32(2) + le32(2) + le32(0x7FFFFFFF);
    // 2147483647 rates of four bytes would take some 8 GiB, and not one follows.
    QTest::newRow("rate count past the end") << withDigest(hugeRateCount) << readError;
    QByteArray hugeNameLength = payload(kMagic, 1, kCandidateRates, 1, {}) + le32(0xFFFFFFF0);
    QTest::newRow("name length past the end") << withDigest(hugeNameLength) << readError;
}

// The scan has to log the reason for refusing the file and still find the true rates. A second
// wrapper then loads the file the scan left, which shows that the damaged one was replaced.
void PortAudioWrapperProbeCacheTest::rejectsDamagedFileAndWritesGoodOne()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, logLine);
    QVERIFY(writeFile(m_cachePath, content));

    const auto wrapper = scan(m_duplexServer);
    QVERIFY(wrapper);
    QVERIFY2(m_log->hasMessage(logLine), qPrintable(m_log->messages().join(QLatin1Char('\n'))));
    QCOMPARE(wrapper->probeCache.value(kSystemDevice).inputSampleRates, QList<int>{48000});

    m_log->clear();
    PortAudioWrapper reader(nullptr, kBlockDurationS);
    reader.setProbeCacheFilePath(m_cachePath);
    reader.loadProbeCache();
    QVERIFY(m_log->hasMessage(
        QStringLiteral("Loaded %1 device(s) from sample-rate cache").arg(wrapper->probeCache.size())));
    QCOMPARE(reader.probeCache.value(kSystemDevice).outputSampleRates, QList<int>{48000});
}

void PortAudioWrapperProbeCacheTest::duplicateRecordsLoadAsOneLaterWins()
{
    const Record earlier{kSystemDevice, 2, 2, {44100}, {44100}};
    QVERIFY(writeFile(m_cachePath, withDigest(payload(kMagic, 1, kCandidateRates, 2, {earlier, kSystemRecord}))));
    PortAudioWrapper reader(nullptr, kBlockDurationS);
    reader.setProbeCacheFilePath(m_cachePath);
    reader.loadProbeCache();
    // The file holds two records and the log reports one, as the count is taken after records of
    // one display name have merged. The earlier 44100 is replaced, not joined with 48000.
    QVERIFY(m_log->hasMessage(QStringLiteral("Loaded 1 device(s) from sample-rate cache")));
    QCOMPARE(reader.probeCache.size(), 1);
    QCOMPARE(reader.probeCache.value(kSystemDevice).inputSampleRates, QList<int>{48000});
}

void PortAudioWrapperProbeCacheTest::emptyPathTouchesNoDisk()
{
    const QString previousFolder = QDir::currentPath();
    // A file name made from an empty path could land in the working directory, so the test moves
    // into its own empty folder, where a stray file would show.
    QVERIFY(QDir::setCurrent(m_folder->path()));
    DeviceTest::selectServer(m_duplexServer);
    {
        // The block ends the wrapper's life before the folder is listed, so a write from its
        // destructor would be found too.
        PortAudioWrapper wrapper(nullptr, kBlockDurationS);
        QCOMPARE(wrapper.init(), 0);
        QCOMPARE(wrapper.evalAvailableDevices(false, false), 0);
        QVERIFY(!wrapper.saveProbeCache());
        wrapper.loadProbeCache();
        QVERIFY(wrapper.probeCacheLoaded);
    }
    QDir::setCurrent(previousFolder);
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    for (const QString& line : m_log->messages()) {
        QVERIFY2(!line.contains(QLatin1String("cache")), qPrintable(line));
    }
}

RAVIX_TEST_GUILESS_MAIN(PortAudioWrapperProbeCacheTest)
#include "PortAudioWrapperProbeCacheTest.moc"
