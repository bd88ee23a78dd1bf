/*
 * Drives a real PlayerWindow through its import, playlist, remove and clear actions and compares
 * the status bar, message boxes, table rows, soundboard pads and database contents with what is
 * expected. Audio files and the dialog answerer are made once for the whole run, while the library
 * folder and the player settings are renewed before each test. Prompts are replaced by functions
 * set on PlayerWindow, and the tests wait on LibraryManager's running flag before they look at an
 * import's results. Helper processes that hold a lock on the database, together with the captured
 * log, show how a refused removal is reported.
 */
#include <cstdio>
#include <memory>

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "../graph/ProcessingThread.h"
#include "DialogAnswerer.h"
#include "FifoWatch.h"
#include "LibraryTestSupport.h"
#include "LogCapture.h"
#include "PlayerTestSupport.h"
#include "PythonHelper.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "core/SettingsManager.h"
#include "library/LibraryManager.h"
#include "player/DeckWidget.h"
#include "player/PlayerWindow.h"
#include "player/SoundboardWidget.h"

namespace {

constexpr float kBlockDuration = 0.05F;
// An upper limit, not an expected duration: the waits return as soon as their condition holds. It
// has to cover an import of the 300 MB file.
constexpr int kImportTimeoutMs = 60000;
// Used both to exempt the dialog from the answerer and to look it up in the window, so it must
// stay equal to the object name the window gives it.
const QString kProgressDialogName = QStringLiteral("importProgressDialog");
// The same text is expected from Remove Selected and from Clear Library while an import runs.
const QString kRemovalRefused = QStringLiteral(
    "An import is running. Please wait for it to finish (or cancel it) before removing tracks.");
const QString kRefusedDelete = QStringLiteral("LibraryManager::removeTrack: Failed to delete track: ");

// findChild returns null when no child has the name, so the object names in these helpers must
// follow the ones the window sets.
QTableWidget* libraryTable(const PlayerWindow& window)
{
    return window.findChild<QTableWidget*>(QStringLiteral("libraryTable"));
}

QAction* action(const PlayerWindow& window, const char* name)
{
    return window.findChild<QAction*>(QLatin1String(name));
}

// The search is limited to the library dock, so a button with the same object name elsewhere in
// the window cannot be picked by mistake.
QPushButton* button(const PlayerWindow& window, const char* name)
{
    return window.findChild<QDockWidget*>(QStringLiteral("audioLibraryDock"))
        ->findChild<QPushButton*>(QLatin1String(name));
}

// Gives the temporary message shown at this moment, or an empty string once it was cleared or ran
// out. A message that was replaced in the meantime is not seen.
QString status(const PlayerWindow& window)
{
    return window.statusBar()->currentMessage();
}

// Each refused delete has waited out the library's busy time-out once.
int refusedDeletes(const RavixTest::LogCapture& log)
{
    int count = 0;
    // Searches on from one past the last hit, so hits at 2 and 5 are counted once each and the
    // search from 6 gives a negative index, which ends the loop with 2.
    for (int at = log.indexOf(QtCriticalMsg, kRefusedDelete); at >= 0;
         at = log.indexOf(QtCriticalMsg, kRefusedDelete, at + 1)) {
        ++count;
    }
    return count;
}

// Port 0 lets the system pick a free port, and the first printed line hands it to the test. Output
// is flushed because a pipe would otherwise hold it back. The script ends when its standard input
// becomes readable, which includes being closed, or after 60 seconds without any event. A
// connection is reported before the end is checked, so one that is waiting at that moment still
// counts.
const QString kListenerScript = QStringLiteral(
    "import select, socket, sys\n"
    "s = socket.socket()\n"
    "s.bind(('127.0.0.1', 0))\n"
    "s.listen(5)\n"
    "print(s.getsockname()[1], flush=True)\n"
    "while True:\n"
    "    r, _, _ = select.select([s, sys.stdin], [], [], 60)\n"
    "    if s in r:\n"
    "        s.accept()\n"
    "        print('accepted', flush=True)\n"
    "    if sys.stdin in r or not r:\n"
    "        break\n");

} // namespace

// Qt Test runs the private slots as tests: initTestCase() once, then init(), the test and
// cleanup() for each of them. A slot with a partner ending in _data runs once per row of that
// partner.
class PlayerWindowLibraryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void folderImportInSortedOrder();
    void folderImportNamesWhatItLeavesOut();
    void importCountsInTheStatus();
    void importSummaryOutlastsTheScan();
    void importDialogsStartInTheLastFolderElseTheMusicFolder();
    void secondImportAndRemovalsWaitForTheRunningOne();
    void unopenableLibraryStartsNoImport();
    void workerThatCannotOpenTheLibrarySaysSo();
    void cancelKeepsWhatWasImported();
    void playlistEntries();
    void playlistEntriesOfOtherPlayers_data();
    void playlistEntriesOfOtherPlayers();
    void playlistUrlIsNeverFetched();
    void playlistThatIsNoFileIsRefused();
    void removeSelectedTracks();
    void refusedRemovalKeepsTheTracks_data();
    void refusedRemovalKeepsTheTracks();
    void selectAllTakesOnlyVisibleRows();
    void removalLeavesRowsTheFilterHides();
    void clearLibrary();
    void rowsOfForeignUidsAreRemovedToo();
    void refusedClearKeepsTheTracks_data();
    void refusedClearKeepsTheTracks();
    void libraryFolderChangeEmptiesThePads();

private:
    // Only builds a path and does not check it, so it also serves for files that are still to be
    // written or that must not exist, such as missing.wav.
    QString file(const QString& name) const { return m_files.filePath(name); }
    // Runs the import action's answer through the files prompt and waits for its end.
    bool runImport(PlayerWindow& window, const QStringList& files);
    bool waitForImportEnd();
    // The three tones in the library, shown in the window's table.
    void fillWindow(PlayerWindow& window);
    void selectRows(PlayerWindow& window, const QList<int>& rows);

    // Shared by the tests of a run, so a test that needs to rename, change or delete a file works
    // on a copy in its own temporary folder.
    QTemporaryDir m_files;
    QString m_bigFile;
    // Made in init() and dropped in cleanup(), so no test sees the tracks of the one before it.
    std::unique_ptr<LibraryTest::LibraryFolder> m_library;
    // A Qt child of this object, which therefore deletes it. It outlives the single tests, and
    // init() empties its record and its chooser.
    RavixTest::DialogAnswerer* m_answerer = nullptr;
};

void PlayerWindowLibraryTest::initTestCase()
{
    // The metadata scan writes its own lines to the status bar after an import and would replace
    // the summaries that the tests compare. importSummaryOutlastsTheScan() turns it on for itself.
    PlayerWindow::setMetadataScanEnabled(false);
    QVERIFY(m_files.isValid());
    QCOMPARE(SettingsManager::instance()->init(QString()), SettingsManager::Success);
    // The pitches differ so that the three files differ in content. Files with the same content
    // count as duplicates even under different names.
    QVERIFY(LibraryTest::makeTone(file(QStringLiteral("one.wav")), 440));
    QVERIFY(LibraryTest::makeTone(file(QStringLiteral("two.wav")), 550));
    QVERIFY(LibraryTest::makeTone(file(QStringLiteral("three.wav")), 660));
    // Has an audio extension but no audio in it, so it gets as far as the import and is counted
    // there as failed.
    QVERIFY(LibraryTest::writeBytes(file(QStringLiteral("t.mp3")), "just some text, no audio\n"));
    // 300 MB: large enough that the import is still reading it while the test acts.
    m_bigFile = file(QStringLiteral("big.wav"));
    // 1640 seconds at 48000 frames of 2 channels and 2 bytes make 1640 * 48000 * 4 = 314,880,000
    // bytes, about 300 MiB.
    QVERIFY(PlayerTest::sox({QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                             QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), m_bigFile,
                             QStringLiteral("synth"), QStringLiteral("1640"), QStringLiteral("sine"),
                             QStringLiteral("300")}));
    m_answerer = new RavixTest::DialogAnswerer(this);
    // The tests check that this dialog is visible and press its button themselves, so the answerer
    // must not deal with it as it does with message boxes.
    m_answerer->leaveAloneObjectNames({kProgressDialogName});
}

void PlayerWindowLibraryTest::init()
{
    // The settings object outlives the tests, so without this the pads stored by saveSession() in
    // one test could reach the next.
    SettingsManager::instance()->playerSettings = SettingsManager::PlayerSettings();
    m_library = std::make_unique<LibraryTest::LibraryFolder>();
    // Without a chooser the answerer falls back to its default answer, which the removal tests
    // rely on as consent.
    m_answerer->setChooser(nullptr);
    m_answerer->clear();
}

// Qt Test calls this after a failed test too, where the rest of the test body was skipped. State
// that outlives the window is therefore put back here and not at the end of each test.
void PlayerWindowLibraryTest::cleanup()
{
    PlayerWindow::setMetadataScanEnabled(false);
    // The prompts are static and often hold lambdas that refer to local variables of the finished
    // test, so they must not stay set.
    PlayerWindow::setImportFilesPrompt(nullptr);
    PlayerWindow::setImportFolderPrompt(nullptr);
    PlayerWindow::setImportPlaylistPrompt(nullptr);
    // The flag belongs to the LibraryManager singleton. If a test stopped halfway and left it set,
    // the imports of the next test would be refused as second ones.
    LibraryManager::instance()->setImportRunning(false);
    m_library.reset();
}

// Returns true at once when no import is running, so it also fits a prompt that was answered with
// nothing. A return of false means the time-out passed with the import still running.
bool PlayerWindowLibraryTest::waitForImportEnd()
{
    QElapsedTimer clock;
    clock.start();
    while (LibraryManager::instance()->isImportRunning() && clock.elapsed() < kImportTimeoutMs) {
        // qWait() keeps the event loop turning, so the window's queued signals and timers are
        // served while the test waits. A plain sleep would hold them up.
        QTest::qWait(20);
    }
    return !LibraryManager::instance()->isImportRunning();
}

// True means that the import ended, not that any file was taken: failed and duplicate files give
// true as well. The flag must already be set when trigger() returns, otherwise the wait would end
// before the import began.
bool PlayerWindowLibraryTest::runImport(PlayerWindow& window, const QStringList& files)
{
    // Captures the list by value because the prompt stays installed after this function has
    // returned.
    PlayerWindow::setImportFilesPrompt([files](QWidget*, const QString&, const QString&, const QString&) { return files; });
    action(window, "importFilesAction")->trigger();
    return waitForImportEnd();
}

// On a fresh library the three tracks get the uids 1, 2 and 3 in this order. A failing check here
// leaves only this function, and the calling test goes on with the window as it is.
void PlayerWindowLibraryTest::fillWindow(PlayerWindow& window)
{
    QVERIFY(runImport(window, {file(QStringLiteral("one.wav")), file(QStringLiteral("two.wav")),
                               file(QStringLiteral("three.wav"))}));
    QCOMPARE(libraryTable(window)->rowCount(), 3);
}

void PlayerWindowLibraryTest::selectRows(PlayerWindow& window, const QList<int>& rows)
{
    QTableWidget* table = libraryTable(window);
    table->clearSelection();
    for (const int row : rows) {
        // Select without Clear adds the row to those already selected, and Rows widens the index
        // in column 0 to the whole row.
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// Of the entries put into x, three may come through: A.flac, b.MP3 with its upper-case extension,
// and d.wav from the subfolder.
void PlayerWindowLibraryTest::folderImportInSortedOrder()
{
    QTemporaryDir root;
    const QString x = root.filePath(QStringLiteral("x"));
    QVERIFY(QDir().mkpath(x + QStringLiteral("/sub")));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("elsewhere"))));
    QVERIFY(QFile::copy(file(QStringLiteral("one.wav")), x + QStringLiteral("/sub/d.wav")));
    QVERIFY(PlayerTest::sox({file(QStringLiteral("two.wav")), x + QStringLiteral("/A.flac")}));
    // The result is checked for null and not for empty, because a good run at this log level has
    // nothing to print.
    QVERIFY(!RavixTest::runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                           QStringLiteral("-i"), file(QStringLiteral("three.wav")),
                                                           QStringLiteral("-f"), QStringLiteral("mp3"),
                                                           x + QStringLiteral("/b.MP3")})
                 .isNull());
    QVERIFY(LibraryTest::writeBytes(x + QStringLiteral("/c.txt"), "text"));
    // Neither a hidden file nor a linked folder is walked into.
    QVERIFY(QFile::copy(file(QStringLiteral("one.wav")), x + QStringLiteral("/.hidden.wav")));
    // A pitch of its own, so that this file could not pass unnoticed as a duplicate if the link
    // were followed.
    QVERIFY(LibraryTest::makeTone(root.filePath(QStringLiteral("elsewhere/e.wav")), 880));
    QVERIFY(QFile::link(root.filePath(QStringLiteral("elsewhere")), x + QStringLiteral("/linked")));

    PlayerWindow window;
    QString askedTitle;
    PlayerWindow::setImportFolderPrompt([&](QWidget*, const QString& title, const QString&) {
        askedTitle = title;
        return x;
    });
    action(window, "importFolderAction")->trigger();
    // Looked up straight after trigger(), before the test has waited for anything, so the dialog
    // still shows its first label while its maximum already holds the number of files found.
    auto* dialog = window.findChild<QProgressDialog*>(kProgressDialogName);
    QVERIFY(dialog);
    QCOMPARE(askedTitle, QStringLiteral("Import Folder"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Importing Files"));
    QCOMPARE(dialog->labelText(), QStringLiteral("Preparing import..."));
    // The hidden file, the text file or the file behind the link would each raise this above 3.
    QCOMPARE(dialog->maximum(), 3);
    QVERIFY(dialog->isVisible());
    QVERIFY(LibraryManager::instance()->isImportRunning());
    // The store clean-up would delete what the import has stored but not committed.
    QVERIFY(!LibraryManager::instance()->cleanUpTrackStore(nullptr, nullptr));
    QVERIFY(waitForImportEnd());

    QVERIFY(!dialog->isVisible());
    // The uids are given out in the order of import, so sorting by uid makes the walk order
    // visible.
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT uid, source_path FROM tracks ORDER BY uid")),
             QStringLiteral("1|%1/A.flac\n2|%1/b.MP3\n3|%1/sub/d.wav").arg(x));
    QCOMPARE(libraryTable(window)->rowCount(), 3);
    QCOMPARE(status(window), QStringLiteral("Imported 3 file(s)."));
    // The same call was refused during the import, so its success now shows that the running
    // import was what stood in its way.
    QVERIFY(LibraryManager::instance()->cleanUpTrackStore(nullptr, nullptr));
}

// A folder unpacked from an old archive: its Latin-1 "Caf\xe9.wav" was left out and the
// status said "Imported 1 file(s)." as if the folder were in the library.
void PlayerWindowLibraryTest::folderImportNamesWhatItLeavesOut()
{
    QTemporaryDir root;
    QVERIFY(QFile::copy(file(QStringLiteral("one.wav")), root.filePath(QStringLiteral("one.wav"))));
    QVERIFY(QFile::copy(file(QStringLiteral("two.wav")), root.filePath(QStringLiteral("two.wav"))));
    // A lone 0xE9 byte is not valid UTF-8, so no QString encodes to this name on a UTF-8 system.
    // The file is therefore copied under a plain name first and then renamed through the C
    // function with raw bytes.
    const QByteArray latin1 = QFile::encodeName(root.path()) + "/Caf\xe9.wav";
    QVERIFY(::rename(QFile::encodeName(root.filePath(QStringLiteral("two.wav"))).constData(), latin1.constData()) == 0);

    PlayerWindow window;
    PlayerWindow::setImportFolderPrompt([&](QWidget*, const QString&, const QString&) { return root.path(); });
    action(window, "importFolderAction")->trigger();
    QVERIFY(waitForImportEnd());
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().at(0).title, QStringLiteral("Import Folder"));
    QCOMPARE(m_answerer->dialogs().at(0).icon, QMessageBox::Warning);
    // The byte that cannot be decoded becomes the replacement character, and fromUtf8() produces
    // the same text here for the comparison. The name stands after a blank line at the end of the
    // message.
    QVERIFY2(m_answerer->dialogs().at(0).text.endsWith(QString::fromUtf8("\n\nCaf\xe9.wav")),
             qPrintable(m_answerer->dialogs().at(0).text));
    // The file left out is named in the box but not counted as failed, since it never became part
    // of the import's list.
    QCOMPARE(status(window), QStringLiteral("Imported 1 file(s)."));
}

// Both dialogs opened in the folder RAVIX was started from, the source tree for a developer.
void PlayerWindowLibraryTest::importDialogsStartInTheLastFolderElseTheMusicFolder()
{
    PlayerWindow window;
    QString filesStart;
    QString folderStart;
    // While these two are empty, the prompts behave like cancelled ones: the start folder is
    // recorded but nothing is imported.
    QStringList pickedFiles;
    QString pickedFolder;
    PlayerWindow::setImportFilesPrompt([&](QWidget*, const QString&, const QString& start, const QString&) {
        filesStart = start;
        return pickedFiles;
    });
    PlayerWindow::setImportFolderPrompt([&](QWidget*, const QString&, const QString& start) {
        folderStart = start;
        return pickedFolder;
    });
    // Opens both prompts in turn and waits after each, because a second import is refused while
    // one is running. A failed check in here leaves only the lambda.
    const auto askBoth = [&] {
        action(window, "importFilesAction")->trigger();
        QVERIFY(waitForImportEnd());
        action(window, "importFolderAction")->trigger();
        QVERIFY(waitForImportEnd());
    };

    // No music folder yet: the home folder.
    const QString music = QDir::home().filePath(QStringLiteral("Music"));
    QDir(music).removeRecursively();
    askBoth();
    QCOMPARE(filesStart, QDir::homePath());
    QCOMPARE(folderStart, QDir::homePath());

    QVERIFY(QDir().mkpath(music));
    askBoth();
    QCOMPARE(filesStart, music);
    QCOMPARE(folderStart, music);

    // Each dialog remembers its own last folder while that folder exists.
    QTemporaryDir filesFolder;
    QTemporaryDir importedFolder;
    QVERIFY(QFile::copy(file(QStringLiteral("one.wav")), filesFolder.filePath(QStringLiteral("one.wav"))));
    QVERIFY(QFile::copy(file(QStringLiteral("two.wav")), importedFolder.filePath(QStringLiteral("two.wav"))));
    pickedFiles = {filesFolder.filePath(QStringLiteral("one.wav"))};
    pickedFolder = importedFolder.path();
    askBoth();
    // The start folder is handed over when a prompt opens, so the folders picked in one round show
    // up only in the next. Answering that round with nothing also shows that a cancelled prompt
    // leaves the remembered folder alone.
    pickedFiles.clear();
    pickedFolder.clear();
    askBoth();
    QCOMPARE(filesStart, filesFolder.path());
    QCOMPARE(folderStart, importedFolder.path());

    // With the remembered folder gone from disk, the folder dialog has to fall back to the music
    // folder.
    QVERIFY(importedFolder.remove());
    askBoth();
    QCOMPARE(folderStart, music);
    QVERIFY(QDir(music).removeRecursively());
}

void PlayerWindowLibraryTest::importCountsInTheStatus()
{
    PlayerWindow window;
    QVERIFY(runImport(window, {file(QStringLiteral("one.wav"))}));
    QTemporaryDir more;
    const QString copy = more.filePath(QStringLiteral("copy-of-one.wav"));
    // The same bytes under another name, to show that duplicates are recognised by content and not
    // by path.
    QVERIFY(QFile::copy(file(QStringLiteral("one.wav")), copy));

    QString title;
    QString filter;
    // With one.wav already in the library, two.wav, three.wav and four.flac are new, the copy is a
    // duplicate and t.mp3 fails. That gives 3, 1 and 1 in the status and 1 + 3 = 4 rows in the
    // table.
    const QStringList batch = {file(QStringLiteral("two.wav")), copy, file(QStringLiteral("three.wav")),
                               file(QStringLiteral("t.mp3"))};
    QVERIFY(LibraryTest::makeTone(more.filePath(QStringLiteral("four.flac")), 990));
    PlayerWindow::setImportFilesPrompt([&](QWidget*, const QString& t, const QString&, const QString& f) {
        title = t;
        filter = f;
        return batch + QStringList{more.filePath(QStringLiteral("four.flac"))};
    });
    action(window, "importFilesAction")->trigger();
    QVERIFY(waitForImportEnd());
    QCOMPARE(title, QStringLiteral("Import Audio Files"));
    QCOMPARE(filter, QStringLiteral("Audio Files (*.mp3 *.flac *.wav *.aac *.ogg *.m4a *.opus *.wma *.aiff *.aif "
                                    "*.alac *.ape *.wv);;All Files (*)"));
    QCOMPARE(status(window), QStringLiteral("Imported 3 file(s). 1 duplicate(s) skipped. 1 failed."));
    QCOMPARE(libraryTable(window)->rowCount(), 4);

    QVERIFY(runImport(window, {file(QStringLiteral("one.wav")), file(QStringLiteral("two.wav"))}));
    // A count of zero drops out of the text, except for the imported files, which are always given
    // here.
    QCOMPARE(status(window), QStringLiteral("Imported 0 file(s). 2 duplicate(s) skipped."));

    // Only failures are counted too (they once showed nothing), and the table is built again
    // from the library.
    window.statusBar()->clearMessage();
    // Emptied by hand, so the 4 rows expected after an import that adds nothing can only come from
    // reading the library again.
    libraryTable(window)->setRowCount(0);
    QVERIFY(runImport(window, {file(QStringLiteral("t.mp3")), file(QStringLiteral("missing.wav"))}));
    QCOMPARE(status(window), QStringLiteral("Imported 0 file(s). 2 failed."));
    QCOMPARE(libraryTable(window)->rowCount(), 4);
    // Duplicates and failed files are reported in the status bar alone and open no message box.
    QCOMPARE(m_answerer->dialogs().size(), 0);
}

// "Imported 2 file(s). 1 failed." gave way within 15 ms to the metadata scan's lines, and the
// failure was reported nowhere.
void PlayerWindowLibraryTest::importSummaryOutlastsTheScan()
{
    PlayerWindow::setMetadataScanEnabled(true);
    RavixTest::LogCapture log;
    PlayerWindow window;
    QElapsedTimer clock;
    clock.start();
    QList<QPair<qint64, QString>> shown;
    // Records each message with the time it appeared, since a later look at the status bar would
    // find only the last one. Empty texts come from clearing the bar and are skipped, so
    // neighbours in the list are real messages.
    connect(window.statusBar(), &QStatusBar::messageChanged, &window, [&](const QString& text) {
        if (!text.isEmpty()) {
            shown.append({clock.elapsed(), text});
        }
    });
    const QString summary = QStringLiteral("Imported 2 file(s). 1 failed.");
    const QString scanEnd = QStringLiteral("Metadata scan complete.");
    // Gives the position of the first message with exactly this text, or -1 if it was never shown.
    const auto indexOf = [&shown](const QString& text) {
        for (int i = 0; i < shown.size(); ++i) {
            if (shown.at(i).second == text) {
                return i;
            }
        }
        return -1;
    };
    QVERIFY(runImport(window, {file(QStringLiteral("one.wav")), file(QStringLiteral("t.mp3")),
                               file(QStringLiteral("two.wav"))}));
    // The scan goes on after the import has ended, so runImport() returning is not enough to know
    // that all messages are in the list.
    QTRY_VERIFY_WITH_TIMEOUT(indexOf(scanEnd) >= 0, kImportTimeoutMs);
    PlayerWindow::setMetadataScanEnabled(false);

    const int at = indexOf(summary);
    QVERIFY(at >= 0);
    // Without a message after the summary there would be no interval to measure.
    QVERIFY(at + 1 < shown.size());
    // The status bar's timers may run a little early; the scan's lines came within 15 ms.
    QVERIFY2(shown.at(at + 1).first - shown.at(at).first >= 3500,
             qPrintable(QStringLiteral("\"%1\" after %2 ms")
                            .arg(shown.at(at + 1).second)
                            .arg(shown.at(at + 1).first - shown.at(at).first)));
    QCOMPARE(shown.last().second, scanEnd);
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Could not import %1").arg(file(QStringLiteral("t.mp3")))));
    // A summary that contains failures also goes to the log as a warning, so it can still be found
    // after the status bar has moved on.
    QVERIFY(log.contains(QtWarningMsg, summary));

    // A file's name is outside text: one with a line feed forged a line of the log.
    const QString forging = file(QStringLiteral("bad\nImported 9 file(s).mp3"));
    QVERIFY(LibraryTest::writeBytes(forging, "no audio\n"));
    // Drops the earlier failure of t.mp3, which begins with the same words and would be found
    // first.
    log.clear();
    QVERIFY(runImport(window, {forging}));
    // Searches only for the fixed beginning, because the name behind it must appear in a changed
    // form without its line feed.
    const int failure = log.indexOf(QtWarningMsg, QStringLiteral("Could not import "));
    QVERIFY(failure >= 0);
    QVERIFY2(!log.messages().at(failure).contains(QLatin1Char('\n')), qPrintable(log.messages().at(failure)));
}

void PlayerWindowLibraryTest::secondImportAndRemovalsWaitForTheRunningOne()
{
    PlayerWindow window;
    // The window needs rows before the long import starts, otherwise there would be nothing to
    // select for the removal.
    fillWindow(window);
    window.statusBar()->clearMessage();
    // Returns while the big file is still being read, so the three requests that follow all meet a
    // running import.
    window.importFiles({m_bigFile});
    window.importFiles({file(QStringLiteral("one.wav"))});
    selectRows(window, {0, 1});
    button(window, "removeSelectedButton")->click();
    action(window, "clearLibraryAction")->trigger();

    const QList<RavixTest::DialogAnswerer::Dialog> boxes = m_answerer->dialogs();
    // One box each for the second import, Remove Selected and Clear Library, in that order. A
    // confirmation question shown before a refusal would raise the number.
    QCOMPARE(boxes.size(), 3);
    QCOMPARE(boxes.at(0).title, QStringLiteral("Import In Progress"));
    QCOMPARE(boxes.at(0).text, QStringLiteral("An import is already running. Please wait for it to finish (or "
                                              "cancel it) before starting a new one."));
    QCOMPARE(boxes.at(0).icon, QMessageBox::Information);
    for (int index : {1, 2}) {
        QCOMPARE(boxes.at(index).title, QStringLiteral("Import In Progress"));
        QCOMPARE(boxes.at(index).text, kRemovalRefused);
        QCOMPARE(boxes.at(index).icon, QMessageBox::Information);
    }
    QVERIFY(waitForImportEnd());
    // The running import went on to its end; the refused one left no trace.
    QCOMPARE(status(window), QStringLiteral("Imported 1 file(s)."));
    // Three tracks from fillWindow() and the big file. Neither removal took anything away.
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT count(*) FROM tracks")), QStringLiteral("4"));
    QCOMPARE(libraryTable(window)->rowCount(), 4);
}

void PlayerWindowLibraryTest::unopenableLibraryStartsNoImport()
{
    QTemporaryDir dir;
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    // A plain file at the path of the library folder keeps the folder from being created, so
    // opening the library must fail.
    QVERIFY(LibraryTest::writeBytes(blocked, "a file where the folder should be"));
    LibraryManager::instance()->setDbFolder(blocked);
    PlayerWindow window;
    window.importFiles({file(QStringLiteral("one.wav"))});

    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().at(0).title, QStringLiteral("Import Error"));
    QCOMPARE(m_answerer->dialogs().at(0).text, QStringLiteral("Failed to open the audio library."));
    QCOMPARE(m_answerer->dialogs().at(0).icon, QMessageBox::Warning);
    // The failure shows before the import starts, so there must be neither a progress dialog nor a
    // running flag left behind to block later imports.
    QVERIFY(!window.findChild<QProgressDialog*>(kProgressDialogName));
    QVERIFY(!LibraryManager::instance()->isImportRunning());
}

// The library's folder gone while the window kept its connection: the import ended without a word.
void PlayerWindowLibraryTest::workerThatCannotOpenTheLibrarySaysSo()
{
    PlayerWindow window;
    // A first good import makes sure that the window has opened the library before its folder
    // moves away.
    QVERIFY(runImport(window, {file(QStringLiteral("one.wav"))}));
    window.statusBar()->clearMessage();
    // An open file stays usable after its folder is renamed, so the window's connection goes on
    // working while a new one, opened by path, finds nothing.
    QVERIFY(QDir().rename(m_library->dbFolder(), m_library->root() + QStringLiteral("/moved")));

    QVERIFY(runImport(window, {file(QStringLiteral("two.wav")), file(QStringLiteral("three.wav"))}));
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().at(0).title, QStringLiteral("Import Error"));
    QCOMPARE(m_answerer->dialogs().at(0).text, QStringLiteral("Failed to open the audio library."));
    QCOMPARE(m_answerer->dialogs().at(0).icon, QMessageBox::Warning);
    // Cleared before the import, so an empty text shows that no summary such as "Imported 0
    // file(s)." followed the error box.
    QCOMPARE(status(window), QString());
    QCOMPARE(libraryTable(window)->rowCount(), 1);
}

void PlayerWindowLibraryTest::cancelKeepsWhatWasImported()
{
    QTemporaryDir batch;
    QStringList files;
    for (int index = 1; index <= 10; ++index) {
        // The number is padded to two digits, giving f01.wav to f10.wav, so the names also sort in
        // number order.
        const QString path = batch.filePath(QStringLiteral("f%1.wav").arg(index, 2, 10, QLatin1Char('0')));
        if (index == 4) {
            // The fourth file leads to the 300 MB one and holds the import there long enough for
            // the cancel to arrive in the middle of a file.
            QVERIFY(QFile::link(m_bigFile, path));
        } else {
            // A different pitch for each file, from 250 for the first to 700 for the tenth, so
            // that none is skipped as a duplicate.
            QVERIFY(LibraryTest::makeTone(path, 200 + 50 * index));
        }
        files << path;
    }
    PlayerWindow window;
    window.importFiles(files);
    auto* dialog = window.findChild<QProgressDialog*>(kProgressDialogName);
    QVERIFY(dialog);
    // The label names the file being worked on, so at this point the first three are done and the
    // fourth is under way. The value counts the same way and is already 4.
    QTRY_COMPARE_WITH_TIMEOUT(dialog->labelText(), QStringLiteral("Importing 4 of 10\nf04.wav"), 30000);
    QCOMPARE(dialog->value(), 4);
    auto* cancel = dialog->findChild<QPushButton*>();
    QVERIFY(cancel);
    cancel->click();
    // The dialog waits for the worker's end.
    QVERIFY(dialog->isVisible());
    QVERIFY(waitForImportEnd());

    QVERIFY(!dialog->isVisible());
    // The interrupted fourth file counts neither as imported nor as failed, and the six after it
    // are not mentioned.
    QCOMPARE(status(window), QStringLiteral("Imported 3 file(s)."));
    QCOMPARE(libraryTable(window)->rowCount(), 3);
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT group_concat(file_name) FROM tracks")),
             QStringLiteral("f01.wav,f02.wav,f03.wav"));
    // The copy of the big file was cut off, and its temporary file must not stay in the library
    // folder.
    QVERIFY(m_library->listing().filter(QStringLiteral(".tmp")).isEmpty());
}

void PlayerWindowLibraryTest::playlistEntries()
{
    QTemporaryDir dir;
    const QString playlist = dir.filePath(QStringLiteral("list.m3u8"));
    // Covers comment lines, an empty line, spaces around an entry, both kinds of line ending, a
    // relative and an absolute path, and a name in UTF-8.
    QVERIFY(LibraryTest::writeBytes(playlist, "#EXTM3U\n#EXTINF:123,Artist - Title\n\n  music/x.mp3  \r\n"
                                              "/abs/Stück y.flac\n"));
    PlayerWindow window;
    QStringList paths;
    QVERIFY(window.parseM3U(playlist, paths));
    // The relative entry is resolved against the folder of the playlist, not against the current
    // directory.
    QCOMPARE(paths, QStringList({dir.filePath(QStringLiteral("music/x.mp3")), QStringLiteral("/abs/Stück y.flac")}));

    const QString missing = dir.filePath(QStringLiteral("gone.m3u"));
    QVERIFY(!window.parseM3U(missing, paths));
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().at(0).title, QStringLiteral("Error"));
    QCOMPARE(m_answerer->dialogs().at(0).text, QStringLiteral("Could not open M3U file:\n") + missing);
    QCOMPARE(m_answerer->dialogs().at(0).icon, QMessageBox::Warning);

    // The playlist action sits after "Import Folder..." and imports what the list names.
    const QList<QAction*> menu = window.findChild<QMenu*>(QStringLiteral("libraryMenu"))->actions();
    QCOMPARE(menu.indexOf(action(window, "importM3UAction")), menu.indexOf(action(window, "importFolderAction")) + 1);
    QCOMPARE(action(window, "importM3UAction")->text(), QStringLiteral("Import M3U..."));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("music")));
    // A WAV file under an .mp3 name. It is imported all the same, so the extension does not decide
    // how the content is read.
    QVERIFY(QFile::copy(file(QStringLiteral("one.wav")), dir.filePath(QStringLiteral("music/x.mp3"))));
    QString title;
    QString filter;
    PlayerWindow::setImportPlaylistPrompt([&](QWidget*, const QString& t, const QString&, const QString& f) {
        title = t;
        filter = f;
        return playlist;
    });
    action(window, "importM3UAction")->trigger();
    QVERIFY(waitForImportEnd());
    QCOMPARE(title, QStringLiteral("Import M3U"));
    QCOMPARE(filter, QStringLiteral("M3U Files (*.m3u *.m3u8);;All Files (*)"));
    // The copied x.mp3 is imported, and the absolute path from the list does not exist and fails.
    QCOMPARE(status(window), QStringLiteral("Imported 1 file(s). 1 failed."));
}

void PlayerWindowLibraryTest::playlistEntriesOfOtherPlayers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("paths");

    const QString cafe = QStringLiteral("/abs/Caf\u00e9 x.mp3");
    // Both were looked for as files named "file:/..." or "Caf\uFFFD x.mp3", which never exist.
    QTest::newRow("file URL") << QByteArray("file:///abs/Caf%C3%A9%20x.mp3\n") << QStringList{cafe};
    // The single byte 0xE9 is not valid UTF-8, which is what tells this text apart from a UTF-8
    // playlist.
    QTest::newRow("Windows ANSI") << QByteArray("/abs/Caf\xe9 x.mp3\r\n") << QStringList{cafe};
    const QString line = cafe + QLatin1Char('\n');
    QByteArray utf16("\xff\xfe");
    // size() counts 16-bit units, hence the factor 2 for bytes. The length has to be given because
    // plain letters carry a zero byte in UTF-16, where a C string would end. utf16() uses the byte
    // order of the machine, which must be little-endian to match the mark.
    utf16.append(reinterpret_cast<const char*>(line.utf16()), line.size() * 2);
    QTest::newRow("UTF-16 (little-endian) with its mark") << utf16 << QStringList{cafe};
    // There is no path in this URL to turn into a local file, so the entry is taken as a relative
    // name under the base folder.
    QTest::newRow("URL of no local file") << QByteArray("file:\n") << QStringList{QStringLiteral("/base/file:")};
}

void PlayerWindowLibraryTest::playlistEntriesOfOtherPlayers()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, paths);
    // Parses bytes against a given base folder without opening a file, so none of the paths in the
    // rows needs to exist.
    QCOMPARE(PlayerWindow::parseM3UText(text, QStringLiteral("/base")), paths);
}

void PlayerWindowLibraryTest::playlistUrlIsNeverFetched()
{
    PlayerTest::PythonHelper listener;
    const QString port = listener.start(kListenerScript, {});
    // start() hands back the script's first line, here the port. toInt() gives 0 if that line is
    // not a number, so a listener that did not start is caught here.
    QVERIFY(port.toInt() > 0);
    QTemporaryDir dir;
    const QString playlist = dir.filePath(QStringLiteral("remote.m3u"));
    // The second entry uses ffmpeg's concat protocol on a file that does exist, so it would
    // succeed if the text were passed on as a URL. Both entries must be treated as plain file
    // names and fail. The two-argument arg() fills both places in one pass, so a percent sign in
    // the path is not replaced again.
    QVERIFY(LibraryTest::writeBytes(playlist, QStringLiteral("http://127.0.0.1:%1/x.mp3\nconcat:%2|%2\n")
                                                  .arg(port, file(QStringLiteral("one.wav")))
                                                  .toUtf8()));
    PlayerWindow window;
    PlayerWindow::setImportPlaylistPrompt(
        [&](QWidget*, const QString&, const QString&, const QString&) { return playlist; });
    action(window, "importM3UAction")->trigger();
    QVERIFY(waitForImportEnd());
    QCOMPARE(status(window), QStringLiteral("Imported 0 file(s). 2 failed."));
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT count(*) FROM tracks")), QStringLiteral("0"));
    // Only after the import has ended does the missing line prove that no connection was made.
    QVERIFY(!listener.stop().contains(QStringLiteral("accepted")));
}

// A FIFO chosen as the playlist blocked the window in open() until someone wrote to it.
void PlayerWindowLibraryTest::playlistThatIsNoFileIsRefused()
{
    QTemporaryDir dir;
    const QString playlist = dir.filePath(QStringLiteral("live.m3u"));
    const RavixTest::FifoWatch fifo(playlist);
    QVERIFY(fifo.isValid());
    PlayerWindow window;
    QStringList paths;
    QVERIFY(!window.parseM3U(playlist, paths));
    // Opening a FIFO for reading waits for a writer, so the kind of file has to be checked before
    // the open and not after it.
    QVERIFY2(!fifo.wasOpened(), "the window opened the FIFO and waited for a writer");
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().at(0).title, QStringLiteral("Error"));
    QCOMPARE(m_answerer->dialogs().at(0).text, QStringLiteral("Could not open M3U file:\n") + playlist);
}

void PlayerWindowLibraryTest::removeSelectedTracks()
{
    // Declared before the window, so it is destroyed after it and the nodes exist for as long as
    // the window may use them.
    GraphTest::ProcessingThread graph(kBlockDuration);
    PlayerTest::PlayerChain chain;
    QVERIFY(PlayerTest::buildPlayerChain(graph.processor, QStringLiteral("deck A"), chain));
    PlayerWindow window;
    // Deck A must have its nodes before it can load a track. The arguments left null are places
    // this test does not need.
    window.setDeckNodes(chain.source, chain.gain, nullptr, nullptr, chain.sink, nullptr, nullptr, nullptr);
    fillWindow(window);
    LibraryManager* library = LibraryManager::instance();
    const QList<LibraryTrack> tracks = library->getAllTracks();
    QCOMPARE(tracks.size(), 3);
    const QString firstPath = library->getTrackFilePath(tracks.at(0).fileHash, tracks.at(0).extension);
    auto* deckA = window.findChild<QDockWidget*>(QStringLiteral("deckADock"))->findChild<DeckWidget*>();
    QVERIFY(deckA->loadTrack(firstPath, QStringLiteral("one"), QString(), QPixmap(), false, false, 0.0, 0.0));
    auto* board = window.findChild<SoundboardWidget*>();
    // The same track sits on two different boards, to show that removing it clears all of its pads
    // and not just the first one found.
    board->setPad(0, 0, tracks.at(1).uid, QStringLiteral("/p.wav"), QStringLiteral("p"), 1.0);
    board->setPad(2, 7, tracks.at(1).uid, QStringLiteral("/p.wav"), QStringLiteral("p"), 1.0);

    // No keeps everything.
    selectRows(window, {0, 1, 2});
    // Answers with No for this one question. The default chooser is put back before the removal
    // that is meant to go through.
    m_answerer->setChooser([](QMessageBox* box) { return box->button(QMessageBox::No); });
    button(window, "removeSelectedButton")->click();
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().at(0).title, QStringLiteral("Remove Tracks"));
    QCOMPARE(m_answerer->dialogs().at(0).text,
             QStringLiteral("Do you really want to remove 3 track(s) from the library?"));
    QCOMPARE(m_answerer->dialogs().at(0).icon, QMessageBox::Question);
    QCOMPARE(libraryTable(window)->rowCount(), 3);
    QCOMPARE(deckA->getFilePath(), firstPath);

    m_answerer->setChooser(nullptr);
    button(window, "removeSelectedButton")->click();
    QCOMPARE(libraryTable(window)->rowCount(), 0);
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT count(*) FROM tracks")), QStringLiteral("0"));
    // The database row is gone but the audio file stays in the store. The removal itself does not
    // delete it.
    QVERIFY(QFile::exists(firstPath));
    // A deck that holds a removed track is unloaded along with it.
    QCOMPARE(deckA->getFilePath(), QString());
    // Four boards of 16 pads each, where a uid of 0 stands for an empty pad.
    QCOMPARE(board->getPadUids(), QList<int>(64, 0));
    QCOMPARE(status(window), QStringLiteral("Removed 3 track(s) from library."));

    // Nothing selected: nothing asked.
    m_answerer->clear();
    button(window, "removeSelectedButton")->click();
    QCOMPARE(m_answerer->dialogs().size(), 0);
    // The window lets go of the nodes while the graph still exists.
    window.setDeckNodes(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void PlayerWindowLibraryTest::refusedRemovalKeepsTheTracks_data()
{
    QTest::addColumn<QString>("lockScript");
    QTest::addColumn<int>("refusedDeleteCount");
    // Three tracks are selected but just one delete is refused: the removal gives up at the first
    // refusal, so the window waits for one time-out and not for three.
    QTest::newRow("reads and deletes refused") << PlayerTest::kExclusiveLockScript << 1;
    QTest::newRow("deletes refused") << PlayerTest::kWriterLockScript << 1;
    // Every delete went through; only the commit failed, and the batch was rolled back.
    QTest::newRow("commit refused") << PlayerTest::kSharedLockScript << 0;
}

// A locked library held the window for a busy time-out per selected row, removed nothing and
// said nothing.
void PlayerWindowLibraryTest::refusedRemovalKeepsTheTracks()
{
    QFETCH(QString, lockScript);
    QFETCH(int, refusedDeleteCount);
    PlayerWindow window;
    fillWindow(window);
    const int uid = LibraryManager::instance()->getAllTracks().at(2).uid;
    auto* board = window.findChild<SoundboardWidget*>();
    board->setPad(1, 3, uid, QStringLiteral("/p.wav"), QStringLiteral("p"), 1.0);
    {
        PlayerTest::PythonHelper lock;
        // The script reports "locked" through start(), so the click comes only when the lock is
        // held.
        QCOMPARE(lock.start(lockScript, {m_library->databasePath()}), QStringLiteral("locked"));
        selectRows(window, {0, 1, 2});
        // Created after the window was filled, so the count covers nothing but this one click.
        RavixTest::LogCapture log;
        button(window, "removeSelectedButton")->click();
        QCOMPARE(refusedDeletes(log), refusedDeleteCount);
        QCOMPARE(status(window), QStringLiteral("The library is busy or cannot be written: no track was removed."));
        QCOMPARE(window.statusBar()->styleSheet(), QStringLiteral("QStatusBar { color: #ff0000; }"));
        // The lock has to go before the database is read again below to count the tracks.
        lock.stop();
    }
    QCOMPARE(libraryTable(window)->rowCount(), 3);
    // The list runs board by board with 16 pads each, so pad 3 on board 1 is entry 19. It must
    // keep its track, because the track was not removed.
    QCOMPARE(board->getPadUids().at(16 + 3), uid);
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT count(*) FROM tracks")), QStringLiteral("3"));
}

void PlayerWindowLibraryTest::selectAllTakesOnlyVisibleRows()
{
    PlayerWindow window;
    fillWindow(window);
    QTableWidget* table = libraryTable(window);
    // What the filter does to rows that do not match.
    table->setRowHidden(1, true);
    button(window, "selectAllButton")->click();
    QList<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows()) {
        rows << index.row();
    }
    // selectedRows() promises no order, so the rows are sorted before they are compared.
    std::sort(rows.begin(), rows.end());
    QCOMPARE(rows, QList<int>({0, 2}));
    // Two full rows of cells. A cell selected in the hidden row would not show in selectedRows()
    // but would raise this number.
    QCOMPARE(table->selectionModel()->selectedIndexes().size(), 2 * table->columnCount());
    button(window, "deselectAllButton")->click();
    QVERIFY(!table->selectionModel()->hasSelection());
}

void PlayerWindowLibraryTest::removalLeavesRowsTheFilterHides()
{
    PlayerWindow window;
    fillWindow(window);
    QTableWidget* table = libraryTable(window);
    // The text in column 3 is kept to recognise the tracks later, since row numbers shift when a
    // row is removed.
    const QString first = table->item(0, 3)->text();
    const QString middle = table->item(1, 3)->text();
    const QString last = table->item(2, 3)->text();
    const auto selectedTitles = [table] {
        QStringList titles;
        for (const QModelIndex& index : table->selectionModel()->selectedRows(0)) {
            titles << table->item(index.row(), 3)->text();
        }
        titles.sort();
        return titles;
    };

    // Selected before the filter is set, so that row 2 becomes hidden while it stays selected.
    selectRows(window, {2});
    window.findChild<QLineEdit*>(QStringLiteral("filterLineEdit"))->setText(first);
    QVERIFY(!table->isRowHidden(0) && table->isRowHidden(1) && table->isRowHidden(2));
    // Only hidden rows selected: nothing the operator sees, nothing asked.
    button(window, "removeSelectedButton")->click();
    QCOMPARE(m_answerer->dialogs().size(), 0);

    // Adds the visible row 0 to the hidden row 2. Two rows are now selected, yet the question
    // below must speak of one.
    table->selectionModel()->select(table->model()->index(0, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    button(window, "removeSelectedButton")->click();
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().at(0).text,
             QStringLiteral("Do you really want to remove 1 track(s) from the library?"));
    QCOMPARE(status(window), QStringLiteral("Removed 1 track(s) from library."));
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT count(*) FROM tracks")), QStringLiteral("2"));

    // The hidden row is still there and still selected, on its own track rather than on the
    // row number it had.
    window.findChild<QLineEdit*>(QStringLiteral("filterLineEdit"))->clear();
    // With row 0 gone, the middle track moves to row 0 and the last one from row 2 to row 1. A
    // selection remembered as row 2 would now point past the end.
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 3)->text(), middle);
    QCOMPARE(selectedTitles(), QStringList{last});
}

void PlayerWindowLibraryTest::clearLibrary()
{
    PlayerWindow window;
    // On an empty library the action asks nothing.
    action(window, "clearLibraryAction")->trigger();
    QCOMPARE(m_answerer->dialogs().size(), 0);

    fillWindow(window);
    LibraryManager* library = LibraryManager::instance();
    const int uid = library->getAllTracks().at(0).uid;
    // The tag is there for the check at the end of the test, where a new track gets this uid
    // again.
    library->setTrackTags(uid, {library->addTag(QStringLiteral("rock"))});
    auto* board = window.findChild<SoundboardWidget*>();
    board->setPad(3, 15, uid, QStringLiteral("/p.wav"), QStringLiteral("p"), 1.0);
    // Marks the show list as changed, so the plain dock title expected below shows that clearing
    // also reset the mark.
    window.setShowDirty(true);
    const QString autosave = PlayerWindow::getAutosaveShowPath();
    // Written by hand so that its disappearance can be seen. Left in place, it could bring the
    // cleared show list back.
    QVERIFY(LibraryTest::writeBytes(autosave, "{}"));

    action(window, "clearLibraryAction")->trigger();
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().at(0).title, QStringLiteral("Clear Library"));
    QCOMPARE(m_answerer->dialogs().at(0).text,
             QStringLiteral("Are you sure you want to clear the entire library?\n\nThe show list and all soundboard "
                            "pads will also be cleared."));
    QCOMPARE(libraryTable(window)->rowCount(), 0);
    QCOMPARE(board->getPadUids(), QList<int>(64, 0));
    QCOMPARE(window.findChild<QDockWidget*>(QStringLiteral("showListDock"))->windowTitle(), QStringLiteral("Show List"));
    QVERIFY(!QFile::exists(autosave));
    QCOMPARE(status(window),
             QStringLiteral("Library cleared (3 track(s) removed). Show list and soundboards cleared."));
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT count(*) FROM tracks")), QStringLiteral("0"));

    QVERIFY(runImport(window, {file(QStringLiteral("one.wav"))}));
    const QList<LibraryTrack> after = library->getAllTracks();
    QCOMPARE(after.size(), 1);
    // The numbering starts again at 1, so a tag assignment left over from the old track 1 would
    // turn up on this new one. The empty tag list shows that it was removed too.
    QCOMPARE(after.at(0).uid, 1);
    QCOMPARE(after.at(0).tags, QStringList());
}

// A library written elsewhere with uids of 0 and below: Remove and Clear Library took those
// rows off the table but left them in the database, and they came back at the next start.
void PlayerWindowLibraryTest::rowsOfForeignUidsAreRemovedToo()
{
    PlayerWindow window;
    fillWindow(window);
    // Changes the uids behind the window's back. The table still holds 1, 2 and 3 until an import
    // makes it read the library again.
    QCOMPARE(m_library->sqlite(QStringLiteral("UPDATE tracks SET uid = 0 WHERE uid = 1; "
                                              "UPDATE tracks SET uid = -5 WHERE uid = 2; "
                                              "SELECT group_concat(uid) FROM (SELECT uid FROM tracks ORDER BY uid)")),
             QStringLiteral("-5,0,3"));
    // A duplicate's import reads the library again.
    QVERIFY(runImport(window, {file(QStringLiteral("one.wav"))}));
    QCOMPARE(libraryTable(window)->rowCount(), 3);

    m_answerer->setChooser(nullptr);
    // The two rows hold the uids 0 and -5, as the track left behind afterwards is 3.
    selectRows(window, {0, 1});
    button(window, "removeSelectedButton")->click();
    QCOMPARE(status(window), QStringLiteral("Removed 2 track(s) from library."));
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT group_concat(uid) FROM tracks")), QStringLiteral("3"));
    QCOMPARE(libraryTable(window)->rowCount(), 1);

    // two.wav was removed above, so it counts as new here and gets uid 4, the next after 3.
    QVERIFY(runImport(window, {file(QStringLiteral("two.wav"))}));
    QCOMPARE(m_library->sqlite(QStringLiteral("UPDATE tracks SET uid = 0 WHERE uid = 3; "
                                              "SELECT group_concat(uid) FROM (SELECT uid FROM tracks ORDER BY uid)")),
             QStringLiteral("0,4"));
    // Now a duplicate, imported once more just to bring the changed uid 0 into the table before
    // the library is cleared.
    QVERIFY(runImport(window, {file(QStringLiteral("two.wav"))}));
    QCOMPARE(libraryTable(window)->rowCount(), 2);
    action(window, "clearLibraryAction")->trigger();
    QCOMPARE(status(window),
             QStringLiteral("Library cleared (2 track(s) removed). Show list and soundboards cleared."));
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT count(*) FROM tracks")), QStringLiteral("0"));
    QCOMPARE(libraryTable(window)->rowCount(), 0);
}

void PlayerWindowLibraryTest::refusedClearKeepsTheTracks_data()
{
    QTest::addColumn<QString>("lockScript");
    QTest::addColumn<int>("refusedDeleteCount");
    // The tracks to remove cannot even be read: no delete is tried.
    QTest::newRow("reads and deletes refused") << PlayerTest::kExclusiveLockScript << 0;
    // One refused delete ends the attempt, although there are three tracks to clear.
    QTest::newRow("deletes refused") << PlayerTest::kWriterLockScript << 1;
    // The deletes themselves go through and only the commit fails, so no refused delete is logged
    // and the tracks come back with the rollback.
    QTest::newRow("commit refused") << PlayerTest::kSharedLockScript << 0;
}

void PlayerWindowLibraryTest::refusedClearKeepsTheTracks()
{
    QFETCH(QString, lockScript);
    QFETCH(int, refusedDeleteCount);
    PlayerWindow window;
    fillWindow(window);
    {
        PlayerTest::PythonHelper lock;
        QCOMPARE(lock.start(lockScript, {m_library->databasePath()}), QStringLiteral("locked"));
        RavixTest::LogCapture log;
        action(window, "clearLibraryAction")->trigger();
        QCOMPARE(refusedDeletes(log), refusedDeleteCount);
        // Unlike a refused removal of selected tracks, a refused clearing still empties the show
        // list and the soundboards, and the message says both.
        QCOMPARE(status(window), QStringLiteral("The library is busy or cannot be written: 3 track(s) were not "
                                                "removed. Show list and soundboards cleared."));
        lock.stop();
    }
    QCOMPARE(libraryTable(window)->rowCount(), 3);
    QCOMPARE(m_library->sqlite(QStringLiteral("SELECT count(*) FROM tracks")), QStringLiteral("3"));
}

void PlayerWindowLibraryTest::libraryFolderChangeEmptiesThePads()
{
    // Held by pointer so that it can be destroyed before the second window is built, as at a
    // restart.
    auto window = std::make_unique<PlayerWindow>();
    fillWindow(*window);
    const int uid = LibraryManager::instance()->getAllTracks().at(0).uid;
    auto* board = window->findChild<SoundboardWidget*>();
    board->setPad(0, 0, uid, QStringLiteral("/jingle.wav"), QStringLiteral("jingle"), 1.0);

    // The other folder's library gives its first track the same uid.
    LibraryTest::LibraryFolder other;
    QVERIFY(other.library()->open());
    // The uids are the same but the tracks are not, so a pad that kept its uid would now stand for
    // a different track.
    QCOMPARE(other.library()->addTrack(file(QStringLiteral("two.wav"))).uid, uid);
    window->onLibraryPathChangedSlot();
    QCOMPARE(board->getPadUids(), QList<int>(64, 0));

    window->saveSession();
    // The empty pads must also reach the stored settings, otherwise the next window would restore
    // the old uid into the new library.
    QCOMPARE(SettingsManager::instance()->playerSettings.soundboardPads, QList<int>(64, 0));
    window.reset();
    PlayerWindow again;
    again.restoreSession();
    QCOMPARE(again.findChild<SoundboardWidget*>()->getPadUids(), QList<int>(64, 0));
}

// Provides main() with an application object that supports widgets. The class with Q_OBJECT is
// defined in this .cpp file, so the moc output has to be included after it, under a name that
// follows the file's own.
QTEST_MAIN(PlayerWindowLibraryTest)
#include "PlayerWindowLibraryTest.moc"
