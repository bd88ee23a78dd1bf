/*
 * Drives a real recording through the main window and its settings dialog, and checks that the
 * path previewed on the Record page is the path the recorder writes. The setup builds the audio
 * chain against a JACK server, adds a WAV encoder and feeds in a tone. The test then types a
 * folder and a name pattern, records, splits once and reads both files back with soxi. Window,
 * tone client and dialog answerer are shared members, so the setup has to succeed before the test
 * body runs.
 */
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "DialogAnswerer.h"
#include "EngineTestSupport.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "audio/devices/Recorder.h"
#include "core/EncoderCodec.h"
#include "core/SettingsManager.h"
#include "ui/dialogs/SettingsWindow.h"
#include "ui/main/MainWindow.h"

namespace {

constexpr int kRecordPage = 2;
constexpr int kRecordingWaitMs = 10000;

// Ends the program through qFatal when no widget has that name and type, so callers use the result
// without a null check.
template <typename T>
T* child(const QWidget* window, const char* name)
{
    T* object = window->findChild<T*>(QLatin1String(name));
    if (object == nullptr) {
        qFatal("no child %s", name);
    }
    return object;
}

// Replaces the line edit's text as typed, left with Return.
void typeInto(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    // An empty text sends no keys at all, so this Delete is what would clear the field in that
    // case.
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    // Return makes a line edit emit editingFinished, which setText alone does not.
    QTest::keyClick(edit, Qt::Key_Return);
}

} // namespace

// The Record page of the real main window's settings dialog on a running graph: what the
// page shows as the next file is the file a recording then writes.
class SettingsWindowRecordLiveTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void previewNamesTheFilesARecordingWrites();
    void cleanupTestCase();

private:
    QTemporaryDir m_folder;
    std::unique_ptr<RavixTest::DialogAnswerer> m_answerer;
    std::unique_ptr<EngineTest::ToneClient> m_tone;
    std::unique_ptr<MainWindow> m_window;
};

void SettingsWindowRecordLiveTest::initTestCase()
{
    const QString server = EngineTest::duplexServer();
    if (server.isEmpty()) {
        // A skip in initTestCase skips the whole test case, so the body never runs with a null
        // window.
        QSKIP("Runs under CTest, which starts the JACK servers");
    }
    QVERIFY(m_folder.isValid());
    EngineTest::useServer(server);
    m_answerer = std::make_unique<RavixTest::DialogAnswerer>();
    EngineTest::writeSettings([](SettingsManager& settings) {
        EngineTest::selectJackDevices(settings);
        SettingsManager::EncoderSettings archive;
        archive.name = QStringLiteral("Archive");
        archive.codec = static_cast<int>(EncoderCodec::WAV);
        settings.encoders.append(archive);
    });
    m_window = EngineTest::createMainWindow();
    m_window->cancelNoServersShot();
    bool isBuilt = false;
    // The result is checked right after the call without running the event loop, so the callback
    // has to come before the slot returns.
    m_window->setupAudioProcessingChainSlot(SettingsManager::instance()->audioSettings,
                                            [&isBuilt](bool success) { isBuilt = success; });
    QVERIFY(isBuilt);
    m_tone = std::make_unique<EngineTest::ToneClient>(server);
    QVERIFY(m_tone->start());
    QVERIFY(m_tone->connectToPortAudio());
    // Cleared after the setup, so that the check for dialogs at the end concerns the recording
    // alone.
    m_answerer->clear();
}

void SettingsWindowRecordLiveTest::cleanupTestCase()
{
    // The window goes first, while the tone client that feeds its engine is still alive.
    m_window.reset();
    m_tone.reset();
}

void SettingsWindowRecordLiveTest::previewNamesTheFilesARecordingWrites()
{
    SettingsWindow* settings = m_window->settingsWindow();
    settings->show();
    settings->showPage(kRecordPage);
    QVERIFY(QTest::qWaitForWindowExposed(settings));
    auto* encoder = child<QComboBox>(settings, "recordEncoderComboBox");
    encoder->setCurrentIndex(encoder->findText(QStringLiteral("Archive")));
    const QString folder = m_folder.filePath(QStringLiteral("rec"));
    typeInto(child<QLineEdit>(settings, "recordFolderLineEdit"), folder);
    typeInto(child<QLineEdit>(settings, "recordFileNameLineEdit"), QStringLiteral("take_%i.wav"));
    // The pattern's %i stands for the file number, which starts at 1: "take_%i.wav" becomes
    // "take_1.wav", and "take_2.wav" after the split.
    const QString first = folder + QStringLiteral("/take_1.wav");
    QCOMPARE(child<QLabel>(settings, "recordFilePreviewLabel")->text(), first);

    m_window->on_startRecordingButton_clicked();
    QCOMPARE(m_window->engine()->recordingStatus(), 1);
    QCOMPARE(m_window->engine()->recorder()->getFileName(), first);
    // A plain PCM WAV header takes 44 bytes, so a larger file already holds samples.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(first).size() > 44, kRecordingWaitMs);
    auto* splitNow = child<QPushButton>(settings, "fileSplitNowButton");
    QVERIFY(splitNow->isEnabled());
    splitNow->click();
    const QString second = folder + QStringLiteral("/take_2.wav");
    QTRY_COMPARE_WITH_TIMEOUT(m_window->engine()->recorder()->getFileName(), second, kRecordingWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(second).size() > 44, kRecordingWaitMs);
    m_window->on_stopRecordingButton_clicked();
    // The files are inspected only once the status is back to 0, when the recorder has finished
    // with them.
    QVERIFY(EngineTest::waitFor([this] { return m_window->engine()->recordingStatus() == 0; }, kRecordingWaitMs));

    // Comparing the whole sorted list also catches a third file, which a check for the two names
    // would miss.
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name),
             (QStringList{QStringLiteral("take_1.wav"), QStringLiteral("take_2.wav")}));
    for (const QString& path : {first, second}) {
        QString errors;
        const QString type = RavixTest::runTool(QStringLiteral("soxi"), {QStringLiteral("-t"), path}, &errors);
        QVERIFY2(type.trimmed() == QLatin1String("wav"), qPrintable(path + QLatin1Char(' ') + errors));
        const QString samples = RavixTest::runTool(QStringLiteral("soxi"), {QStringLiteral("-s"), path});
        // toLongLong gives 0 for text that is not a number, so a failed soxi call fails here as
        // well as an empty recording.
        QVERIFY2(samples.trimmed().toLongLong() > 0, qPrintable(path));
    }
    QVERIFY2(m_answerer->dialogs().isEmpty(), qPrintable(m_answerer->dialogs().value(0).text));
    settings->hide();
}

RAVIX_TEST_MAIN(SettingsWindowRecordLiveTest)
#include "SettingsWindowRecordLiveTest.moc"
