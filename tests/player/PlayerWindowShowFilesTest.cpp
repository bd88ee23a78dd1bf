/*
 * Drives a PlayerWindow through saving, loading, autosaving, discarding and closing show lists,
 * and checks the files, the table, the dock title, the status bar and the dialogs. Before every
 * test a new library folder gets the same three tone tracks and a new window is wired to two deck
 * chains; afterwards both are torn down, the window first. File dialogs are replaced by prompts
 * that return a fixed path, and message boxes are clicked by one shared answerer, so no test waits
 * for a user. Expected rows are compared with what the window itself writes to a scratch file,
 * while the autosave copy is read straight from its own path. The temporary folder lives for the
 * whole run, so files left by one test are still there for the next.
 */
#include <csignal>
#include <memory>

#include <sys/resource.h>

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPushButton>
#include <QStandardPaths>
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
#include "RavixTest.h"
#include "TestFiles.h"
#include "core/SettingsManager.h"
#include "core/ui/ShowFileDialog.h"
#include "library/LibraryManager.h"
#include "player/DeckWidget.h"
#include "player/PlayerWindow.h"
#include "player/ShowListWidget.h"

namespace {

constexpr float kBlockDuration = 0.05F;
const QString kRed = QStringLiteral("#ff0000");
// Must match none of the three tones, so that a row carrying it can never be resolved.
const QString kForeignHash = QString(64, QLatin1Char('e'));
// Position of the title in the show table, counted from 0. showTitles() depends on it, so it has
// to move with the table's columns.
constexpr int kTitleColumn = 3;

// The values index kTitles, m_uids and m_hashes, so the order here and in kTitles must agree. They
// also go to addTracksToShow(), which therefore takes positions counted from 0 and not uids: Dawn
// is 0 there while its uid is 1.
enum Track { Dawn, Noon, Dusk };
const QStringList kTitles = {QStringLiteral("Dawn"), QStringLiteral("Noon"), QStringLiteral("Dusk")};

// Sets the title by hand, because initTestCase() turns the metadata scan off. The track must
// already be in the open library.
void nameTrack(int uid, const QString& title)
{
    LibraryManager::instance()->updateTrackMetadata(uid, title, QString(), QString(), 1.0, 8000, 1, 16,
                                                    QStringLiteral("pcm_s16le"));
}

// One entry of the "tracks" array. A uid of 0 marks a row that found no track; a default Row is
// also what an entry with unusable values has to read as.
struct Row {
    int uid = 0;
    QString sourceHash;
};

// QCOMPARE needs this for single rows and for lists of them. The hash counts too, so an unresolved
// row must still carry the hash it came with.
bool operator==(const Row& a, const Row& b)
{
    return a.uid == b.uid && a.sourceHash == b.sourceHash;
}

// QtTest finds this by argument-dependent lookup and prints rows with it when a comparison fails;
// it also frees the returned text. Only the first 8 characters of the hash are shown, while the
// comparison uses all of them.
char* toString(const Row& row)
{
    return QTest::toString(QStringLiteral("(%1, %2)").arg(row.uid).arg(row.sourceHash.left(8)));
}

// Builds the text of a show file without going through the window. The id is a QJsonValue and not
// a QString so that a test can pass a number, an empty text or Undefined; Undefined leaves the key
// out altogether.
QByteArray showDocument(const QJsonValue& libraryId, const QList<Row>& rows)
{
    QJsonArray tracks;
    for (const Row& row : rows) {
        tracks.append(QJsonObject{{QStringLiteral("uid"), row.uid}, {QStringLiteral("sourceHash"), row.sourceHash}});
    }
    QJsonObject root{{QStringLiteral("version"), 1}, {QStringLiteral("tracks"), tracks}};
    if (!libraryId.isUndefined()) {
        root.insert(QStringLiteral("libraryId"), libraryId);
    }
    return QJsonDocument(root).toJson();
}

// A full disk for the files this process writes while it lives: writes past the given size
// fail with EFBIG (SIGXFSZ ignored) instead of ending the process.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        // The signal has to be ignored before the limit takes hold, as its default action ends the
        // process. The old limit is read first because both the new limit and the destructor need
        // it.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit drops. A process without privileges cannot raise a lowered hard
        // limit again, so the destructor could not undo that.
        const rlimit limit{bytes, m_before.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        // Put back after the limit is lifted, so that no write can meet the low limit while the
        // signal is deadly again.
        std::signal(SIGXFSZ, m_handler);
    }
    // A copy would lift the limit at its own end, while the first object still counts on it.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_before{};
    void (*m_handler)(int) = SIG_DFL;
};

} // namespace

// QtTest runs the slots in the order they are declared, with init() and cleanup() around each test
// and around each row of a test's data. As the files stay between tests, that order can matter;
// see the folder listing in fullDiskKeepsTheSavedShows().
class PlayerWindowShowFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void writesTheDocument();
    void readsBadValuesAsEmpty_data();
    void readsBadValuesAsEmpty();
    void sameLibraryResolvesByUidThenHash();
    void clearedLibraryResolvesByHash();
    void otherLibraryResolvesByHash_data();
    void otherLibraryResolvesByHash();
    void saveAsNamesTheFile_data();
    void saveAsNamesTheFile();
    void saveAsAsksBeforeReplacingTheNamedFile();
    void saveAndAutosaveKeepApart();
    void loadReplacesTheShow();
    void unreadableFileChangesNothing_data();
    void unreadableFileChangesNothing();
    void failedSaveKeepsTheChanges();
    void failedSaveAsNobody();
    void fullDiskKeepsTheSavedShows();
    void unsavedQuestion();
    void discardReloadsOrEmpties();
    void newShowEmpties();
    void dialogStartFolder();
    void closeAsksFirst();
    void autosaveFollowsTheShow();
    void libraryFolderChangeReadsTheCopy();
    void loadLeavesARunningShow();
    void scheduledStartLoadsTheFile();

private:
    // Gives a path in the folder shared by the whole run and neither creates nor checks anything.
    // Tests that use the same name there get each other's file unless they write or remove it
    // first.
    QString file(const QString& name) const { return m_files.filePath(name); }
    // Without the library when the test restores a session, which loads it.
    void makeWindow(bool withLibrary = true);
    QString status() const { return m_window->statusBar()->currentMessage(); }
    bool statusIsRed() const { return m_window->statusBar()->styleSheet().contains(kRed); }
    QString dockTitle() const;
    QStringList showTitles() const;
    // The rows as the window writes them.
    QList<Row> rows();
    // The row expected for a track of the present library once it is resolved: its current uid
    // with its own hash.
    Row row(Track track) const { return {m_uids.at(track), m_hashes.at(track)}; }
    QString libraryId() const { return LibraryManager::instance()->getLibraryId(); }
    bool load(const QString& path);
    // Save As answers with the path (empty: cancel); counts the dialogs shown.
    void answerSaveAs(const QString& path);
    void answerLoad(const QString& path);
    QString autosavePath() const;
    // Starts the show of the rows; false where this build plays no show.
    bool startShow();
    QString playButtonText() const { return m_window->getShowPlayStopButton()->text(); }

    QTemporaryDir m_files;
    std::unique_ptr<LibraryTest::LibraryFolder> m_library;
    // Filled together with m_hashes in Track order by init(), so one Track value indexes both. The
    // values are those from before a test clears the library.
    QList<int> m_uids;
    QStringList m_hashes;
    // Holds the chains whose nodes the window's decks were given, so it has to outlive m_window.
    // The order of declaration ensures this on destruction, and cleanup() keeps to the same order.
    std::unique_ptr<GraphTest::ProcessingThread> m_graph;
    std::unique_ptr<PlayerWindow> m_window;
    // This pointer and the next two point to children of m_window and own nothing. They are stale
    // once the window is reset, until makeWindow() looks them up in the new one.
    DeckWidget* m_deckA = nullptr;
    DeckWidget* m_deckB = nullptr;
    ShowListWidget* m_showListWidget = nullptr;
    // Created once and shared by all tests; init() clears its recorded dialogs and its chooser.
    // Within a test the recorded dialogs add up, so the expected sizes are running totals unless
    // the test calls clear().
    RavixTest::DialogAnswerer* m_answerer = nullptr;
    // Goes up each time the prompt is called, also when the answer is a cancel.
    int m_saveDialogs = 0;
    int m_loadDialogs = 0;
    // Written by the save prompt and the load prompt alike, so it holds the folder of whichever
    // was shown last.
    QString m_dialogStartFolder;
};

void PlayerWindowShowFilesTest::initTestCase()
{
    // The identity the start-up gives the program: the autosave folder is named after it.
    QCoreApplication::setOrganizationName(QStringLiteral("RAVIX"));
    // Both names appear again in autosavePath() and have to stay the same as there.
    QCoreApplication::setApplicationName(QStringLiteral("RAVIX"));
    PlayerWindow::setMetadataScanEnabled(false);
    QVERIFY(m_files.isValid());
    QCOMPARE(SettingsManager::instance()->init(QString()), SettingsManager::Success);
    int frequency = 300;
    for (const QString& title : kTitles) {
        // The pitches 300, 500 and 700 give three files with different contents. The lookups by
        // hash depend on this, since equal hashes would make the songs interchangeable.
        QVERIFY(LibraryTest::makeTone(file(title.toLower() + QStringLiteral(".wav")), frequency));
        frequency += 200;
    }
    m_answerer = new RavixTest::DialogAnswerer(this);
}

void PlayerWindowShowFilesTest::init()
{
    // The settings object outlives the windows, so a show path or last folder stored by one test
    // would otherwise reach the next. dialogStartFolder() counts on finding the defaults.
    SettingsManager::instance()->playerSettings = SettingsManager::PlayerSettings();
    m_answerer->clear();
    m_answerer->setChooser(nullptr);
    // A window writes this copy when it ends, so the test before has left one behind. Tests that
    // check whether the copy exists need it gone at the start.
    QFile::remove(autosavePath());
    m_library = std::make_unique<LibraryTest::LibraryFolder>();
    LibraryManager* library = m_library->library();
    QVERIFY(library->open());
    m_uids.clear();
    m_hashes.clear();
    for (const QString& title : kTitles) {
        // Tracks are added in Track order to a new library, which numbers them from 1. Several
        // tests count on Dawn, Noon and Dusk having the uids 1, 2 and 3.
        const int uid = library->addTrack(file(title.toLower() + QStringLiteral(".wav"))).uid;
        QVERIFY(uid > 0);
        m_uids << uid;
        m_hashes << library->getTrack(uid).sourceHash;
        nameTrack(uid, title);
    }
    m_saveDialogs = 0;
    m_loadDialogs = 0;
    // Both file dialogs cancel unless a test says otherwise, so one that comes up unexpectedly
    // returns at once and only raises its counter.
    answerSaveAs(QString());
    answerLoad(QString());
    // Comes last, because the window loads the library here and should find the tracks with their
    // titles already set.
    makeWindow();
}

// Builds the graph with both chains first and then hands their nodes to a new window. An earlier
// window must be gone by then, since assigning m_graph destroys the graph its decks were using.
void PlayerWindowShowFilesTest::makeWindow(bool withLibrary)
{
    m_graph = std::make_unique<GraphTest::ProcessingThread>(kBlockDuration);
    PlayerTest::PlayerChain a;
    PlayerTest::PlayerChain b;
    QVERIFY(PlayerTest::buildPlayerChain(m_graph->processor, QStringLiteral("deck A"), a));
    QVERIFY(PlayerTest::buildPlayerChain(m_graph->processor, QStringLiteral("deck B"), b));
    m_window = std::make_unique<PlayerWindow>();
    m_window->setDeckNodes(a.source, a.gain, b.source, b.gain, a.sink, b.sink, nullptr, nullptr);
    // Decks are told apart by their index and not by the order in which findChildren() lists them:
    // index 0 is deck A, any other is deck B.
    for (DeckWidget* deck : m_window->findChildren<DeckWidget*>()) {
        (deck->getDeckIndex() == 0 ? m_deckA : m_deckB) = deck;
    }
    m_showListWidget = m_window->findChild<ShowListWidget*>();
    QVERIFY(m_showListWidget && m_deckA && m_deckB);
    if (withLibrary) {
        m_window->loadLibrary();
    }
}

void PlayerWindowShowFilesTest::cleanup()
{
    // The window goes first, while the graph nodes its decks were given still exist and before its
    // library folder is removed.
    m_window.reset();
    m_graph.reset();
    m_library.reset();
    // The prompts are static and capture this test object, so they would stay in force after the
    // test if they were not taken out.
    PlayerWindow::setSaveShowPrompt({});
    ShowFileDialog::setOpenPrompt({});
}

QString PlayerWindowShowFilesTest::autosavePath() const
{
    // Spelled out here and not asked from the program, so that a copy written to another place
    // makes the tests fail. XDG_DATA_HOME has to be set: without it the path would begin at the
    // root folder.
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/RAVIX/RAVIX/autosave.ravixshow");
}

// Finds the dock by looking for the one that contains the show list, so it needs no object name.
// The title is "Show List", followed by a dash and the file's base name once there is a path, and
// by " *" while there are unsaved changes.
QString PlayerWindowShowFilesTest::dockTitle() const
{
    for (const QDockWidget* dock : m_window->findChildren<QDockWidget*>()) {
        if (dock->isAncestorOf(m_showListWidget)) {
            return dock->windowTitle();
        }
    }
    return QString();
}

QStringList PlayerWindowShowFilesTest::showTitles() const
{
    QStringList titles;
    const QTableWidget* table = m_showListWidget->getShowTable();
    for (int r = 0; r < table->rowCount(); ++r) {
        // item() returns null for a cell that was never filled, so every row must have a title
        // item; unresolved rows have one too, reading "[Unresolved]".
        titles << table->item(r, kTitleColumn)->text();
    }
    return titles;
}

QList<Row> PlayerWindowShowFilesTest::rows()
{
    // The same scratch file is written anew on each call. A failed write gives an empty list, so a
    // leftover from an earlier call is never taken for the present rows.
    const QString path = file(QStringLiteral("rows.json"));
    if (!m_window->saveShowFile(path)) {
        return {};
    }
    QList<Row> result;
    for (const QJsonValue& value : QJsonDocument::fromJson(RavixTest::readFile(path)).object()[QStringLiteral("tracks")].toArray()) {
        // toInt() gives 0 and toString() an empty text for a missing key or a wrong type, so such
        // an entry comes out as a default Row.
        result.append({value[QStringLiteral("uid")].toInt(), value[QStringLiteral("sourceHash")].toString()});
    }
    return result;
}

bool PlayerWindowShowFilesTest::load(const QString& path)
{
    return m_window->loadShowFile(path);
}

void PlayerWindowShowFilesTest::answerSaveAs(const QString& path)
{
    PlayerWindow::setSaveShowPrompt([this, path](QWidget*, const QString& title, const QString& startFolder,
                                                 const QString& filter) {
        ++m_saveDialogs;
        m_dialogStartFolder = startFolder;
        // The path is handed out only if the dialog has the expected title and filter. With any
        // other wording the prompt acts as a cancel, and the test fails because nothing was saved.
        return title == QStringLiteral("Save Show List") && filter == QStringLiteral("RAVIX Show Files (*.rvs)")
                   ? path
                   : QString();
    });
}

void PlayerWindowShowFilesTest::answerLoad(const QString& path)
{
    ShowFileDialog::setOpenPrompt([this, path](QWidget*, const QString& title, const QString& startFolder,
                                               const QString& filter) {
        ++m_loadDialogs;
        m_dialogStartFolder = startFolder;
        // Checks the wording the same way as the save prompt, but the filter differs: loading also
        // offers .ravixshow, the suffix of the autosave copy, which Save As does not.
        return title == QStringLiteral("Load Show List")
                       && filter == QStringLiteral("RAVIX Show Files (*.rvs *.ravixshow)")
                   ? path
                   : QString();
    });
}

void PlayerWindowShowFilesTest::writesTheDocument()
{
    // Three rows, the last one unresolved with the hash it came with.
    const QString source = file(QStringLiteral("three.rvs"));
    QVERIFY(RavixTest::writeFile(source, showDocument(libraryId(), {row(Dawn), row(Noon), {0, kForeignHash}})));
    QVERIFY(load(source));
    const QString written = file(QStringLiteral("written.rvs"));
    QVERIFY(m_window->saveShowFile(written));

    // QJsonObject sorts its keys, which puts libraryId before tracks and sourceHash before uid.
    // The first arg() call fills %1 and %2 in one pass, and each later call fills the lowest
    // marker left, so the order of the calls must follow the numbers.
    const QString expected = QStringLiteral("{\n"
                                            "    \"libraryId\": \"%1\",\n"
                                            "    \"tracks\": [\n"
                                            "        {\n"
                                            "            \"sourceHash\": \"%2\",\n"
                                            "            \"uid\": %3\n"
                                            "        },\n"
                                            "        {\n"
                                            "            \"sourceHash\": \"%4\",\n"
                                            "            \"uid\": %5\n"
                                            "        },\n"
                                            "        {\n"
                                            "            \"sourceHash\": \"%6\",\n"
                                            "            \"uid\": 0\n"
                                            "        }\n"
                                            "    ],\n"
                                            "    \"version\": 1\n"
                                            "}\n")
                                 .arg(libraryId(), m_hashes.at(Dawn))
                                 .arg(m_uids.at(Dawn))
                                 .arg(m_hashes.at(Noon))
                                 .arg(m_uids.at(Noon))
                                 .arg(kForeignHash);
    const QByteArray bytes = RavixTest::readFile(written);
    // Compares the whole text, so a change in indentation, key order or the final line break fails
    // as well as a wrong value.
    QCOMPARE(QString::fromUtf8(bytes), expected);
    // An independent writer of the same form gives the same bytes.
    const QString pretty = RavixTest::runTool(QStringLiteral("/usr/bin/python3"),
                                              {QStringLiteral("-m"), QStringLiteral("json.tool"),
                                               QStringLiteral("--indent"), QStringLiteral("4"),
                                               QStringLiteral("--sort-keys"), written});
    QCOMPARE(pretty, expected);
}

void PlayerWindowShowFilesTest::readsBadValuesAsEmpty_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<int>("rowCount");

    // %1 is the library's own id, so a mis-read uid would find a track.
    QTest::newRow("empty object") << QByteArray("{}") << 0;
    QTest::newRow("tracks not an array") << QByteArray(R"({"libraryId": "%1", "tracks": {"uid": 1}})") << 0;
    // Entries that are not objects are kept as unresolved rows and not dropped, so three elements
    // give three rows.
    QTest::newRow("element not an object") << QByteArray(R"({"libraryId": "%1", "tracks": [1, "x", null]})") << 3;
    // Cutting off the fraction would turn 1.5 into uid 1, which is Dawn.
    QTest::newRow("uid 1.5") << QByteArray(R"({"libraryId": "%1", "tracks": [{"uid": 1.5}]})") << 1;
    QTest::newRow("uid as text") << QByteArray(R"({"libraryId": "%1", "tracks": [{"uid": "1"}]})") << 1;
    // 4294967297 is 2 to the power of 32, plus 1. Cut down to 32 bits it would become 1 and
    // wrongly find Dawn.
    QTest::newRow("uid too large") << QByteArray(R"({"libraryId": "%1", "tracks": [{"uid": 4294967297}]})") << 1;
    QTest::newRow("hash not a text, unknown keys")
        << QByteArray(R"({"libraryId": "%1", "extra": 1, "tracks": [{"uid": 0, "sourceHash": 5, "x": 1}]})") << 1;
}

void PlayerWindowShowFilesTest::readsBadValuesAsEmpty()
{
    QFETCH(QByteArray, document);
    QFETCH(int, rowCount);
    // The bad values above are chosen so that misreading them gives uid 1. If no track had that
    // uid, such a mistake would go unnoticed.
    QCOMPARE(m_uids.at(Dawn), 1);
    // With a row in the show beforehand, an empty result proves that the load replaced the rows
    // and did not merely leave an empty show alone.
    m_window->addTracksToShow({Noon});
    const QString path = file(QStringLiteral("bad.rvs"));
    // The document "{}" has no %1 to fill; arg() then logs a warning and returns the text
    // unchanged.
    QVERIFY(RavixTest::writeFile(path, QString::fromUtf8(document).arg(libraryId()).toUtf8()));
    QVERIFY(load(path));
    QCOMPARE(rows(), QList<Row>(rowCount, Row{}));
    QCOMPARE(showTitles(), QStringList(rowCount, QStringLiteral("[Unresolved]")));
}

void PlayerWindowShowFilesTest::sameLibraryResolvesByUidThenHash()
{
    const QString path = file(QStringLiteral("same.rvs"));
    // By uid without a hash; a uid that is gone finds its song by hash.
    QVERIFY(RavixTest::writeFile(path, showDocument(libraryId(), {{m_uids.at(Dawn), QString()}, {999, m_hashes.at(Noon)}})));
    QVERIFY(load(path));
    // The first row was found by uid alone, and its missing hash is not filled in. The second came
    // with uid 999 and is written with Noon's present uid.
    QCOMPARE(rows(), (QList<Row>{{m_uids.at(Dawn), QString()}, row(Noon)}));
    QCOMPARE(showTitles(), (QStringList{QStringLiteral("Dawn"), QStringLiteral("Noon")}));
    // The remap was written to the automatic copy.
    const QJsonArray autosaved =
        QJsonDocument::fromJson(RavixTest::readFile(autosavePath())).object()[QStringLiteral("tracks")].toArray();
    QCOMPARE(autosaved.size(), 2);
    QCOMPARE(autosaved.at(1)[QStringLiteral("uid")].toInt(), m_uids.at(Noon));

    // Nothing remapped: the copy is not written.
    QVERIFY(QFile::remove(autosavePath()));
    QVERIFY(RavixTest::writeFile(path, showDocument(libraryId(), {row(Dusk)})));
    QVERIFY(load(path));
    QVERIFY(!QFile::exists(autosavePath()));
}

void PlayerWindowShowFilesTest::clearedLibraryResolvesByHash()
{
    const QString path = file(QStringLiteral("old.rvs"));
    QVERIFY(RavixTest::writeFile(path, showDocument(libraryId(), {row(Dawn), row(Noon), row(Dusk)})));
    // Kept to show that clearing the library does not change its id. The file therefore still
    // counts as coming from this library, although its uids now mean other songs.
    const QString identity = libraryId();

    m_window->findChild<QAction*>(QStringLiteral("clearLibraryAction"))->trigger();
    QCOMPARE(m_answerer->dialogs().size(), 1);
    LibraryManager* library = LibraryManager::instance();
    QCOMPARE(library->getTrackCount(), 0);
    // Imported again in another order, without Dawn: uid 1 now holds Dusk, uid 2 Noon.
    QCOMPARE(library->addTrack(file(QStringLiteral("dusk.wav"))).uid, 1);
    QCOMPARE(library->addTrack(file(QStringLiteral("noon.wav"))).uid, 2);
    nameTrack(1, QStringLiteral("Dusk"));
    nameTrack(2, QStringLiteral("Noon"));
    QCOMPARE(libraryId(), identity);
    // The tracks were added straight to the LibraryManager, so the window has to read the library
    // again.
    m_window->loadLibrary();

    QVERIFY(load(path));
    // The file has Dawn, Noon and Dusk as uids 1, 2 and 3. Uid 1 now holds Dusk, whose hash
    // differs, and Dawn's hash is nowhere, so that row becomes 0. Noon is still 2. Uid 3 is gone,
    // and Dusk is found by hash as 1. A uid match alone would have played Dusk in Dawn's place.
    QCOMPARE(rows(), (QList<Row>{{0, m_hashes.at(Dawn)}, {2, m_hashes.at(Noon)}, {1, m_hashes.at(Dusk)}}));
    QCOMPARE(showTitles(), (QStringList{QStringLiteral("[Unresolved]"), QStringLiteral("Noon"), QStringLiteral("Dusk")}));
}

void PlayerWindowShowFilesTest::otherLibraryResolvesByHash_data()
{
    QTest::addColumn<QJsonValue>("fileLibraryId");
    QTest::newRow("another library") << QJsonValue(QStringLiteral("11111111-2222-3333-4444-555555555555"));
    QTest::newRow("empty id") << QJsonValue(QString());
    // showDocument() leaves the key out for this value, so this is a file without any library id.
    QTest::newRow("no id") << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("id not a text") << QJsonValue(7);
}

void PlayerWindowShowFilesTest::otherLibraryResolvesByHash()
{
    QFETCH(QJsonValue, fileLibraryId);
    const QString path = file(QStringLiteral("other.rvs"));
    // The other library's uid 1 held Noon; its uid 2 held a song this library lacks, though
    // this library has a track with uid 2.
    QVERIFY(RavixTest::writeFile(path, showDocument(fileLibraryId, {{1, m_hashes.at(Noon)}, {2, kForeignHash}, {3, QString()}})));
    QVERIFY(load(path));
    // None of the file's uids may be used, though 1, 2 and 3 all exist here. Uid 1 would give
    // Dawn, but the hash says Noon. Uid 2 has a hash unknown here, so it becomes 0 and keeps the
    // hash. Uid 3 would give Dusk, but without a hash there is nothing to go by.
    QCOMPARE(rows(), (QList<Row>{row(Noon), {0, kForeignHash}, {0, QString()}}));
    QCOMPARE(showTitles(), (QStringList{QStringLiteral("Noon"), QStringLiteral("[Unresolved]"),
                                        QStringLiteral("[Unresolved]")}));
}

void PlayerWindowShowFilesTest::saveAsNamesTheFile_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("written");
    QTest::newRow("no suffix") << QStringLiteral("morning") << QStringLiteral("morning.rvs");
    // The .rvs suffix is added only to a name that has none; another suffix is kept as typed. The
    // dock title is "morning" in both cases, since it leaves the suffix out.
    QTest::newRow("another suffix") << QStringLiteral("morning.json") << QStringLiteral("morning.json");
}

void PlayerWindowShowFilesTest::saveAsNamesTheFile()
{
    QFETCH(QString, answer);
    QFETCH(QString, written);
    m_window->addTracksToShow({Dawn, Noon});
    QCOMPARE(dockTitle(), QStringLiteral("Show List *"));

    // Cancelled: nothing changes.
    QVERIFY(!m_window->saveShowAs());
    QCOMPARE(dockTitle(), QStringLiteral("Show List *"));
    QCOMPARE(m_saveDialogs, 1);

    const QString folder = file(QStringLiteral("shows"));
    QVERIFY(QDir().mkpath(folder));
    answerSaveAs(folder + QLatin1Char('/') + answer);
    QVERIFY(m_window->findChild<QAction*>(QStringLiteral("saveShowAsAction")));
    m_window->findChild<QAction*>(QStringLiteral("saveShowAsAction"))->trigger();
    QVERIFY(QFile::exists(folder + QLatin1Char('/') + written));
    QCOMPARE(dockTitle(), QStringLiteral("Show List — morning"));
    QCOMPARE(status(), QStringLiteral("Show list saved to: %1").arg(written));
    QCOMPARE(m_window->getLastShowListDir(), folder);
    QCOMPARE(rows().size(), 2);
}

// "morning" typed where morning.rvs exists: the dialog saw no file of that name, and the
// show was written over the old one without a question.
void PlayerWindowShowFilesTest::saveAsAsksBeforeReplacingTheNamedFile()
{
    const QString folder = file(QStringLiteral("asks"));
    QVERIFY(QDir().mkpath(folder));
    const QString existing = folder + QStringLiteral("/morning.rvs");
    // A readable but empty show, so that writing the two rows is certain to change the bytes.
    const QByteArray old = "{\"tracks\": []}\n";
    QVERIFY(RavixTest::writeFile(existing, old));
    m_window->addTracksToShow({Dawn, Noon});
    answerSaveAs(folder + QStringLiteral("/morning"));

    m_answerer->setChooser([](QMessageBox* box) { return box->button(QMessageBox::No); });
    QVERIFY(!m_window->saveShowAs());
    QCOMPARE(RavixTest::readFile(existing), old);
    QCOMPARE(dockTitle(), QStringLiteral("Show List *"));
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_answerer->dialogs().at(0).title, QStringLiteral("Save Show List"));
    QCOMPARE(m_answerer->dialogs().at(0).text,
             QStringLiteral("morning.rvs already exists.\nDo you want to replace it?"));

    m_answerer->setChooser([](QMessageBox* box) { return box->button(QMessageBox::Yes); });
    QVERIFY(m_window->saveShowAs());
    QCOMPARE(dockTitle(), QStringLiteral("Show List — morning"));
    // The total for the test: one question answered with No and one with Yes. It must still be 2
    // after the last save.
    QCOMPARE(m_answerer->dialogs().size(), 2);
    QVERIFY(RavixTest::readFile(existing) != old);
    QCOMPARE(rows().size(), 2);

    // A name typed with its suffix was the dialog's own to ask about: no second question.
    answerSaveAs(existing);
    QVERIFY(m_window->saveShowAs());
    QCOMPARE(m_answerer->dialogs().size(), 2);
}

void PlayerWindowShowFilesTest::saveAndAutosaveKeepApart()
{
    m_window->addTracksToShow({Dawn});
    // Read directly after adding the track, so the copy has to be on disk when addTracksToShow()
    // returns and not at some later time.
    const QByteArray autosaved = RavixTest::readFile(autosavePath());
    QVERIFY(!autosaved.isEmpty());

    // Save without a path asks for one.
    const QString path = file(QStringLiteral("apart.rvs"));
    answerSaveAs(path);
    m_window->findChild<QAction*>(QStringLiteral("saveShowAction"))->trigger();
    QCOMPARE(m_saveDialogs, 1);
    const QByteArray saved = RavixTest::readFile(path);
    QVERIFY(!saved.isEmpty());

    // Rows change: the copy follows, the saved file does not.
    m_window->addTracksToShow({Noon});
    QCOMPARE(dockTitle(), QStringLiteral("Show List — apart *"));
    QCOMPARE(RavixTest::readFile(path), saved);
    const QByteArray autosavedTwo = RavixTest::readFile(autosavePath());
    QVERIFY(autosavedTwo != autosaved);

    // Save with a path writes without a dialog and leaves the copy alone.
    QVERIFY(QFile::remove(autosavePath()));
    m_window->findChild<QAction*>(QStringLiteral("saveShowAction"))->trigger();
    QCOMPARE(m_saveDialogs, 1);
    QCOMPARE(dockTitle(), QStringLiteral("Show List — apart"));
    QVERIFY(RavixTest::readFile(path) != saved);
    QVERIFY(!QFile::exists(autosavePath()));
}

void PlayerWindowShowFilesTest::loadReplacesTheShow()
{
    const QString folder = file(QStringLiteral("load"));
    const QString path = folder + QStringLiteral("/evening.rvs");
    QVERIFY(RavixTest::writeFile(path, showDocument(libraryId(), {row(Dusk), row(Noon), row(Dawn)})));
    m_window->addTracksToShow({Dawn});

    // Cancel in the unsaved-changes question: no dialog.
    m_answerer->clickButtonWithText(QStringLiteral("Cancel"));
    answerLoad(path);
    QAction* loadAction = m_window->findChild<QAction*>(QStringLiteral("loadShowAction"));
    loadAction->trigger();
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QCOMPARE(m_loadDialogs, 0);
    QCOMPARE(showTitles(), QStringList{QStringLiteral("Dawn")});

    // Discard, then a cancelled dialog: neither the path nor the last folder is taken.
    m_answerer->clickButtonWithText(QStringLiteral("Discard"));
    answerLoad(QString());
    loadAction->trigger();
    QCOMPARE(m_loadDialogs, 1);
    // The rows are gone and the title is plain although no file was chosen: Discard has already
    // emptied the never-saved show before the dialog came up.
    QCOMPARE(dockTitle(), QStringLiteral("Show List"));
    QVERIFY(m_window->getLastShowListDir() != folder);

    answerLoad(path);
    loadAction->trigger();
    QCOMPARE(showTitles(), (QStringList{QStringLiteral("Dusk"), QStringLiteral("Noon"), QStringLiteral("Dawn")}));
    QCOMPARE(dockTitle(), QStringLiteral("Show List — evening"));
    QCOMPARE(status(), QStringLiteral("Show list loaded: 3 track(s)."));
    QCOMPARE(m_window->getLastShowListDir(), folder);
    // The action writes the copy although all uids already matched. loadShowFile() alone writes it
    // only after a remap, as sameLibraryResolvesByUidThenHash() checks.
    const QJsonArray autosaved =
        QJsonDocument::fromJson(RavixTest::readFile(autosavePath())).object()[QStringLiteral("tracks")].toArray();
    QCOMPARE(autosaved.size(), 3);
    QCOMPARE(autosaved.at(0)[QStringLiteral("uid")].toInt(), m_uids.at(Dusk));
}

void PlayerWindowShowFilesTest::unreadableFileChangesNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("isFifo");
    QTest::newRow("missing") << QByteArray() << false << false;
    QTest::newRow("not JSON") << QByteArray("{\"tracks\": [") << true << false;
    QTest::newRow("JSON array") << QByteArray("[{\"uid\": 1}]") << true << false;
    // Held the window in open() until a writer came.
    QTest::newRow("FIFO") << QByteArray() << false << true;
}

void PlayerWindowShowFilesTest::unreadableFileChangesNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    QFETCH(bool, isFifo);
    const QString saved = file(QStringLiteral("kept/kept.rvs"));
    QVERIFY(QDir().mkpath(file(QStringLiteral("kept"))));
    // Gives the window something to lose before the failing load: a path, a last folder, two rows,
    // an unsaved change and a copy on disk.
    m_window->addTracksToShow({Dawn});
    answerSaveAs(saved);
    QVERIFY(m_window->saveShowAs());
    m_window->addTracksToShow({Noon});
    const QByteArray autosaved = RavixTest::readFile(autosavePath());

    const QString path = file(QStringLiteral("broken/broken.rvs"));
    QVERIFY(QDir().mkpath(file(QStringLiteral("broken"))));
    // All data rows use this same path, so a file from the row before has to go before the next
    // one is set up, above all for the "missing" row.
    QFile::remove(path);
    if (exists) {
        QVERIFY(RavixTest::writeFile(path, content));
    }
    std::unique_ptr<RavixTest::FifoWatch> fifo;
    if (isFifo) {
        fifo = std::make_unique<RavixTest::FifoWatch>(path);
        QVERIFY(fifo->isValid());
    }
    // The question saves the changes first.
    m_answerer->clickButtonWithText(QStringLiteral("Save"));
    answerLoad(path);
    RavixTest::LogCapture log;
    m_window->findChild<QAction*>(QStringLiteral("loadShowAction"))->trigger();
    QCOMPARE(status(), QStringLiteral("Could not read show file %1").arg(path));
    QVERIFY(statusIsRed());
    QVERIFY(log.anyContains(QStringLiteral("Could not read show file %1").arg(path)));
    QCOMPARE(showTitles(), (QStringList{QStringLiteral("Dawn"), QStringLiteral("Noon")}));
    // The mark is gone because the question saved the show to kept.rvs before the load was tried.
    // The name still belongs to the old show, as the failed load takes over no path.
    QCOMPARE(dockTitle(), QStringLiteral("Show List — kept"));
    QCOMPARE(m_window->getLastShowListDir(), file(QStringLiteral("kept")));
    QCOMPARE(RavixTest::readFile(autosavePath()), autosaved);
    // The pipe must be turned down without being opened at all, as opening it for reading would
    // block until a writer appears. In the other rows there is no pipe to check.
    QVERIFY(!fifo || !fifo->wasOpened());
}

void PlayerWindowShowFilesTest::failedSaveKeepsTheChanges()
{
    // A path below a file: no one can create it, root included.
    const QString blocker = file(QStringLiteral("blocker"));
    QVERIFY(RavixTest::writeFile(blocker, "x"));
    const QString path = blocker + QStringLiteral("/morning.rvs");
    m_window->addTracksToShow({Dawn});
    const QByteArray autosaved = RavixTest::readFile(autosavePath());

    answerSaveAs(path);
    QVERIFY(!m_window->saveShowAs());
    QCOMPARE(m_answerer->dialogs().size(), 1);
    const RavixTest::DialogAnswerer::Dialog box = m_answerer->dialogs().constFirst();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY2(box.text.startsWith(QStringLiteral("Could not save show file %1:\n").arg(path)), qPrintable(box.text));
    // After the line break the message has to go on with the reason for the failure; the length
    // shows that this part is not empty.
    QVERIFY(box.text.size() > QStringLiteral("Could not save show file %1:\n").arg(path).size());
    QCOMPARE(dockTitle(), QStringLiteral("Show List *"));

    // Save in New's question fails the same way: New stops, rows and copy stay.
    m_answerer->clear();
    // Two boxes come up one after the other. The question has a Save button, which is clicked; the
    // show has no path, so the save prompt returns the same blocked path and the save fails. The
    // error box has no Save button, and null is returned for it.
    m_answerer->setChooser([](QMessageBox* box) -> QAbstractButton* {
        return box->button(QMessageBox::Save) ? box->button(QMessageBox::Save) : nullptr;
    });
    m_window->findChild<QAction*>(QStringLiteral("newShowAction"))->trigger();
    QCOMPARE(m_answerer->dialogs().size(), 2);
    QCOMPARE(m_answerer->dialogs().at(1).title, QStringLiteral("Error"));
    QCOMPARE(showTitles(), QStringList{QStringLiteral("Dawn")});
    QCOMPARE(dockTitle(), QStringLiteral("Show List *"));
    QCOMPARE(RavixTest::readFile(autosavePath()), autosaved);
}

void PlayerWindowShowFilesTest::fullDiskKeepsTheSavedShows()
{
    // The show is small enough to stay in the file's buffer until it is committed, where the
    // failed write was missed and an empty file took the saved show's place.
    const QString path = file(QStringLiteral("morning.rvs"));
    m_window->addTracksToShow({Dawn, Noon});
    answerSaveAs(path);
    QVERIFY(m_window->saveShowAs());
    const QByteArray saved = RavixTest::readFile(path);
    m_window->addTracksToShow({Dusk});
    const QByteArray autosaved = RavixTest::readFile(autosavePath());
    // Both files have to be longer than the 64 bytes allowed below, or the writes would succeed.
    // The copy has one row more than the saved show.
    QVERIFY(saved.size() > 64 && autosaved.size() > saved.size());
    m_answerer->clear();
    {
        // The limit covers only the two writes. It counts for the whole process, so test output
        // sent to a file would meet it too if the checks below ran inside this block.
        const FileSizeLimit fullDisk(64);
        QVERIFY(!m_window->saveShow());
        m_window->saveAutosaveShow();
    }
    QCOMPARE(RavixTest::readFile(path), saved);
    QCOMPARE(RavixTest::readFile(autosavePath()), autosaved);
    // The one dialog comes from saveShow(). The autosave fails without a message box.
    QCOMPARE(m_answerer->dialogs().size(), 1);
    const QString boxText = m_answerer->dialogs().constFirst().text;
    QVERIFY2(boxText.startsWith(QStringLiteral("Could not save show file %1:\n").arg(path)), qPrintable(boxText));
    QCOMPARE(dockTitle(), QStringLiteral("Show List — morning *"));
    // Hidden files are listed as well, so a temporary file left by the failed save would show up.
    // The filter also matches morning.show.rvs, which unsavedQuestion() writes to this folder, so
    // this test has to stay ahead of that one.
    QCOMPARE(QDir(m_files.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("morning")),
             QStringList{QStringLiteral("morning.rvs")});
}

void PlayerWindowShowFilesTest::failedSaveAsNobody()
{
    // Permissions do not stop root, so the save below would succeed.
    if (RavixTest::isRoot()) {
        QSKIP("root writes into any folder; the unprivileged run covers this");
    }
    const QString folder = file(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/morning.rvs");
    QVERIFY(RavixTest::writeFile(path, "earlier show\n"));
    // The old file keeps its own write permission; only the folder refuses new entries. The save
    // fails because it writes a new file beside the old one and swaps it in, which is also why the
    // earlier show survives.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    m_window->addTracksToShow({Dawn});
    answerSaveAs(path);
    const bool saved = m_window->saveShowAs();
    // Restored before the first check, because a failing QVERIFY returns at once and the temporary
    // folder could then not remove what is inside.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(!saved);
    QCOMPARE(m_answerer->dialogs().size(), 1);
    QVERIFY(m_answerer->dialogs().constFirst().text.startsWith(QStringLiteral("Could not save show file %1:\n").arg(path)));
    QCOMPARE(RavixTest::readFile(path), QByteArray("earlier show\n"));
    QCOMPARE(dockTitle(), QStringLiteral("Show List *"));
}

void PlayerWindowShowFilesTest::unsavedQuestion()
{
    // A changed but empty show without a path asks nothing.
    m_window->setShowDirty(true);
    QVERIFY(m_window->maybeSaveShow());
    QCOMPARE(m_answerer->dialogs().size(), 0);

    m_window->addTracksToShow({Dawn});
    m_answerer->clickButtonWithText(QStringLiteral("Cancel"));
    QVERIFY(!m_window->maybeSaveShow());
    const RavixTest::DialogAnswerer::Dialog untitled = m_answerer->dialogs().constFirst();
    QCOMPARE(untitled.title, QStringLiteral("Unsaved Show Changes"));
    QCOMPARE(untitled.text, QStringLiteral("The show \"Untitled\" has unsaved changes. Do you want to save them?"));
    QCOMPARE(untitled.buttonTexts.size(), 3);
    QCOMPARE(showTitles(), QStringList{QStringLiteral("Dawn")});
    QCOMPARE(dockTitle(), QStringLiteral("Show List *"));

    answerSaveAs(file(QStringLiteral("morning.show.rvs")));
    QVERIFY(m_window->saveShowAs());
    m_window->addTracksToShow({Noon});
    m_answerer->clear();
    m_answerer->setChooser([](QMessageBox* box) {
        // The default button is Save.
        return box->defaultButton();
    });
    QVERIFY(m_window->maybeSaveShow());
    // Only the last suffix is cut off, so morning.show.rvs is called "morning.show".
    QCOMPARE(m_answerer->dialogs().constFirst().text,
             QStringLiteral("The show \"morning.show\" has unsaved changes. Do you want to save them?"));
    QCOMPARE(dockTitle(), QStringLiteral("Show List — morning.show"));
    QCOMPARE(rows().size(), 2);
}

void PlayerWindowShowFilesTest::discardReloadsOrEmpties()
{
    // A never-saved show is emptied.
    m_window->addTracksToShow({Dawn});
    m_answerer->clickButtonWithText(QStringLiteral("Discard"));
    QVERIFY(m_window->maybeSaveShow());
    QVERIFY(showTitles().isEmpty());
    QCOMPARE(dockTitle(), QStringLiteral("Show List"));
    // Discarding empties the copy as well, otherwise the dropped row would come back with the next
    // restored session.
    QCOMPARE(QJsonDocument::fromJson(RavixTest::readFile(autosavePath())).object()[QStringLiteral("tracks")].toArray().size(), 0);

    // A saved one goes back to its file.
    m_window->addTracksToShow({Noon});
    answerSaveAs(file(QStringLiteral("kept.rvs")));
    QVERIFY(m_window->saveShowAs());
    m_window->addTracksToShow({Dusk});
    // The answerer still clicks Discard from above. This time the show has a path, so its file is
    // read again: Noon returns and the added Dusk is gone.
    QVERIFY(m_window->maybeSaveShow());
    QCOMPARE(showTitles(), QStringList{QStringLiteral("Noon")});
    QCOMPARE(dockTitle(), QStringLiteral("Show List — kept"));
    QCOMPARE(QJsonDocument::fromJson(RavixTest::readFile(autosavePath())).object()[QStringLiteral("tracks")].toArray().size(), 1);
}

void PlayerWindowShowFilesTest::newShowEmpties()
{
    m_window->addTracksToShow({Dawn, Noon});
    answerSaveAs(file(QStringLiteral("old.rvs")));
    QVERIFY(m_window->saveShowAs());
    m_window->findChild<QAction*>(QStringLiteral("newShowAction"))->trigger();
    // The show was saved just before, so there is nothing to ask about.
    QCOMPARE(m_answerer->dialogs().size(), 0);
    QVERIFY(showTitles().isEmpty());
    QCOMPARE(dockTitle(), QStringLiteral("Show List"));
    QCOMPARE(status(), QStringLiteral("New show created."));
    QCOMPARE(QJsonDocument::fromJson(RavixTest::readFile(autosavePath())).object()[QStringLiteral("tracks")].toArray().size(), 0);
}

void PlayerWindowShowFilesTest::dialogStartFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QVERIFY(!documents.isEmpty());
    // Holds because init() put the player settings back to their defaults, which name no earlier
    // folder.
    QCOMPARE(m_window->getLastShowListDir(), documents);

    const QString folder = file(QStringLiteral("last"));
    QVERIFY(QDir().mkpath(folder));
    m_window->addTracksToShow({Dawn});
    answerSaveAs(folder + QStringLiteral("/a.rvs"));
    QVERIFY(m_window->saveShowAs());
    m_window->findChild<QAction*>(QStringLiteral("saveShowAsAction"))->trigger();
    QCOMPARE(m_dialogStartFolder, folder);
    answerLoad(QString());
    m_window->findChild<QAction*>(QStringLiteral("loadShowAction"))->trigger();
    QCOMPARE(m_dialogStartFolder, folder);

    // A folder removed since: the documents folder again.
    QVERIFY(QFile::remove(folder + QStringLiteral("/a.rvs")));
    QVERIFY(QDir(folder).removeRecursively());
    // The folder is checked when it is asked for and not only when it is stored, so its removal is
    // noticed without another dialog.
    QCOMPARE(m_window->getLastShowListDir(), documents);
}

void PlayerWindowShowFilesTest::closeAsksFirst()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->addTracksToShow({Dawn});
    m_answerer->clickButtonWithText(QStringLiteral("Cancel"));
    // close() returns false when the window refuses the close event, which is what Cancel has to
    // cause.
    QVERIFY(!m_window->close());
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_answerer->dialogs().size(), 1);

    m_answerer->clickButtonWithText(QStringLiteral("Discard"));
    QVERIFY(m_window->close());
}

void PlayerWindowShowFilesTest::autosaveFollowsTheShow()
{
    QVERIFY(!QFile::exists(autosavePath()));
    m_window->addTracksToShow({Dawn, Noon});
    answerSaveAs(file(QStringLiteral("morning.rvs")));
    QVERIFY(m_window->saveShowAs());
    m_window->addTracksToShow({Dusk});
    m_window->saveSession();

    // The window's end writes the copy; the restart reads the rows from it, and the title
    // from the stored path and mark.
    QVERIFY(QFile::remove(autosavePath()));
    m_window.reset();
    m_graph.reset();
    QCOMPARE(QJsonDocument::fromJson(RavixTest::readFile(autosavePath())).object()[QStringLiteral("tracks")].toArray().size(), 3);
    makeWindow(false);
    m_window->restoreSession();
    // morning.rvs holds only Dawn and Noon, so the third row proves that the rows came from the
    // copy and not from the saved file.
    QCOMPARE(showTitles(), (QStringList{QStringLiteral("Dawn"), QStringLiteral("Noon"), QStringLiteral("Dusk")}));
    QCOMPARE(dockTitle(), QStringLiteral("Show List — morning *"));
}

void PlayerWindowShowFilesTest::libraryFolderChangeReadsTheCopy()
{
    m_window->addTracksToShow({Dawn, Noon});
    // Replaces the copy that adding the tracks has just written. Dusk is not in the show, so it
    // can appear in the table only if the slot reads this file.
    QVERIFY(RavixTest::writeFile(autosavePath(), showDocument(libraryId(), {row(Dusk)})));
    m_window->onLibraryPathChangedSlot();
    QCOMPARE(showTitles(), QStringList{QStringLiteral("Dusk")});
    QCOMPARE(dockTitle(), QStringLiteral("Show List"));
}

bool PlayerWindowShowFilesTest::startShow()
{
    m_window->startShowPlayback();
    // The button's text serves as the sign that the show runs; it stays "Play Show" when the start
    // did not work.
    return playButtonText() == QStringLiteral("Stop Show");
}

void PlayerWindowShowFilesTest::loadLeavesARunningShow()
{
    const QString path = file(QStringLiteral("evening.rvs"));
    QVERIFY(RavixTest::writeFile(path, showDocument(libraryId(), {row(Dusk), row(Noon), row(Dawn)})));
    m_window->addTracksToShow({Dawn, Noon, Dusk});
    // Clears the mark left by adding the tracks, so that the load action further down does not ask
    // about unsaved changes first.
    m_window->setShowDirty(false);
    if (!startShow()) {
        QSKIP("this build plays no show");
    }
    QVERIFY(m_deckA->isPlaying());

    answerLoad(path);
    m_window->findChild<QAction*>(QStringLiteral("loadShowAction"))->trigger();
    QCOMPARE(showTitles(), (QStringList{QStringLiteral("Dusk"), QStringLiteral("Noon"), QStringLiteral("Dawn")}));
    // The show is left, its deck plays on, and both decks take drops again.
    QCOMPARE(playButtonText(), QStringLiteral("Play Show"));
    QVERIFY(m_deckA->isPlaying());
    QVERIFY(m_deckA->isDropEnabled());
    QVERIFY(m_deckB->isDropEnabled());
}

void PlayerWindowShowFilesTest::scheduledStartLoadsTheFile()
{
    m_window->addTracksToShow({Dawn});
    m_window->setShowDirty(false);
    // This first start only finds out whether shows can be played here, and is stopped again
    // before the real checks.
    if (!startShow()) {
        QSKIP("this build plays no show");
    }
    m_window->stopShowPlayback();

    // A file that holds no show starts nothing and keeps the rows.
    const QString broken = file(QStringLiteral("array.rvs"));
    QVERIFY(RavixTest::writeFile(broken, "[1, 2]"));
    {
        RavixTest::LogCapture log;
        m_window->startShowPlayback(broken);
        QVERIFY(log.anyContains(QStringLiteral("Could not read show file %1").arg(broken)));
    }
    QCOMPARE(playButtonText(), QStringLiteral("Play Show"));
    QCOMPARE(showTitles(), QStringList{QStringLiteral("Dawn")});

    const QString path = file(QStringLiteral("evening.rvs"));
    QVERIFY(RavixTest::writeFile(path, showDocument(libraryId(), {row(Dusk), row(Noon)})));
    // Leaves an unsaved change in the show, which the start with a file has to replace all the
    // same: of the old rows nothing remains, and the title carries no mark.
    m_window->addTracksToShow({Noon});
    m_window->startShowPlayback(path);
    QCOMPARE(playButtonText(), QStringLiteral("Stop Show"));
    QCOMPARE(showTitles(), (QStringList{QStringLiteral("Dusk"), QStringLiteral("Noon")}));
    QCOMPARE(dockTitle(), QStringLiteral("Show List — evening"));
    QCOMPARE(QJsonDocument::fromJson(RavixTest::readFile(autosavePath())).object()[QStringLiteral("tracks")].toArray().size(), 2);
}

// The test class with Q_OBJECT is declared in a .cpp file, so the generated moc code has to be
// included at the end, under this file's base name.
RAVIX_TEST_MAIN(PlayerWindowShowFilesTest)
#include "PlayerWindowShowFilesTest.moc"
