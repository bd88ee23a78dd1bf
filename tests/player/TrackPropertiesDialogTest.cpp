/*
 * Drives a real TrackPropertiesDialog against a fresh library folder and checks what it shows,
 * what it hands back and what it changes in the database. For every test row, init() builds a
 * library with two tracks and three tags; toneRecord() and makeDialog() then open a dialog on the
 * first track, and the test works its widgets or sends it events. Database results are read back
 * with SQL through LibraryFolder, apart from LibraryManager, so a list that looks right over wrong
 * tables still fails. Message boxes and input dialogs are answered and recorded by one shared
 * DialogAnswerer. The player settings are a process-wide singleton and are reset before each row.
 */
#include <memory>

#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "DialogAnswerer.h"
#include "LibraryTestSupport.h"
#include "PythonHelper.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "TrackPropertiesTestSupport.h"
#include "core/SettingsManager.h"
#include "library/LibraryManager.h"
#include "player/PlayerMime.h"

using namespace TrackPropertiesTest;

namespace {

// Where the tone file's audio starts and ends: 1 s of silence, 3 s of tone, 2 s of silence.
constexpr double kToneStart = 1.0;
constexpr double kToneEnd = 4.0;
constexpr double kToneLength = 6.0;
// An upper bound for a slow machine, not a delay: the waits that use it return as soon as the
// signal or the box arrives.
constexpr int kAnalysisTimeoutMs = 30000;

// Turns the rows of a query into one string that a single QCOMPARE can check: the rows "Ambient"
// and "jazz" become "Ambient,jazz". Empty lines are dropped, so a query without rows gives an
// empty string.
QString sqlList(const LibraryTest::LibraryFolder& folder, const QString& query)
{
    return folder.sqlite(query).split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QLatin1Char(','));
}

} // namespace

class TrackPropertiesDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formHoldsTheTabsAndFields();
    void infoValues_data();
    void infoValues();
    void tagListsFollowTheLibrary();
    void assignAndUnassign();
    void newTag();
    void deleteTagsFromLibrary();
    void refusedDeletionKeepsTheTag();
    void dropsBetweenTheLists_data();
    void dropsBetweenTheLists();
    void playbackFieldsFollowTheSettings_data();
    void playbackFieldsFollowTheSettings();
    void typedTimeOfALongTrack();
    void reanalysisFindsTheMarks_data();
    void reanalysisFindsTheMarks();
    void reanalysisOfAFileThatIsNotAudio();

private:
    std::unique_ptr<TrackPropertiesDialog> makeDialog(const TrackPropertiesInfo& info);
    TrackPropertiesInfo toneRecord() const;
    // Asks the database itself for the uid, so the uids held in the list items are checked against
    // a second source. The result is text: callers compare it with QString::number() or convert it
    // with toInt().
    QString tagUid(const QString& name) const
    {
        return m_library->sqlite(QStringLiteral("SELECT uid FROM tags WHERE name = '%1'").arg(name));
    }
    // The message boxes shown, as "title / text".
    QStringList boxes() const;

    // Holds the two source wav files for the whole run. They are made once in initTestCase() and
    // added to every new library; the directory goes away with the test object.
    QTemporaryDir m_files;
    // Replaced in init() and destroyed in cleanup(), so tags deleted, triggers created or files
    // overwritten by one row never reach the next.
    std::unique_ptr<LibraryTest::LibraryFolder> m_library;
    int m_trackUid = 0;
    int m_otherUid = 0;
    // Owned by this object as its QObject parent. It outlives the single tests, so its handlers
    // and its record of dialogs have to be reset in init().
    RavixTest::DialogAnswerer* m_answerer = nullptr;
};

// Does the work that is shared by all tests. When a check fails here, Qt Test skips the test
// functions, since none of them can run without the tone files.
void TrackPropertiesDialogTest::initTestCase()
{
    QVERIFY(m_files.isValid());
    QCOMPARE(SettingsManager::instance()->init(QString()), SettingsManager::Success);
    // Sox makes 3 s of a 440 Hz sine at 8000 Hz mono, then pads 1 s of silence before it and 2 s
    // after it. The tone therefore runs from 1.0 to 4.0 in a file of 6.0 s, which has to stay in
    // step with the constants above. A null result counts as a failed run.
    QVERIFY(!RavixTest::runTool(QStringLiteral("sox"),
                                {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"),
                                 QStringLiteral("1"), m_files.filePath(QStringLiteral("tone.wav")),
                                 QStringLiteral("synth"), QStringLiteral("3"), QStringLiteral("sine"),
                                 QStringLiteral("440"), QStringLiteral("pad"), QStringLiteral("1"), QStringLiteral("2")})
                 .isNull());
    QVERIFY(LibraryTest::makeTone(m_files.filePath(QStringLiteral("other.wav")), 300));
    m_answerer = new RavixTest::DialogAnswerer(this);
}

// Qt Test calls this before every test function and before every data row, so each row starts from
// default settings, an answerer without handlers and a newly filled library.
void TrackPropertiesDialogTest::init()
{
    SettingsManager::instance()->playerSettings = SettingsManager::PlayerSettings();
    m_answerer->clear();
    // The handlers set by newTag() and deleteTagsFromLibrary() capture local variables by
    // reference. Those variables are gone once the test has returned, so the handlers must be
    // dropped before another dialog can reach them.
    m_answerer->setDialogHandler(nullptr);
    m_answerer->setChooser(nullptr);
    m_library = std::make_unique<LibraryTest::LibraryFolder>();
    LibraryManager* library = m_library->library();
    QVERIFY(library->open());
    m_trackUid = library->addTrack(m_files.filePath(QStringLiteral("tone.wav"))).uid;
    m_otherUid = library->addTrack(m_files.filePath(QStringLiteral("other.wav"))).uid;
    QVERIFY(m_trackUid > 0 && m_otherUid > 0);
    // The tags are added out of alphabetical order on purpose of the checks: a list showing
    // Ambient, jazz, rock can then not be in plain insertion order.
    const int rock = library->addTag(QStringLiteral("rock"));
    library->addTag(QStringLiteral("Ambient"));
    const int jazz = library->addTag(QStringLiteral("jazz"));
    // These calls make three links in all: jazz on the tone track, jazz and rock on the other. The
    // deletion tests count on that total and on jazz being linked to two tracks.
    QVERIFY(library->setTrackTags(m_trackUid, {jazz}));
    QVERIFY(library->setTrackTags(m_otherUid, {jazz, rock}));
}

// Runs after each row, also after a failed one. The dialog is a local of the test function and is
// already destroyed here, so the drop source, which may point to one of its widgets, must be
// cleared, and the library can be closed without a dialog still using it.
void TrackPropertiesDialogTest::cleanup()
{
    PlayerMime::setDropSourceForTests(nullptr);
    m_library.reset();
}

// Returns a dialog that is shown but not run modally, so the test goes on at once and works the
// widgets itself. The caller owns it, and it is destroyed when the test function returns.
std::unique_ptr<TrackPropertiesDialog> TrackPropertiesDialogTest::makeDialog(const TrackPropertiesInfo& info)
{
    auto dialog = std::make_unique<TrackPropertiesDialog>(info);
    // Has to come before show(): the answerer is there for the boxes that the dialog opens, and
    // must already know to pass over the dialog under test when it appears.
    m_answerer->leaveAlone(dialog.get());
    dialog->show();
    return dialog;
}

// Builds the record most tests open the dialog with. The values are chosen to differ from the
// neighbouring ones they could be confused with, such as a title that is not the file's name.
TrackPropertiesInfo TrackPropertiesDialogTest::toneRecord() const
{
    const LibraryTrack stored = m_library->library()->getTrack(m_trackUid);
    TrackPropertiesInfo info;
    info.uid = m_trackUid;
    info.title = QStringLiteral("Dawn");
    info.duration = kToneLength;
    // The path comes from the library, which derives it from the stored hash and extension. It is
    // not the path in m_files, so reanalysis works on the file that the library keeps for this
    // track.
    info.filePath = m_library->library()->getTrackFilePath(stored.fileHash, stored.extension);
    info.comment = QStringLiteral("first <b>line</b>");
    info.tags = {QStringLiteral("jazz"), QStringLiteral("gone")};
    // Both marks lie within the 6 s but match neither the edges of the tone (1.0 and 4.0) nor the
    // ends of the file (0 and 6). A reanalysis that writes its result is thus told apart from one
    // that leaves the marks alone.
    info.silenceStartEnd = 0.25;
    info.silenceEndStart = 5.5;
    return info;
}

// Lists the boxes in the order they were recorded, so a question comes before the error that
// follows from answering it. The tests use the positions.
QStringList TrackPropertiesDialogTest::boxes() const
{
    QStringList lines;
    for (const RavixTest::DialogAnswerer::Dialog& box : m_answerer->dialogs()) {
        if (box.icon == QMessageBox::NoIcon) {
            continue; // an input dialog
        }
        lines << box.title + QStringLiteral(" / ") + box.text;
    }
    return lines;
}

void TrackPropertiesDialogTest::formHoldsTheTabsAndFields()
{
    const auto dialog = makeDialog(toneRecord());
    QCOMPARE(dialog->size(), QSize(700, 520));
    auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    QCOMPARE(tabs->count(), 3);
    // The doubled ampersand is how Qt writes a literal one in a tab caption, where a single one
    // would mark a shortcut key. tabText() returns the raw caption, so both characters are
    // expected.
    QCOMPARE((QStringList{tabs->tabText(0), tabs->tabText(1), tabs->tabText(2)}),
             (QStringList{QStringLiteral("Info"), QStringLiteral("Tags && Comment"), QStringLiteral("Playback")}));

    auto* form = dialog->findChild<QFormLayout*>(QStringLiteral("infoFormLayout"));
    QStringList captions;
    // Walks the rows in form order, so the captions compared below check the order of the fields
    // as well as their wording.
    for (int row = 0; row < form->rowCount(); ++row) {
        captions << qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget())->text();
        auto* value = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::FieldRole)->widget());
        QVERIFY(value);
        QCOMPARE(value->textInteractionFlags(), Qt::TextSelectableByMouse);
        // Titles, artists and paths come from files and may contain markup. With automatic
        // detection a label would render "<b>" as bold; plain text shows the characters
        // themselves.
        QCOMPARE(value->textFormat(), Qt::PlainText);
        // The comparison works both ways: the path label must wrap, and every other value label
        // must not.
        QCOMPARE(value->wordWrap(), value->objectName() == QStringLiteral("pathValueLabel"));
    }
    QCOMPARE(captions, (QStringList{QStringLiteral("Title:"), QStringLiteral("Artist:"), QStringLiteral("Album:"),
                                    QStringLiteral("Duration:"), QStringLiteral("Codec:"), QStringLiteral("Sample Rate:"),
                                    QStringLiteral("Channels:"), QStringLiteral("Bit Depth:"), QStringLiteral("File Size:"),
                                    QStringLiteral("Date Added:"), QStringLiteral("Path:")}));

    QStringList groups;
    for (const QGroupBox* group : dialog->findChildren<QGroupBox*>()) {
        groups << group->title();
    }
    // findChildren() follows the object tree, which need not match the layout, so the titles are
    // sorted to make the comparison independent of how the form is built.
    groups.sort();
    QCOMPARE(groups, (QStringList{QStringLiteral("All library tags"), QStringLiteral("Silence Skipping"),
                                  QStringLiteral("This track's tags")}));
    QCOMPARE(button(dialog.get(), "newTagButton")->text(), QStringLiteral("New Tag..."));
    QCOMPARE(button(dialog.get(), "deleteTagButton")->text(), QStringLiteral("Delete from Library..."));
    for (const auto& [name, text, tip] :
         {std::tuple{"assignTagButton", "→", "Assign selected tags to this track"},
          std::tuple{"unassignTagButton", "←", "Unassign selected tags from this track"}}) {
        // The names are plain ASCII, but the arrows are not; that is why the text goes through
        // fromUtf8() below.
        QPushButton* arrow = button(dialog.get(), name);
        QCOMPARE(arrow->text(), QString::fromUtf8(text));
        QCOMPARE(arrow->toolTip(), QString::fromUtf8(tip));
        QCOMPARE(arrow->width(), 40);
    }
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("commentLabel"))->text(), QStringLiteral("Comment:"));
    // The comment comes back with its tags intact, so the editor must take it as plain text and
    // not as HTML.
    QCOMPARE(dialog->comment(), QStringLiteral("first <b>line</b>"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    // Saves a picture of each tab beside the test program for a person to look at. The pictures
    // are not compared with anything; the test fails just when the directory or a file cannot be
    // written.
    const QString grabs = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("track-properties-grabs"));
    QVERIFY(QDir().mkpath(grabs));
    for (int tab = 0; tab < tabs->count(); ++tab) {
        tabs->setCurrentIndex(tab);
        QVERIFY(dialog->grab().save(QDir(grabs).filePath(QStringLiteral("tab-%1.png").arg(tab))));
    }
}

void TrackPropertiesDialogTest::infoValues_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<double>("duration");
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("bitDepth");
    QTest::addColumn<QStringList>("shown"); // window title, duration, size, rate, channels, depth
    // 185 s is 3 * 60 + 5, shown as 3:05 with padded seconds and no hour part. 1023 is the largest
    // size still given in bytes.
    QTest::newRow("minutes, bytes") << QStringLiteral("Dawn") << 185.0 << qint64(1023) << 44100 << 2 << 16
                                    << QStringList{QStringLiteral("Track Properties - Dawn"), QStringLiteral("3:05"),
                                                   QStringLiteral("1023 B"), QStringLiteral("44100 Hz"),
                                                   QStringLiteral("2"), QStringLiteral("16 bit")};
    // The fraction is cut off, not rounded: 3599.9 s stays 59:59 and does not become an hour. 1024
    // bytes is the first size shown in KB.
    QTest::newRow("just under an hour, a kilobyte")
        << QStringLiteral("Dawn") << 3599.9 << qint64(1024) << 8000 << 1 << 24
        << QStringList{QStringLiteral("Track Properties - Dawn"), QStringLiteral("59:59"), QStringLiteral("1.0 KB"),
                       QStringLiteral("8000 Hz"), QStringLiteral("1"), QStringLiteral("24 bit")};
    // The first values of the next units: 3600 s brings in the hour part, and 1048576 is 1024 *
    // 1024.
    QTest::newRow("an hour, a megabyte")
        << QStringLiteral("Dawn") << 3600.0 << qint64(1048576) << 1 << 1 << 1
        << QStringList{QStringLiteral("Track Properties - Dawn"), QStringLiteral("1:00:00"), QStringLiteral("1.0 MB"),
                       QStringLiteral("1 Hz"), QStringLiteral("1"), QStringLiteral("1 bit")};
    // 3725 s is 3600 + 2 * 60 + 5, so the minutes are padded once hours are shown. 1536 / 1024
    // gives 1.5 KB. The markup in the title must appear as typed in the window title too.
    QTest::newRow("hours with padded minutes")
        << QStringLiteral("<b>Dawn</b>") << 3725.0 << qint64(1536) << 48000 << 6 << 32
        << QStringList{QStringLiteral("Track Properties - <b>Dawn</b>"), QStringLiteral("1:02:05"),
                       QStringLiteral("1.5 KB"), QStringLiteral("48000 Hz"), QStringLiteral("6"), QStringLiteral("32 bit")};
    // Zero means that a value is not known, so the field is left blank instead of showing "0 Hz"
    // or "0 B". The title bar keeps its prefix, with the space at the end.
    QTest::newRow("zeros, empty title") << QString() << 0.0 << qint64(0) << 0 << 0 << 0
                                        << QStringList{QStringLiteral("Track Properties - "), QString(), QString(),
                                                       QString(), QString(), QString()};
    // Negative numbers are treated like unknown ones and must not reach the formatting, where -5 s
    // would give a nonsensical time.
    QTest::newRow("below zero") << QStringLiteral("Dawn") << -5.0 << qint64(-1) << -44100 << -2 << -16
                                << QStringList{QStringLiteral("Track Properties - Dawn"), QString(), QString(),
                                               QString(), QString(), QString()};
}

// Splits the labels into two comparisons: the formatted ones against the data row, and the free
// text ones against the record itself, which has to pass through unchanged even with markup and an
// ampersand in it.
void TrackPropertiesDialogTest::infoValues()
{
    QFETCH(QString, title);
    QFETCH(double, duration);
    QFETCH(qint64, fileSize);
    QFETCH(int, sampleRate);
    QFETCH(int, channels);
    QFETCH(int, bitDepth);
    QFETCH(QStringList, shown);
    TrackPropertiesInfo info;
    info.title = title;
    info.artist = QStringLiteral("<i>Early</i> & Birds");
    info.album = QStringLiteral("Morning");
    info.codec = QStringLiteral("pcm_s16le");
    info.dateAdded = QStringLiteral("2026-12-15 10:00:00");
    info.filePath = QStringLiteral("/tmp/<a href=x>store</a>/dawn.wav");
    info.duration = duration;
    info.fileSize = fileSize;
    info.sampleRate = sampleRate;
    info.channels = channels;
    info.bitDepth = bitDepth;
    const auto dialog = makeDialog(info);
    const auto label = [&dialog](const char* name) { return dialog->findChild<QLabel*>(QLatin1String(name))->text(); };
    QCOMPARE((QStringList{dialog->windowTitle(), label("durationValueLabel"), label("fileSizeValueLabel"),
                          label("sampleRateValueLabel"), label("channelsValueLabel"), label("bitDepthValueLabel")}),
             shown);
    QCOMPARE((QStringList{label("titleValueLabel"), label("artistValueLabel"), label("albumValueLabel"),
                          label("codecValueLabel"), label("dateAddedValueLabel"), label("pathValueLabel")}),
             (QStringList{title, info.artist, info.album, info.codec, info.dateAdded, info.filePath}));
}

void TrackPropertiesDialogTest::tagListsFollowTheLibrary()
{
    const auto dialog = makeDialog(toneRecord());
    QListWidget* library = libraryTags(dialog.get());
    QListWidget* track = trackTags(dialog.get());
    QCOMPARE(texts(library), (QStringList{QStringLiteral("Ambient"), QStringLiteral("jazz"), QStringLiteral("rock")}));
    // "gone" is no library tag any more: it is not shown as the track's.
    QCOMPARE(texts(track), QStringList{QStringLiteral("jazz")});
    // Each item carries its tag's uid in Qt::UserRole. trackTagUids() and the deletion need the
    // right uid, so it is checked against the database by name.
    for (int row = 0; row < library->count(); ++row) {
        QCOMPARE(QString::number(library->item(row)->data(Qt::UserRole).toInt()), tagUid(library->item(row)->text()));
    }
    QCOMPARE(QString::number(track->item(0)->data(Qt::UserRole).toInt()), tagUid(QStringLiteral("jazz")));

    QPushButton* assign = button(dialog.get(), "assignTagButton");
    QPushButton* unassign = button(dialog.get(), "unassignTagButton");
    QPushButton* remove = button(dialog.get(), "deleteTagButton");
    // The buttons follow the selection of the list they act on: assign and delete belong to the
    // library's list, unassign to the track's. Nothing is selected in a new dialog, so all three
    // are off.
    QVERIFY(!assign->isEnabled() && !remove->isEnabled() && !unassign->isEnabled());
    select(library, {QStringLiteral("rock")});
    QVERIFY(assign->isEnabled() && remove->isEnabled() && !unassign->isEnabled());
    select(track, {QStringLiteral("jazz")});
    QVERIFY(unassign->isEnabled());
    library->clearSelection();
    track->clearSelection();
    QVERIFY(!assign->isEnabled() && !remove->isEnabled() && !unassign->isEnabled());
    // clearSelection() does not touch the current item, so a null here shows that the selections
    // above were made without one. The buttons must therefore look at the selection and not at the
    // current item.
    QCOMPARE(library->currentItem(), nullptr);
}

void TrackPropertiesDialogTest::assignAndUnassign()
{
    const auto dialog = makeDialog(toneRecord());
    // The mouse clicks below use item positions, and these are dependable once the window is on
    // screen and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // The tag lists are on the second tab. They have to be visible for the mouse and key events to
    // meet the conditions a user would have.
    dialog->findChild<QTabWidget*>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
    QListWidget* library = libraryTags(dialog.get());
    QListWidget* track = trackTags(dialog.get());

    // jazz is already on the track. Assigning it again must not add it twice: it keeps its place
    // and rock is added after it.
    select(library, {QStringLiteral("rock"), QStringLiteral("jazz")});
    button(dialog.get(), "assignTagButton")->click();
    QCOMPARE(texts(track), (QStringList{QStringLiteral("jazz"), QStringLiteral("rock")}));
    QCOMPARE(dialog->trackTagNames(), texts(track));
    QCOMPARE(dialog->trackTagUids(),
             (QList<int>{tagUid(QStringLiteral("jazz")).toInt(), tagUid(QStringLiteral("rock")).toInt()}));

    // A double click unassigns on the right and assigns on the left.
    const QRect jazzRect = track->visualItemRect(track->item(0));
    // The click before the double click is needed. Qt's item views take a double click on an item
    // that was not the last one pressed as a mere press, and the tag would stay where it is.
    QTest::mouseClick(track->viewport(), Qt::LeftButton, {}, jazzRect.center());
    QTest::mouseDClick(track->viewport(), Qt::LeftButton, {}, jazzRect.center());
    QCOMPARE(texts(track), QStringList{QStringLiteral("rock")});
    const QRect ambientRect = library->visualItemRect(library->item(0));
    QTest::mouseClick(library->viewport(), Qt::LeftButton, {}, ambientRect.center());
    QTest::mouseDClick(library->viewport(), Qt::LeftButton, {}, ambientRect.center());
    // A newly assigned tag goes to the end of the track's list; it is not sorted in, or Ambient
    // would stand before rock.
    QCOMPARE(texts(track), (QStringList{QStringLiteral("rock"), QStringLiteral("Ambient")}));

    // Delete and Backspace unassign on the right and ask to delete on the left.
    for (const Qt::Key key : {Qt::Key_Delete, Qt::Key_Backspace}) {
        // The track has two tags here, and each key removes the first one left: Delete takes rock,
        // Backspace takes Ambient. The list being empty afterwards proves that both keys work, and
        // no question may be asked for it.
        select(track, {track->item(0)->text()});
        QTest::keyClick(track, key);
    }
    QVERIFY(texts(track).isEmpty());
    QVERIFY(boxes().isEmpty());
    // Answering No lets both keys be tried on the same tag: each opens one question, and the
    // library still has its three tags.
    m_answerer->setChooser([](QMessageBox* box) { return box->button(QMessageBox::No); });
    for (const Qt::Key key : {Qt::Key_Delete, Qt::Key_Backspace}) {
        select(library, {QStringLiteral("rock")});
        QTest::keyClick(library, key);
    }
    QCOMPARE(m_answerer->dialogs().size(), 2);
    QCOMPARE(m_answerer->dialogs().at(1).title, QStringLiteral("Delete Tags from Library"));
    QCOMPARE(library->count(), 3);
}

void TrackPropertiesDialogTest::newTag()
{
    const auto dialog = makeDialog(toneRecord());
    QListWidget* library = libraryTags(dialog.get());
    QString typed;
    bool cancels = false;
    QStringList asked;
    // Called for the input dialog that the New Tag button opens. It notes the title, the prompt
    // and the initial text before typing, then closes the dialog as the test asks. The variables
    // are captured by reference, so changing typed or cancels between clicks is enough to steer
    // the next one.
    m_answerer->setDialogHandler([&](QDialog* box) {
        auto* input = qobject_cast<QInputDialog*>(box);
        QVERIFY(input);
        asked << input->windowTitle() + QStringLiteral(" / ") + input->labelText() + QStringLiteral(" / ") +
                     input->textValue();
        input->setTextValue(typed);
        cancels ? input->reject() : input->accept();
    });
    const QStringList before = texts(library);

    typed = QStringLiteral(" Blues ");
    button(dialog.get(), "newTagButton")->click();
    QCOMPARE(asked, QStringList{QStringLiteral("New Tag / Tag name: / ")});
    // The spaces around the name are trimmed, and the new tag is put at the end of the list, so it
    // is row 3 after the three existing ones.
    QCOMPARE(texts(library), before + QStringList{QStringLiteral("Blues")});
    QCOMPARE(library->item(3)->data(Qt::UserRole).toInt(), tagUid(QStringLiteral("Blues")).toInt());
    // Creating a tag adds it to the library alone; the track gets it when the user assigns it.
    QCOMPARE(texts(trackTags(dialog.get())), QStringList{QStringLiteral("jazz")});

    const QStringList withBlues = texts(library);
    // An existing name, a name of blanks and a cancelled dialog all have to leave the list as it
    // was, and without a message box. The query after the loop checks that the database did not
    // gain a row either.
    for (const auto& [text, cancel] : {std::pair{QStringLiteral("rock"), false}, std::pair{QStringLiteral("   "), false},
                                       std::pair{QStringLiteral("Funk"), true}}) {
        typed = text;
        cancels = cancel;
        button(dialog.get(), "newTagButton")->click();
        QCOMPARE(texts(library), withBlues);
    }
    QCOMPARE(sqlList(*m_library, QStringLiteral("SELECT name FROM tags ORDER BY name")),
             QStringLiteral("Ambient,Blues,jazz,rock"));
    QVERIFY(boxes().isEmpty());

    // A library that refuses: the warning, and the lists stay.
    m_library->library()->close();
    // With the library closed the insert cannot succeed, so a valid and new name leads to the
    // failure path and not to one of the quiet cases above.
    typed = QStringLiteral("Soul");
    cancels = false;
    button(dialog.get(), "newTagButton")->click();
    QCOMPARE(boxes(), QStringList{QStringLiteral("Error / Failed to create tag.")});
    QCOMPARE(m_answerer->dialogs().last().icon, QMessageBox::Warning);
    QCOMPARE(texts(library), withBlues);
}

void TrackPropertiesDialogTest::deleteTagsFromLibrary()
{
    const auto dialog = makeDialog(toneRecord());
    QListWidget* library = libraryTags(dialog.get());
    QListWidget* track = trackTags(dialog.get());
    QStringList buttons;
    QString defaultButton;
    bool yes = false;
    // Notes the buttons and the default one of each box before answering. One chooser serves both
    // halves of the test; the yes flag decides whether the deletion is confirmed.
    m_answerer->setChooser([&](QMessageBox* box) {
        buttons.clear();
        for (QAbstractButton* b : box->buttons()) {
            buttons << b->text();
        }
        defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        return box->button(yes ? QMessageBox::Yes : QMessageBox::No);
    });

    select(library, {QStringLiteral("jazz")});
    button(dialog.get(), "deleteTagButton")->click();
    // A single tag is asked about by name, several by their number, as the second question below
    // shows.
    QCOMPARE(boxes(), QStringList{QStringLiteral("Delete Tags from Library / Permanently delete the tag \"jazz\" from "
                                                 "the library?\nThis will remove it from all tracks.")});
    QCOMPARE(buttons.size(), 2);
    // No is the default, so pressing Enter without reading does not delete tags from all tracks.
    // The ampersand belongs to the button's shortcut.
    QCOMPARE(defaultButton, QStringLiteral("&No"));
    QCOMPARE(library->count(), 3);
    QCOMPARE(sqlList(*m_library, QStringLiteral("SELECT count(*) FROM track_tags")), QStringLiteral("3"));

    // Forgets the first question, so that boxes() below holds the second one alone. The chooser
    // has to survive this, as it gives the Yes.
    m_answerer->clear();
    yes = true;
    select(library, {QStringLiteral("jazz"), QStringLiteral("rock")});
    button(dialog.get(), "deleteTagButton")->click();
    QCOMPARE(boxes(), QStringList{QStringLiteral("Delete Tags from Library / Permanently delete 2 selected tag(s) from "
                                                 "the library?\nThis will remove them from all tracks.")});
    QCOMPARE(texts(library), QStringList{QStringLiteral("Ambient")});
    QVERIFY(texts(track).isEmpty());
    QCOMPARE(dialog->deletedTagNames(), (QStringList{QStringLiteral("jazz"), QStringLiteral("rock")}));
    // Cancelling the dialog does not bring the tags back: the deletion is done in the library as
    // soon as the question is confirmed. The assignments of the other track are gone too, which is
    // why the count falls from 3 to 0.
    dialog->reject();
    QCOMPARE(sqlList(*m_library, QStringLiteral("SELECT name FROM tags")), QStringLiteral("Ambient"));
    QCOMPARE(sqlList(*m_library, QStringLiteral("SELECT count(*) FROM track_tags")), QStringLiteral("0"));
}

void TrackPropertiesDialogTest::refusedDeletionKeepsTheTag()
{
    // The trigger makes SQLite refuse to delete jazz while rock can still go, so one click has a
    // part that fails and a part that succeeds.
    m_library->sqlite(QStringLiteral("CREATE TRIGGER keep_jazz BEFORE DELETE ON tags WHEN OLD.name = 'jazz' "
                                     "BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
    const QString links = QStringLiteral("SELECT track_uid || ':' || tag_uid FROM track_tags ORDER BY 1");
    const QString jazzLinks =
        QStringLiteral("SELECT track_uid FROM track_tags WHERE tag_uid = %1 ORDER BY 1").arg(tagUid(QStringLiteral("jazz")));
    const QString jazzBefore = sqlList(*m_library, jazzLinks);
    // One comma means two rows: jazz is linked to both tracks. Without this check an empty result
    // before and after would also compare equal.
    QCOMPARE(jazzBefore.count(QLatin1Char(',')), 1);
    const auto dialog = makeDialog(toneRecord());
    QListWidget* library = libraryTags(dialog.get());
    // Two kinds of box appear here. The question has a Yes button; the error has none and is
    // closed with Ok.
    m_answerer->setChooser([](QMessageBox* box) {
        return box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes) : box->button(QMessageBox::Ok);
    });

    // Regression: the refused tag's links were gone from every track while the tag stayed.
    select(library, {QStringLiteral("jazz"), QStringLiteral("rock")});
    button(dialog.get(), "deleteTagButton")->click();
    // Entry 0 is the question and entry 1 the error. value() gives an empty string when there is
    // no second box, so the test fails with a message instead of an out-of-range access.
    QCOMPARE(boxes().value(1), QStringLiteral("Error / Failed to delete tag jazz."));
    QCOMPARE(m_answerer->dialogs().value(1).icon, QMessageBox::Warning);
    QCOMPARE(texts(library), (QStringList{QStringLiteral("Ambient"), QStringLiteral("jazz")}));
    QCOMPARE(texts(trackTags(dialog.get())), QStringList{QStringLiteral("jazz")});
    // deletedTagNames() may name just what really went: the caller would otherwise drop a tag that
    // the library still has.
    QCOMPARE(dialog->deletedTagNames(), QStringList{QStringLiteral("rock")});
    QCOMPARE(sqlList(*m_library, jazzLinks), jazzBefore);
    QCOMPARE(sqlList(*m_library, QStringLiteral("SELECT name FROM tags ORDER BY name")),
             QStringLiteral("Ambient,jazz"));

    // Another program holds the write lock: every tag stays, each named in its own box.
    m_answerer->clear();
    // Read before the lock is taken, for the comparison at the end.
    const QString before = sqlList(*m_library, links);
    PlayerTest::PythonHelper lock;
    // The helper reports "locked" once it holds the lock, so the click below cannot run ahead of
    // it. The trigger still guards jazz, which makes Ambient the tag that shows the effect of the
    // lock.
    QCOMPARE(lock.start(PlayerTest::kExclusiveLockScript, {m_library->databasePath()}), QStringLiteral("locked"));
    select(library, {QStringLiteral("Ambient"), QStringLiteral("jazz")});
    button(dialog.get(), "deleteTagButton")->click();
    // The lock is released before the database is read again, so the last query does not depend on
    // reading a locked file.
    lock.stop();
    QCOMPARE(boxes().mid(1), (QStringList{QStringLiteral("Error / Failed to delete tag Ambient."),
                                          QStringLiteral("Error / Failed to delete tag jazz.")}));
    QCOMPARE(texts(library), (QStringList{QStringLiteral("Ambient"), QStringLiteral("jazz")}));
    QCOMPARE(sqlList(*m_library, links), before);
}

void TrackPropertiesDialogTest::dropsBetweenTheLists_data()
{
    QTest::addColumn<QString>("from"); // the list the drag starts from, or "comment"
    QTest::addColumn<QString>("onto");
    QTest::addColumn<QStringList>("trackTags");
    QTest::newRow("library tag onto the track's") << QStringLiteral("tagListWidget")
                                                  << QStringLiteral("trackTagListWidget")
                                                  << QStringList{QStringLiteral("jazz"), QStringLiteral("rock")};
    QTest::newRow("track tag onto the library's") << QStringLiteral("trackTagListWidget")
                                                  << QStringLiteral("tagListWidget") << QStringList();
    // Dropping a tag on the list it came from has to change nothing, neither the order nor the
    // number of entries.
    QTest::newRow("within the track's") << QStringLiteral("trackTagListWidget")
                                        << QStringLiteral("trackTagListWidget") << QStringList{QStringLiteral("jazz")};
    QTest::newRow("within the library's") << QStringLiteral("tagListWidget") << QStringLiteral("tagListWidget")
                                          << QStringList{QStringLiteral("jazz")};
    QTest::newRow("text from another widget") << QStringLiteral("commentEdit")
                                              << QStringLiteral("trackTagListWidget")
                                              << QStringList{QStringLiteral("jazz")};
    QTest::newRow("from another program") << QString() << QStringLiteral("tagListWidget")
                                          << QStringList{QStringLiteral("jazz")};
}

void TrackPropertiesDialogTest::dropsBetweenTheLists()
{
    QFETCH(QString, from);
    QFETCH(QString, onto);
    QFETCH(QStringList, trackTags);
    const auto dialog = makeDialog(toneRecord());
    // One tag is selected in each list, so whichever of them is the source has something to drag:
    // rock from the library's, jazz from the track's.
    select(libraryTags(dialog.get()), {QStringLiteral("rock")});
    select(TrackPropertiesTest::trackTags(dialog.get()), {QStringLiteral("jazz")});
    // The cast gives null when the source is no list widget. The payload is then plain text with a
    // tag's name, which must not be taken for a dragged tag.
    auto* source = qobject_cast<QListWidget*>(dialog->findChild<QWidget*>(from));
    auto* target = dialog->findChild<QListWidget*>(onto);
    QMimeData payload;
    if (source) {
        // The model hands over a new QMimeData that the caller has to delete. Its formats are
        // copied into the local payload, which lives until both events have been handled, as the
        // events merely point to it.
        std::unique_ptr<QMimeData> items(source->model()->mimeData(source->selectionModel()->selectedIndexes()));
        for (const QString& format : items->formats()) {
            payload.setData(format, items->data(format));
        }
    } else {
        payload.setText(QStringLiteral("rock"));
    }
    // No real drag is running, so Qt cannot tell the lists where the drop comes from; this call
    // supplies the widget. With null the drop counts as coming from another program.
    PlayerMime::setDropSourceForTests(from.isEmpty() ? nullptr : dialog->findChild<QWidget*>(from));
    const QStringList libraryBefore = texts(libraryTags(dialog.get()));

    const QPoint at = target->viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &payload, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target->viewport(), &enter);
    // Shift asks for a move, so a list that simply took the proposed action would end up with the
    // wrong one.
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &payload, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(target->viewport(), &drop);

    QCOMPARE(texts(TrackPropertiesTest::trackTags(dialog.get())), trackTags);
    QCOMPARE(texts(libraryTags(dialog.get())), libraryBefore);
    // A taken drop is a copy: a move would make the dragging list drop its own items.
    QCOMPARE(drop.isAccepted(), trackTags.size() != 1);
    if (drop.isAccepted()) {
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
    }
}

void TrackPropertiesDialogTest::playbackFieldsFollowTheSettings_data()
{
    QTest::addColumn<bool>("leading");
    QTest::addColumn<bool>("trailing");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("limit");
    QTest::newRow("leading only") << true << false << kToneLength << kToneLength;
    // Without a known length there is nothing to limit the fields by, so a fixed maximum of 99999
    // s applies in place of the duration.
    QTest::newRow("trailing only, unknown length") << false << true << 0.0 << 99999.0;
    // What the database gives back for a stored 9e999.
    QTest::newRow("infinite length is unknown") << true << true << qInf() << 99999.0;
    QTest::newRow("both") << true << true << 3725.0 << 3725.0;
    QTest::newRow("neither") << false << false << kToneLength << kToneLength;
}

void TrackPropertiesDialogTest::playbackFieldsFollowTheSettings()
{
    QFETCH(bool, leading);
    QFETCH(bool, trailing);
    QFETCH(double, duration);
    QFETCH(double, limit);
    SettingsManager::instance()->playerSettings.skipLeadingSilence = leading;
    SettingsManager::instance()->playerSettings.skipTrailingSilence = trailing;
    TrackPropertiesInfo info = toneRecord();
    info.duration = duration;
    const auto dialog = makeDialog(info);
    TimeSpinBox* start = timeField(dialog.get(), 0);
    TimeSpinBox* end = timeField(dialog.get(), 1);
    QPushButton* reanalyze = reanalyzeButton(dialog.get());
    QCOMPARE(start->isEnabled(), leading);
    QCOMPARE(end->isEnabled(), trailing);
    QCOMPARE(reanalyze->isEnabled(), leading || trailing);
    for (TimeSpinBox* field : {start, end}) {
        QCOMPARE(field->decimals(), 2);
        QCOMPARE(field->minimum(), 0.0);
        QCOMPARE(field->maximum(), limit);
    }
    // The marks are handed back unchanged even when their field is disabled, so opening the dialog
    // with skipping turned off does not lose them.
    QCOMPARE(dialog->audioStart(), info.silenceStartEnd);
    QCOMPARE(dialog->audioEnd(), info.silenceEndStart);
    QCOMPARE(start->text(), QStringLiteral("00:00:00.250"));

    // Types the largest allowed time: 27 * 3600 + 46 * 60 + 39 is 99999. This checks that the text
    // field accepts more than 24 hours and that the maximum itself is still valid. The end field
    // is enabled in this row.
    if (duration == 0.0) {
        end->selectAll();
        QTest::keyClicks(end, QStringLiteral("27:46:39.000"));
        QTest::keyClick(end, Qt::Key_Return);
        QCOMPARE(end->value(), 99999.0);
    }
}

void TrackPropertiesDialogTest::typedTimeOfALongTrack()
{
    SettingsManager::instance()->playerSettings.skipLeadingSilence = true;
    TrackPropertiesInfo info = toneRecord();
    // The length also limits what can be typed. The 6 s of the tone record would not admit 3723.5,
    // so the track is made two hours long.
    info.duration = 7200.0;
    const auto dialog = makeDialog(info);
    TimeSpinBox* start = timeField(dialog.get(), 0);
    start->selectAll();
    // Parts without leading zeros are accepted: 1 * 3600 + 2 * 60 + 3.5 is 3723.5. After Return
    // the field shows the same time in its padded form with three decimals.
    QTest::keyClicks(start, QStringLiteral("1:2:3.5"));
    QTest::keyClick(start, Qt::Key_Return);
    QCOMPARE(dialog->audioStart(), 3723.5);
    QCOMPARE(start->text(), QStringLiteral("01:02:03.500"));
}

void TrackPropertiesDialogTest::reanalysisFindsTheMarks_data()
{
    QTest::addColumn<double>("thresholdAfterOpening");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::newRow("threshold as opened") << -50.0 << kToneStart << kToneEnd;
    // Above full scale no sample counts as audio: the threshold is read at the click.
    QTest::newRow("threshold raised after opening") << 10.0 << 0.0 << kToneLength;
}

void TrackPropertiesDialogTest::reanalysisFindsTheMarks()
{
    QFETCH(double, thresholdAfterOpening);
    QFETCH(double, start);
    QFETCH(double, end);
    // A reference to the live settings, so the assignment after makeDialog() changes what the
    // dialog will read at the click.
    SettingsManager::PlayerSettings& player = SettingsManager::instance()->playerSettings;
    // One of the two skip settings has to be on, or the button is disabled and click() does
    // nothing. The analysis sets both marks all the same.
    player.skipTrailingSilence = true;
    player.silenceThresholdDb = -50.0;
    const auto dialog = makeDialog(toneRecord());
    player.silenceThresholdDb = thresholdAfterOpening;
    // Both spies must exist before the click: the start signal is sent during click() itself, as
    // the check right after it shows.
    QSignalSpy started(dialog.get(), &TrackPropertiesDialog::silenceAnalysisStarted);
    QSignalSpy finished(dialog.get(), &TrackPropertiesDialog::silenceAnalysisFinished);
    QPushButton* reanalyze = reanalyzeButton(dialog.get());
    reanalyze->click();
    // The button is off while an analysis runs, so a second one cannot be started on top of it.
    QVERIFY(!reanalyze->isEnabled());
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.at(0).at(0).toString(), QStringLiteral("Dawn"));
    QVERIFY(finished.wait(kAnalysisTimeoutMs));
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("Dawn"));
    // The margin of 0.01 s equals one step of a field with two decimals.
    QVERIFY2(qAbs(dialog->audioStart() - start) <= 0.01, qPrintable(QString::number(dialog->audioStart())));
    QVERIFY2(qAbs(dialog->audioEnd() - end) <= 0.01, qPrintable(QString::number(dialog->audioEnd())));
    QVERIFY(reanalyze->isEnabled());
    QVERIFY(boxes().isEmpty());
}

void TrackPropertiesDialogTest::reanalysisOfAFileThatIsNotAudio()
{
    SettingsManager::instance()->playerSettings.skipLeadingSilence = true;
    TrackPropertiesInfo info = toneRecord();
    info.title.clear();
    // Overwrites the file the library keeps for the track, so the path is valid and readable but
    // its content cannot be decoded.
    QVERIFY(LibraryTest::writeBytes(info.filePath, QByteArray("plain text, not audio\n").repeated(50)));
    const auto dialog = makeDialog(info);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Track Properties - "));
    QSignalSpy finished(dialog.get(), &TrackPropertiesDialog::silenceAnalysisFinished);
    QSignalSpy started(dialog.get(), &TrackPropertiesDialog::silenceAnalysisStarted);
    // Calls the slot directly, without the button.
    dialog->onReanalyze();
    QVERIFY(finished.wait(kAnalysisTimeoutMs));
    // With an empty title the signals carry the file's base name, so that listeners still have
    // something to show.
    const QString baseName = QFileInfo(info.filePath).baseName();
    QCOMPARE(started.at(0).at(0).toString(), baseName);
    QCOMPARE(finished.at(0).at(0).toString(), baseName);
    // The error box may come after the finished signal, so the test keeps polling for it while
    // events are processed.
    QTRY_COMPARE_WITH_TIMEOUT(boxes(), QStringList{QStringLiteral("Error / Failed to open audio file for analysis.")},
                              kAnalysisTimeoutMs);
    // A failed analysis leaves the marks as they were; resetting them would throw away good
    // values.
    QCOMPARE(dialog->audioStart(), 0.25);
    QCOMPARE(dialog->audioEnd(), 5.5);
}

// Supplies a main() with a QApplication, which the widgets need. The moc output is included after
// it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TrackPropertiesDialogTest)
#include "TrackPropertiesDialogTest.moc"
