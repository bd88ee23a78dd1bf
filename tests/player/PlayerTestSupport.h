#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMetaMethod>
#include <QMetaObject>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTest>

#include "ManualClock.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "audio/devices/APFileSourceNode.h"
#include "audio/effects/APGainNode.h"
#include "audio/graph/APInterleaverNode.h"
#include "audio/graph/APSignalSinkNode.h"
#include "audio/graph/AudioProcessor.h"
#include "ui/widgets/VUMeterWidget.h"

// What the tests of the decks and the soundboard share: the player's node chain on a real
// processing thread, sox-made files, and a record of a widget's signals.
namespace PlayerTest {

constexpr int kSampleRate = 48000;
constexpr int kChannelCount = 2;

// sox with these arguments; false when it failed.
inline bool sox(const QStringList& arguments)
{
    return !RavixTest::runTool(QStringLiteral("sox"), arguments).isNull();
}

// sox's arguments for a generated mono 8 kHz signal, written to the path that follows.
inline QStringList soxMono8k()
{
    return {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"),
            QStringLiteral("1")};
}

// Lets every signal the processing thread emitted so far reach the GUI thread's slots.
inline void drain(QObject* node)
{
    QMetaObject::invokeMethod(node, [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents();
}

// A signal sink whose meter connections can be counted.
class CountedSink : public APSignalSinkNode
{
public:
    int meterConnections() const
    {
        return receivers(SIGNAL(newAudioDataAvailableSignal(QByteArray, int, int)));
    }
};

// A deck or the soundboard, handed one signal sink after another, is fed by the last of them
// only: a sink handed again does not feed its meter twice, and connections do not pile up on
// a sink however often it comes back. Without a sink nothing feeds the meter.
template <typename Widget>
void checkOneMeterConnection(Widget& widget)
{
    auto* meter = widget.template findChild<VUMeterWidget*>();
    QVERIFY(meter != nullptr);
    ManualClock clock;
    meter->setClock(&clock);
    // A block of the sink at the level, shown at once.
    const auto feed = [&](APSignalSinkNode& sink, float dB) {
        const float amplitude = std::pow(10.0F, dB / 20.0F);
        QByteArray block(2 * 480 * 4, Qt::Uninitialized);
        std::fill_n(reinterpret_cast<float*>(block.data()), 2 * 480, amplitude);
        clock.advance(50);
        emit sink.newAudioDataAvailableSignal(block, 2, 480);
        QCoreApplication::processEvents();
    };
    CountedSink first;
    CountedSink second;
    for (CountedSink* sink : {&first, &first, &second, &first, &second}) {
        widget.setSignalSinkNode(sink);
    }
    QVERIFY(first.meterConnections() <= 1);
    QCOMPARE(second.meterConnections(), 1);
    // Rising levels: a meter falls back slowly.
    feed(second, -12.0F);
    QVERIFY(std::fabs(meter->levelPeakLeft() + 12.0) < 0.01);
    feed(first, 0.0F);
    QVERIFY(std::fabs(meter->levelPeakLeft() + 12.0) < 0.01);
    feed(second, -6.0F);
    QVERIFY(std::fabs(meter->levelPeakLeft() + 6.0) < 0.01);
    widget.setSignalSinkNode(nullptr);
    feed(second, 0.0F);
    QVERIFY(meter->levelPeakLeft() < -5.0);
    meter->setClock(nullptr);
}

// A deck's or the soundboard's Cue button without a monitor device: switched off once (one
// cueChanged), disabled with the reason in its tool tip; back with its tool tip after.
template <typename Widget>
void checkCueAvailability(Widget& widget, QAbstractButton* cueButton)
{
    widget.setCueActive(true);
    QSignalSpy cue(&widget, &Widget::cueChanged);
    widget.setCueAvailable(false);
    QCOMPARE(cue.size(), 1);
    QCOMPARE(cue.at(0).at(0).toBool(), false);
    QVERIFY(!widget.isCueActive());
    QVERIFY(!cueButton->isEnabled());
    QCOMPARE(cueButton->toolTip(), QStringLiteral("No monitor device selected"));

    widget.setCueAvailable(false);
    widget.setCueAvailable(true);
    QVERIFY(cueButton->isEnabled());
    QCOMPARE(cueButton->toolTip(), QStringLiteral("Monitor (Cue)"));
    QCOMPARE(cue.size(), 1);
}

// The nodes a deck or the soundboard borrows: file source, gain, interleaver and signal
// sink, joined in that order, with the source paced by its own timer.
struct PlayerChain {
    APFileSourceNode* source = nullptr;
    APGainNode* gain = nullptr;
    APSignalSinkNode* sink = nullptr;
};

// Made on a processor whose thread runs (GraphTest::ProcessingThread); false when a
// connection failed.
inline bool buildPlayerChain(AudioProcessor& processor, const QString& name, PlayerChain& chain)
{
    chain.source = processor.createNode<APFileSourceNode>(kSampleRate, kChannelCount, name + QStringLiteral(" source"));
    chain.gain = processor.createNode<APGainNode>(name + QStringLiteral(" gain"));
    auto* interleaver = processor.createNode<APInterleaverNode>(name + QStringLiteral(" interleaver"));
    chain.sink = processor.createNode<APSignalSinkNode>(name + QStringLiteral(" signal sink"));
    const bool connected = processor.connectNodes(chain.source, 0, chain.gain, 0) == AudioProcessor::NoError &&
                           processor.connectNodes(chain.gain, 0, interleaver, 0) == AudioProcessor::NoError &&
                           processor.connectNodes(interleaver, 0, chain.sink, 0) == AudioProcessor::NoError;
    chain.source->enableTimer(true);
    return connected;
}

// Records every signal an object's own class declares.
class SignalRecorder
{
public:
    explicit SignalRecorder(const QObject* object)
    {
        const QMetaObject* meta = object->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal) {
                m_spies.emplace_back(QString::fromLatin1(method.name()), std::make_unique<QSignalSpy>(object, method));
            }
        }
    }

    // "name(arguments)" of each emission, signal by signal.
    QStringList emitted() const
    {
        QStringList lines;
        for (const auto& [name, spy] : m_spies) {
            for (const QList<QVariant>& arguments : *spy) {
                QStringList texts;
                for (const QVariant& argument : arguments) {
                    texts << argument.toString();
                }
                lines << QStringLiteral("%1(%2)").arg(name, texts.join(QStringLiteral(", ")));
            }
        }
        return lines;
    }

private:
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> m_spies;
};

} // namespace PlayerTest
