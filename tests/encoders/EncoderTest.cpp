/*
 * Tests the Encoder facade directly: what it refuses and logs, what it emits per block, and how
 * flush() and song titles split a stream. Where encodeSlot() is called on the test thread, an
 * emission arrives before the call returns. The threaded tests use ThreadedEncoder and process
 * events to collect emissions, or block on a semaphore to keep them undelivered. Expected log
 * lines are announced with QTest::ignoreMessage() before the call that causes them. The numbers 2,
 * 3 and 10 recur as the last error for an uninitialised encoder, a wrong block size and an
 * unsupported song.
 */
#include <atomic>
#include <thread>

#include <QtTest>

#include <QSemaphore>

#include "EncoderTestTools.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "encoders/Encoder.h"

namespace {

constexpr int kRate = 48000;
constexpr int kStereo = 2;
constexpr int kBlockFrames = 2400;
constexpr int kWaitMs = 20000;
// No codec object is ever made for it, whichever codecs exist.
constexpr auto kCodecWithoutObject = static_cast<Encoder::Codec>(6);

// Starts the block at frame index x frameCount, so consecutive blocks of one size join into an
// unbroken tone: block 3 of 480 frames starts at frame 1440. Mixing sizes within a stream would
// break the phase.
QByteArray toneBlock(int index, int frameCount = kBlockFrames)
{
    return EncoderTestTools::sineBlock(frameCount, kStereo, kRate, EncoderTestTools::kToneHz,
                                       static_cast<long long>(index) * frameCount);
}

struct CapturedMessage {
    QtMsgType type;
    QString text;
};

// Where captureMessage() stores its messages. A Qt message handler is a plain function without
// user data, so the target has to be global; null drops the message.
QList<CapturedMessage>* g_capturedMessages = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (g_capturedMessages != nullptr) {
        g_capturedMessages->append({type, text});
    }
}

} // namespace

class EncoderTest : public QObject
{
    Q_OBJECT

private slots:
    void encoderWithoutCodecObjectRefusesEverything();
    void refusesBlocksBeforeInitAndAfterClose();
    void operationsOfOtherCodecsAreRefused_data();
    void operationsOfOtherCodecsAreRefused();
    void reportsMP3CapabilitiesAfterInit();
    void refusesBlocksOfAnotherSize_data();
    void refusesBlocksOfAnotherSize();
    void emitsOncePerBlockInOrder();
    void flushEndsStreamAndNextBlockStartsNewOne();
    void stateTravelsWithItsBlock();
    void destroysInitialisedEncoderWithoutFacadeMessage();
    void refusedBlocksAndSongTitlesRecordFromTwoThreads();
    void longTitleIsCutInTheOggHeaders_data();
    void longTitleIsCutInTheOggHeaders();

private:
    QTemporaryDir m_dir;
};

// Uses a codec number with no codec object behind it, so the calls below must fail by return code,
// log line or empty result, and emit nothing.
void EncoderTest::encoderWithoutCodecObjectRefusesEverything()
{
    Encoder encoder(kCodecWithoutObject);
    QSignalSpy emissions(&encoder, &Encoder::encodedDataAvailable);

    QTest::ignoreMessage(QtCriticalMsg, "Encoder::init: Encoder was not created");
    QCOMPARE(encoder.init(), Encoder::ErrorCode::NotCreated);
    // Two rounds show that a refusal is logged for each block, not just for the first;
    // ignoreMessage() covers one message and fails the test if it does not come.
    for (int block = 0; block < 2; ++block) {
        QTest::ignoreMessage(QtCriticalMsg, "Encoder::encodeSlot: Encoder is unitialized");
        encoder.encodeSlot(toneBlock(block), kStereo, kBlockFrames);
    }
    QCOMPARE(encoder.getLastErrorCode(), 2);
    QTest::ignoreMessage(QtCriticalMsg, "Encoder::getSupportedBitRates: Encoder is unitialized");
    QVERIFY(encoder.getSupportedBitRates().isEmpty());
    QCOMPARE(emissions.count(), 0);
}

// Before init() and after close() the encoder must refuse blocks in the same way; closing twice is
// an error and not a silent no-op.
void EncoderTest::refusesBlocksBeforeInitAndAfterClose()
{
    Encoder encoder(Encoder::Codec::MP3);
    QSignalSpy emissions(&encoder, &Encoder::encodedDataAvailable);

    QTest::ignoreMessage(QtCriticalMsg, "Encoder::encodeSlot: Encoder is unitialized");
    encoder.encodeSlot(toneBlock(0), kStereo, kBlockFrames);
    QCOMPARE(encoder.getLastErrorCode(), 2);

    QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);
    QCOMPARE(encoder.close(), Encoder::ErrorCode::NoError);
    for (int block = 0; block < 2; ++block) {
        QTest::ignoreMessage(QtCriticalMsg, "Encoder::encodeSlot: Encoder is unitialized");
        encoder.encodeSlot(toneBlock(block), kStereo, kBlockFrames);
    }
    QCOMPARE(emissions.count(), 0);

    QTest::ignoreMessage(QtCriticalMsg, "Encoder::close: Encoder is uninitialized");
    QCOMPARE(encoder.close(), Encoder::ErrorCode::NotInitialized);
}

// The names double as the function names in the expected log line, so they must match the Encoder
// methods exactly.
void EncoderTest::operationsOfOtherCodecsAreRefused_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("opusStartNewStream") << "opusStartNewStream";
    QTest::newRow("vorbisStartNewStream") << "vorbisStartNewStream";
    QTest::newRow("getFLACStreamInfo") << "getFLACStreamInfo";
}

void EncoderTest::operationsOfOtherCodecsAreRefused()
{
    QFETCH(QString, operation);
    Encoder encoder(Encoder::Codec::MP3);
    QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);

    QTest::ignoreMessage(QtCriticalMsg,
                         qPrintable(QStringLiteral("Encoder::%1: Calling function with wrong codec").arg(operation)));
    Encoder::ErrorCode result = Encoder::ErrorCode::NoError;
    if (operation == QLatin1String("opusStartNewStream")) {
        result = encoder.opusStartNewStream();
    } else if (operation == QLatin1String("vorbisStartNewStream")) {
        result = encoder.vorbisStartNewStream();
    } else {
        // A value set in advance shows that the refused call leaves the output argument alone.
        QByteArray streamInfo("untouched");
        result = encoder.getFLACStreamInfo(streamInfo);
        QCOMPARE(streamInfo, QByteArray("untouched"));
    }
    QCOMPARE(result, Encoder::ErrorCode::WrongCodec);
}

// getCodecName() refuses before init() with an empty result and error code 2. Afterwards the
// defaults must be readable: 128 kbit/s and 48000 Hz output.
void EncoderTest::reportsMP3CapabilitiesAfterInit()
{
    Encoder encoder(Encoder::Codec::MP3);
    QTest::ignoreMessage(QtCriticalMsg, "Encoder::getCodecName: Encoder is unitialized");
    QVERIFY(encoder.getCodecName().isEmpty());
    QCOMPARE(encoder.getLastErrorCode(), 2);

    QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);
    QCOMPARE(encoder.getCodecName(), QStringLiteral("MP3"));
    const QList<int> bitRates = encoder.getSupportedBitRates();
    QCOMPARE(bitRates.size(), 17);
    QCOMPARE(bitRates.first(), 8);
    QCOMPARE(bitRates.last(), 320);
    const QList<int> sampleRates = encoder.getSupportedSampleRates();
    QCOMPARE(sampleRates.size(), 9);
    QCOMPARE(sampleRates.first(), 8000);
    QCOMPARE(sampleRates.last(), 48000);

    int bitRate = 0;
    QCOMPARE(encoder.getBitRate(bitRate), Encoder::ErrorCode::NoError);
    QCOMPARE(bitRate, 128);
    int outputRate = 0;
    QCOMPARE(encoder.getOutputSampleRate(outputRate), Encoder::ErrorCode::NoError);
    QCOMPARE(outputRate, kRate);

    QTest::ignoreMessage(QtCriticalMsg, "Encoder::setNewSong: Codec MP3 does not support setNewSong()");
    QCOMPARE(encoder.setNewSong(QStringLiteral("Artist - Title")), Encoder::ErrorCode::SongNotSupported);
}

// A stereo block of 2400 float frames has 2400 x 2 x 4 = 19200 bytes. The mono block has half of
// that, 9600, and the truncated one lacks a single float, 19196.
void EncoderTest::refusesBlocksOfAnotherSize_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("message");

    const QByteArray mono = EncoderTestTools::sineBlock(kBlockFrames, 1, kRate, EncoderTestTools::kToneHz, 0);
    QTest::newRow("one channel to a two-channel encoder")
        << mono << "Encoder::encodeSlot: Block size 9600 does not match 2400 frames of 2 channels";
    QTest::newRow("truncated array") << toneBlock(0).left(19196)
                                     << "Encoder::encodeSlot: Block size 19196 does not match 2400 frames of 2 channels";
}

// A refused block gives no emission at all, not even an empty one, and must not stop the encoder.
void EncoderTest::refusesBlocksOfAnotherSize()
{
    QFETCH(QByteArray, block);
    QFETCH(QString, message);

    Encoder encoder(Encoder::Codec::MP3);
    QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);
    QSignalSpy emissions(&encoder, &Encoder::encodedDataAvailable);
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    encoder.encodeSlot(block, kStereo, kBlockFrames);
    QCOMPARE(encoder.getLastErrorCode(), 3);
    QCOMPARE(emissions.count(), 0);

    // The stream goes on with the next block.
    encoder.encodeSlot(toneBlock(0), kStereo, kBlockFrames);
    QCOMPARE(emissions.count(), 1);
}

// Sends 30 blocks to the encoder thread without waiting in between. An MP3 frame holds 1152
// samples per channel here, more than the 480 of a block, so some blocks complete no frame and
// must still give an emission, an empty one.
void EncoderTest::emitsOncePerBlockInOrder()
{
    constexpr int kSmallFrames = 480;
    constexpr int kBlockCount = 30;
    ThreadedEncoder threaded(Encoder::Codec::MP3);
    QVERIFY(threaded.start());
    for (int block = 0; block < kBlockCount; ++block) {
        threaded.send(toneBlock(block, kSmallFrames), kSmallFrames);
    }
    QTRY_COMPARE_WITH_TIMEOUT(threaded.collector.emissions.size(), kBlockCount, kWaitMs);

    const QList<EmissionCollector::Emission>& emissions = threaded.collector.emissions;
    // LAME's first output is its 384-byte placeholder frame; the second block completes none.
    QCOMPARE(emissions.at(0).bytes.size(), 384);
    QCOMPARE(emissions.at(1).bytes.size(), 0);
    for (const EmissionCollector::Emission& emission : emissions) {
        QCOMPARE(emission.sender, threaded.encoder);
        QCOMPARE(emission.codecState, 1);
    }

    // In order: the bytes match the same blocks encoded on this thread.
    Encoder reference(Encoder::Codec::MP3);
    QCOMPARE(reference.init(), Encoder::ErrorCode::NoError);
    EmissionCollector referenceCollector;
    // Same thread, so the connection is direct and the collector is filled while encodeSlot()
    // runs; no events need processing.
    QObject::connect(&reference, &Encoder::encodedDataAvailable, &referenceCollector, &EmissionCollector::collectSlot);
    for (int block = 0; block < kBlockCount; ++block) {
        reference.encodeSlot(toneBlock(block, kSmallFrames), kStereo, kSmallFrames);
    }
    QCOMPARE(threaded.collector.allBytes(), referenceCollector.allBytes());
}

// flush() emits nothing itself: the next block's emission carries the tail of the old stream and
// state 4, and the one after that opens a new stream with state 1.
void EncoderTest::flushEndsStreamAndNextBlockStartsNewOne()
{
    Encoder encoder(Encoder::Codec::MP3);
    QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);
    EmissionCollector collector;
    QObject::connect(&encoder, &Encoder::encodedDataAvailable, &collector, &EmissionCollector::collectSlot);

    int block = 0;
    for (; block < 20; ++block) {
        encoder.encodeSlot(toneBlock(block), kStereo, kBlockFrames);
    }
    QCOMPARE(encoder.flush(), Encoder::ErrorCode::NoError);
    encoder.encodeSlot(toneBlock(block++), kStereo, kBlockFrames);
    // 20 blocks before the flush and one after it, with one emission each, put the tail at index
    // 20.
    const int tailIndex = collector.emissions.size() - 1;
    QCOMPARE(collector.emissions.at(tailIndex).codecState, 4);

    for (int more = 0; more < 19; ++more, ++block) {
        encoder.encodeSlot(toneBlock(block), kStereo, kBlockFrames);
    }
    QCOMPARE(collector.emissions.at(tailIndex + 1).codecState, 1);
    // The new stream opens with LAME's placeholder frame again.
    QVERIFY(collector.emissions.at(tailIndex + 1).bytes.size() >= 384);
    QCOMPARE(encoder.flush(), Encoder::ErrorCode::NoError);
    encoder.encodeSlot(toneBlock(block), kStereo, kBlockFrames);
    QCOMPARE(collector.emissions.last().codecState, 4);

    // Everything up to and including the first state 4 emission belongs to the first file, the
    // rest to the second.
    QByteArray first;
    QByteArray second;
    for (int i = 0; i < collector.emissions.size(); ++i) {
        (i <= tailIndex ? first : second) += collector.emissions.at(i).bytes;
    }
    QCOMPARE(collector.emissions.at(tailIndex).bytes, first.right(collector.emissions.at(tailIndex).bytes.size()));

    const QStringList names {QStringLiteral("first.mp3"), QStringLiteral("second.mp3")};
    const QList<QByteArray> segments {first, second};
    for (int i = 0; i < 2; ++i) {
        const QString path = EncoderTestTools::writeFile(m_dir.path(), names.at(i), segments.at(i));
        const EncoderTestTools::Decoded decoded = EncoderTestTools::decode(path, kStereo);
        QCOMPARE(decoded.exitCode, 0);
        QVERIFY2(decoded.errorOutput.isEmpty(), qPrintable(decoded.errorOutput));
        // Each segment holds 20 blocks (1 s) plus LAME's placeholder frame, delay and the
        // padding of its last frame.
        const double seconds = static_cast<double>(decoded.samples.size()) / kStereo / kRate;
        QVERIFY2(seconds >= 1.0 && seconds < 1.15, qPrintable(QString::number(seconds)));
    }
}

void EncoderTest::stateTravelsWithItsBlock()
{
    // Before: every late emission read the state cell as it stood at delivery, so the
    // flushed block showed 1 and the recorder never split the file.
    ThreadedEncoder threaded(Encoder::Codec::MP3);
    QVERIFY(threaded.start());
    // Released directly on the encoder thread, so this thread can count finished blocks without
    // processing events.
    QSemaphore encoded;
    QObject::connect(threaded.encoder, &Encoder::encodedDataAvailable, threaded.encoder,
                     [&encoded](QByteArray, Encoder*, int) { encoded.release(); }, Qt::DirectConnection);

    // This thread runs no events until all 20 blocks are encoded.
    for (int block = 0; block < 10; ++block) {
        threaded.send(toneBlock(block), kBlockFrames);
    }
    // flush() is called from this thread, so the first ten blocks must be finished for it to fall
    // exactly between blocks 9 and 10.
    QVERIFY(encoded.tryAcquire(10, kWaitMs));
    QCOMPARE(threaded.encoder->flush(), Encoder::ErrorCode::NoError);
    for (int block = 10; block < 20; ++block) {
        threaded.send(toneBlock(block), kBlockFrames);
    }
    QVERIFY(encoded.tryAcquire(10, kWaitMs));
    // Confirms the premise: all 20 emissions are still queued for this thread, so their states are
    // read only after the flush and ten more blocks.
    QCOMPARE(threaded.collector.emissions.size(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(threaded.collector.emissions.size(), 20, kWaitMs);
    QList<int> states;
    for (const EmissionCollector::Emission& emission : threaded.collector.emissions) {
        states.append(emission.codecState);
    }
    // Block 10, the first after the flush, carries state 4, giving ten times 1, one 4 and nine
    // times 1.
    QList<int> expected(10, 1);
    expected.append(4);
    expected.append(QList<int>(9, 1));
    QCOMPARE(states, expected);
}

// Deletes an encoder that was initialised but not closed and captures what is logged meanwhile.
// One debug line from the MP3 codec object is expected; a line from the facade would raise the
// count.
void EncoderTest::destroysInitialisedEncoderWithoutFacadeMessage()
{
    QList<CapturedMessage> messages;
    auto* encoder = new Encoder(Encoder::Codec::MP3);
    QCOMPARE(encoder->init(), Encoder::ErrorCode::NoError);
    encoder->encodeSlot(toneBlock(0), kStereo, kBlockFrames);

    // The list is set before the handler goes in and cleared after it comes out. No check macro
    // stands between, because a failing one returns early and would leave the handler installed.
    g_capturedMessages = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    delete encoder;
    qInstallMessageHandler(previous);
    g_capturedMessages = nullptr;

    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().type, QtDebugMsg);
    QCOMPARE(messages.first().text, QStringLiteral("MP3Encoder destructor"));
}

void EncoderTest::refusedBlocksAndSongTitlesRecordFromTwoThreads()
{
    // Pins the encoder thread and the GUI thread writing one error record at once; the
    // ThreadSanitizer run of this slot reports any unguarded access.
    Encoder encoder(Encoder::Codec::MP3);
    QCOMPARE(encoder.init(), Encoder::ErrorCode::NoError);
    // 2400 frames of one channel, passed as one channel, but the encoder is set for two, so
    // encodeSlot() refuses it with code 3.
    const QByteArray mono = EncoderTestTools::sineBlock(kBlockFrames, 1, kRate, EncoderTestTools::kToneHz, 0);
    constexpr int kSongCount = 1000;
    const RavixTest::LogCapture log;

    std::atomic<bool> isDone{false};
    // Written by one thread alone and read after join(), so a plain int is enough.
    int refusedBlocks = 0;
    std::thread encoderThread([&encoder, &mono, &isDone, &refusedBlocks]() {
        // The do loop refuses at least one block even if all songs are done before this thread
        // starts.
        do {
            encoder.encodeSlot(mono, 1, kBlockFrames);
            ++refusedBlocks;
        } while (!isDone.load());
    });
    // The GUI thread's calls run on a thread of their own too: a stack that starts in Qt's
    // test runner would fall under the suppression of Qt's uninstrumented library.
    int refusedSongs = 0;
    std::thread guiThread([&encoder, &isDone, &refusedSongs]() {
        for (int song = 0; song < kSongCount; ++song) {
            refusedSongs += encoder.setNewSong(QStringLiteral("Artist - Title %1").arg(song))
                == Encoder::ErrorCode::SongNotSupported;
        }
        isDone = true;
    });
    guiThread.join();
    encoderThread.join();

    QCOMPARE(refusedSongs, kSongCount);
    // Each refusal is recorded once, and the record holds one refusal whole.
    const QStringList messages = log.messages();
    QCOMPARE(messages.filter(QRegularExpression(QStringLiteral("^Encoder::setNewSong: "))).size(), kSongCount);
    QCOMPARE(messages.filter(QRegularExpression(QStringLiteral("^Encoder::encodeSlot: Block size "))).size(),
             refusedBlocks);
    // Either thread may have written last, so both outcomes are valid; code and text must come
    // from the same refusal. Code 10 with an encodeSlot text would mean a mixed record.
    const int code = encoder.getLastErrorCode();
    const QString message = encoder.getLastErrorMessage();
    QVERIFY2((code == 10 && message.startsWith(QStringLiteral("Encoder::setNewSong: ")))
                 || (code == 3 && message.startsWith(QStringLiteral("Encoder::encodeSlot: "))),
             qPrintable(QString::number(code) + QStringLiteral(" ") + message));
}

void EncoderTest::longTitleIsCutInTheOggHeaders_data()
{
    QTest::addColumn<Encoder::Codec>("codec");
    QTest::newRow("Vorbis") << Encoder::Codec::Vorbis;
    QTest::newRow("FLAC") << Encoder::Codec::FLAC;
}

// A new title during a stream starts a second Ogg stream, and its comment header must hold the
// title cut to at most 4096 bytes on a character border.
void EncoderTest::longTitleIsCutInTheOggHeaders()
{
    // A tag can carry a title of a megabyte. Icecast handed the listeners of a mount whose Ogg
    // headers held one nothing at all for as long as that title was on air.
    QFETCH(Encoder::Codec, codec);
    ThreadedEncoder threaded(codec);
    if (codec == Encoder::Codec::FLAC) {
        QCOMPARE(threaded.encoder->setFLACEncoderType(FLACEncoder::EncoderType::Stream),
                 Encoder::ErrorCode::NoError);
    }
    QVERIFY(threaded.start());
    int block = 0;
    for (; block < 10; ++block) {
        // Waiting for each block keeps the encoder idle when setNewSong() is called from this
        // thread, and gives the first stream real audio before the title changes.
        QVERIFY(threaded.sendAndWait(toneBlock(block), kBlockFrames));
    }
    // Three UTF-8 bytes a character: 4096 bytes hold 1365 of them and a part of the next.
    const QString euro(QChar(0x20AC));
    QCOMPARE(threaded.encoder->setNewSong(euro.repeated(400000)), Encoder::ErrorCode::NoError);
    for (const int last = block + 20; block < last; ++block) {
        QVERIFY(threaded.sendAndWait(toneBlock(block), kBlockFrames));
    }

    const EncoderTestTools::OggPages pages = EncoderTestTools::readOggPages(threaded.collector.allBytes());
    QVERIFY2(pages.error.isEmpty(), qPrintable(pages.error));
    const QList<quint32> serials = EncoderTestTools::oggSerials(pages.pages);
    // One serial number per stream: the original one and the one started by the title.
    QCOMPARE(serials.size(), 2);
    // 1365 x 3 = 4095 bytes fit, a 1366th character would end at 4098. With the six bytes of
    // TITLE= the comment is 4101 bytes long.
    const QByteArray expected = "TITLE=" + euro.repeated(1365).toUtf8();
    bool isFound = false;
    for (const QByteArray& packet : EncoderTestTools::oggPackets(pages.pages, serials.at(1))) {
        const qsizetype at = packet.indexOf("TITLE=");
        // The length field takes the four bytes before the comment, so a match nearer the packet's
        // start cannot be one and would make the read below leave the packet.
        if (at >= 4) {
            // The comment's own length field, counted in bytes.
            QCOMPARE(qFromLittleEndian<quint32>(packet.constData() + at - 4), quint32(expected.size()));
            QCOMPARE(packet.mid(at, expected.size()), expected);
            isFound = true;
        }
    }
    // Without this the loop could pass by finding no title at all.
    QVERIFY(isFound);
}

RAVIX_TEST_GUILESS_MAIN(EncoderTest)
#include "EncoderTest.moc"
