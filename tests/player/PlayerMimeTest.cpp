/*
 * Exercises the player's file filters, MIME payloads and drag hooks through free functions,
 * without a player window. The payload tests write a record, compare it with literal bytes and
 * read it back, then feed damaged input, which has to come back as an empty optional. The file
 * tests build real trees in temporary folders, with raw system calls where Qt could not produce
 * the name. The drop source and the drag execution are state that PlayerMime keeps between calls,
 * so the tests that set them leave nothing set at their end.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include "FifoWatch.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "player/PlayerMime.h"

using PlayerMime::LibraryRow;
using PlayerMime::LibraryRows;
using PlayerMime::PadRecord;

// Qt Test runs the private slots in the order declared here, and a slot ending in _data fills the
// rows for its namesake. Such a pair must keep matching names.
class PlayerMimeTest : public QObject
{
    Q_OBJECT

private slots:
    void supportedAudioFiles_data();
    void supportedAudioFiles();
    void collectsFilesSortedWithoutHiddenOrLinkedOnes();
    void collectsOnlyRegularFiles();
    void namesThatAreNoUtf8AreReported();
    void padRecordHasTheStreamBytes();
    void padRecordCutShortOrPaddedIsRefused();
    void libraryRowsRoundTrip();
    void malformedLibraryRowsAreRefused_data();
    void malformedLibraryRowsAreRefused();
    void showListRow();
    void dropSourceIsNullForOtherProgramsUnlessSet();
    void replacedDragRunAnswersAndDeletesTheDrag();
};

void PlayerMimeTest::supportedAudioFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("supported");
    QTest::newRow("upper case") << "/music/SONG.MP3" << true;
    QTest::newRow("mixed case") << "song.Mp3" << true;
    QTest::newRow("text after the suffix") << "song.mp3.txt" << false;
    QTest::newRow("no dot") << "song" << false;
    QTest::newRow("dot in the folder only") << "/a.mp3/song" << false;
    QTest::newRow("suffix alone") << "song." << false;
    // Each suffix gets a row of its own, so one that stops being accepted is named in the failure.
    // A suffix newly accepted by the player is not noticed here until it is added to this list.
    for (const char* suffix : {"mp3", "flac", "wav", "aac", "ogg", "m4a", "opus", "wma", "aiff", "aif", "alac", "ape",
                               "wv"}) {
        QTest::newRow(suffix) << QStringLiteral("a.%1").arg(QLatin1String(suffix)) << true;
    }
}

void PlayerMimeTest::supportedAudioFiles()
{
    QFETCH(QString, path);
    QFETCH(bool, supported);
    QCOMPARE(PlayerMime::isSupportedAudioFile(path), supported);
}

void PlayerMimeTest::collectsFilesSortedWithoutHiddenOrLinkedOnes()
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString root = dir.path() + QStringLiteral("/music");
    // Neither "music" nor its subfolders exist yet: the test relies on writeFile making the
    // parents.
    for (const QString& name : {QStringLiteral("b.wav"), QStringLiteral("A.flac"), QStringLiteral("sub/c.MP3"),
                                QStringLiteral(".d.wav"), QStringLiteral("notes.txt"),
                                QStringLiteral(".hidden/e.wav")}) {
        QVERIFY(RavixTest::writeFile(root + QLatin1Char('/') + name, "x"));
    }
    // If links to folders were followed, this file would turn up as "link/linked.wav".
    QVERIFY(RavixTest::writeFile(elsewhere.path() + QStringLiteral("/linked.wav"), "x"));
    QVERIFY(QFile::link(elsewhere.path(), root + QStringLiteral("/link")));

    // The list starts with an entry that does not exist on disk. It must survive, and end up
    // between the found files, which shows that the whole list is sorted and not just what was
    // added.
    QStringList paths{root + QStringLiteral("/aa-listed-before.wav")};
    PlayerMime::collectAudioFiles(root, paths);
    // This order comes out the same with and without regard to case, so it does not pin down which
    // comparison is used.
    QCOMPARE(paths, QStringList({root + QStringLiteral("/A.flac"), root + QStringLiteral("/aa-listed-before.wav"),
                                 root + QStringLiteral("/b.wav"), root + QStringLiteral("/sub/c.MP3")}));
}

// A link to a FIFO in an imported folder reached the import, which then waited for a writer.
void PlayerMimeTest::collectsOnlyRegularFiles()
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const RavixTest::FifoWatch fifo(elsewhere.filePath(QStringLiteral("live.wav")));
    QVERIFY(fifo.isValid());
    QVERIFY(RavixTest::writeFile(elsewhere.filePath(QStringLiteral("song.wav")), "x"));
    // The four links all carry an accepted suffix, so the type of the target alone decides.
    // QFile::link also creates a link whose target is missing, as the last one needs.
    QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("live.wav")), dir.filePath(QStringLiteral("a-fifo.wav"))));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), dir.filePath(QStringLiteral("b-device.wav"))));
    QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("song.wav")), dir.filePath(QStringLiteral("c-song.wav"))));
    QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("gone.wav")),
                        dir.filePath(QStringLiteral("d-dangling.wav"))));

    QStringList paths;
    PlayerMime::collectAudioFiles(dir.path(), paths);
    // The path of the link is returned, not that of its target.
    QCOMPARE(paths, QStringList{dir.filePath(QStringLiteral("c-song.wav"))});
}

// Qt's listing leaves out a name that is no UTF-8 without a word: a folder copied from Windows
// was imported without its "Caf\xe9.wav", and the import said nothing of it.
void PlayerMimeTest::namesThatAreNoUtf8AreReported()
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    // Names are joined as raw bytes, since a QString would be encoded as UTF-8 on the way to the
    // disk. In these literals a hex escape swallows every hex digit after it, so the character
    // following "\xe9" must not be one of 0-9 or a-f.
    const auto at = [&root](const char* name) { return root + '/' + name; };
    // Parents come before their children, because mkdir makes a single level.
    for (const char* folder : {"sub", "sub/deeper", "d\xe9j\xe0", "d\xe9j\xe0/inside", "real"}) {
        QVERIFY(::mkdir(at(folder).constData(), 0700) == 0);
    }
    for (const char* name : {"ok.wav", "caf\xe9.wav", "r\xe9sum\xe9.txt", ".hidd\xe9n.wav", "sub/deeper/x\xe9.MP3",
                             "d\xe9j\xe0/inside/a.wav", "real/y.wav"}) {
        const int descriptor = ::open(at(name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY2(descriptor >= 0, name);
        ::close(descriptor);
    }
    // Three links with undecodable names: the one to a regular file must be reported, those to a
    // folder and to a device must not.
    QVERIFY(::symlink(at("ok.wav").constData(), at("link\xe9.wav").constData()) == 0);
    QVERIFY(::symlink(at("real").constData(), at("linked folder\xe9").constData()) == 0);
    QVERIFY(::symlink("/dev/null", at("device\xe9.wav").constData()) == 0);

    // Sorted here, so the test does not depend on the order in which the folder is walked.
    QStringList entries = PlayerMime::collectUnnamedEntries(dir.path());
    entries.sort();
    // Entries are relative to the folder, and the expected names go through the same lossy
    // decoding as a reported one. The undecodable folder is listed once, without the
    // "inside/a.wav" below it. The text file and the hidden file are left out, as an import would
    // not take them anyway.
    QCOMPARE(entries, QStringList({QString::fromUtf8("caf\xe9.wav"), QString::fromUtf8("d\xe9j\xe0"),
                                   QString::fromUtf8("link\xe9.wav"), QString::fromUtf8("sub/deeper/x\xe9.MP3")}));
    QStringList reachable;
    PlayerMime::collectAudioFiles(dir.path(), reachable);
    QCOMPARE(reachable, QStringList({dir.filePath(QStringLiteral("ok.wav")), dir.filePath(QStringLiteral("real/y.wav"))}));
}

void PlayerMimeTest::padRecordHasTheStreamBytes()
{
    const QByteArray bytes =
        PlayerMime::writePadRecord(PadRecord{7, QStringLiteral("/a.wav"), QString(), 12.5});
    // Big-endian, as QDataStream writes it: the uid 7, the path as a byte length of 12 and six
    // UTF-16 units, ffffffff for the null title, then 12.5 as a double. That makes 4 + 4 + 12 + 4
    // + 8 = 32 bytes.
    const QByteArray expected = QByteArray::fromHex("00000007"
                                                    "0000000c002f0061002e007700610076"
                                                    "ffffffff"
                                                    "4029000000000000");
    QCOMPARE(bytes.toHex(), expected.toHex());

    // An empty title that is not null is stored as length 0 instead of ffffffff. The title's
    // length stands at offset 20, after the uid (4), the path's length (4) and its text (12).
    const QByteArray emptyTitle = PlayerMime::writePadRecord(PadRecord{7, QStringLiteral("/a.wav"), QLatin1String(""), 12.5});
    QCOMPARE(emptyTitle.mid(20, 4).toHex(), QByteArray("00000000"));

    const std::optional<PadRecord> read = PlayerMime::readPadRecord(bytes);
    QVERIFY(read.has_value());
    QCOMPARE(read->uid, 7);
    QCOMPARE(read->filePath, QStringLiteral("/a.wav"));
    QVERIFY(read->title.isNull());
    QCOMPARE(read->durationSeconds, 12.5);
}

void PlayerMimeTest::padRecordCutShortOrPaddedIsRefused()
{
    const QByteArray bytes =
        PlayerMime::writePadRecord(PadRecord{7, QStringLiteral("/a.wav"), QStringLiteral("Title"), 12.5});
    // A record cut anywhere used to read as zeros and empty texts.
    for (int length = 0; length < bytes.size(); ++length) {
        // The full record has 42 bytes, so the cuts run from 0 to 41 and fall inside every field
        // as well as between them.
        QVERIFY2(!PlayerMime::readPadRecord(bytes.left(length)).has_value(), qPrintable(QString::number(length)));
    }
    // One surplus byte is enough for a refusal: the reader has to end exactly at the end of the
    // payload.
    QVERIFY(!PlayerMime::readPadRecord(bytes + '\0').has_value());
    // A string length far beyond the payload.
    QVERIFY(!PlayerMime::readPadRecord(QByteArray::fromHex("000000077fffffff0041")).has_value());
}

void PlayerMimeTest::libraryRowsRoundTrip()
{
    const QString hashA(64, QLatin1Char('a'));
    const QString hashB = QStringLiteral("0123456789abcdef").repeated(4);
    const LibraryRows rows{QStringLiteral("5f0e8a4c-3b1d-4d7e-9a2f-1c6b8e0d4a77"), {{3, hashA}, {12, hashB}}};
    const QByteArray payload = PlayerMime::writeLibraryRows(rows);
    // The text form is the library id on a line of its own, then one "uid hash" line per row, each
    // ended by a newline.
    QCOMPARE(payload, QByteArray("5f0e8a4c-3b1d-4d7e-9a2f-1c6b8e0d4a77\n3 ") + hashA.toLatin1() + "\n12 "
                          + hashB.toLatin1() + "\n");
    const std::optional<LibraryRows> read = PlayerMime::readLibraryRows(payload);
    QVERIFY(read.has_value());
    QCOMPARE(read->libraryId, rows.libraryId);
    QCOMPARE(read->rows.size(), 2);
    QCOMPARE(read->rows.at(1).uid, 12);
    QCOMPARE(read->rows.at(1).sourceHash, hashB);

    LibraryRows full{QStringLiteral("id"), {}};
    // Uids count from 1, because a row with uid 0 is refused and would hide what the limit does.
    for (int i = 1; i <= PlayerMime::kMaxLibraryRows; ++i) {
        full.rows.append(LibraryRow{i, hashA});
    }
    QCOMPARE(PlayerMime::readLibraryRows(PlayerMime::writeLibraryRows(full))->rows.size(), PlayerMime::kMaxLibraryRows);
    // One row past the limit loses the whole payload; it is not shortened to the rows that fit.
    full.rows.append(LibraryRow{PlayerMime::kMaxLibraryRows + 1, hashA});
    QVERIFY(!PlayerMime::readLibraryRows(PlayerMime::writeLibraryRows(full)).has_value());
}

void PlayerMimeTest::malformedLibraryRowsAreRefused_data()
{
    const QByteArray hash(64, 'a');
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("empty") << QByteArray();
    // An id without a single row is no valid payload.
    QTest::newRow("id only") << QByteArray("id\n");
    QTest::newRow("no id") << QByteArray("\n1 " + hash + "\n");
    QTest::newRow("old row numbers") << QByteArray("3,5,9");
    // The hash is complete here and just the final newline is missing, which is how a payload cut
    // at its end is told from a whole one.
    QTest::newRow("last line cut") << QByteArray("id\n1 " + hash);
    QTest::newRow("upper-case hash") << QByteArray("id\n1 " + hash.toUpper() + "\n");
    QTest::newRow("short hash") << QByteArray("id\n1 " + hash.left(63) + "\n");
    QTest::newRow("no hash") << QByteArray("id\n1\n");
    QTest::newRow("not a number") << QByteArray("id\nx " + hash + "\n");
    QTest::newRow("negative") << QByteArray("id\n-1 " + hash + "\n");
    QTest::newRow("zero") << QByteArray("id\n0 " + hash + "\n");
    // 2147483648 is 2^31, one more than a 32-bit int holds.
    QTest::newRow("beyond int") << QByteArray("id\n2147483648 " + hash + "\n");
    QTest::newRow("two blanks") << QByteArray("id\n1  " + hash + "\n");
    QTest::newRow("blank line") << QByteArray("id\n1 " + hash + "\n\n");
}

void PlayerMimeTest::malformedLibraryRowsAreRefused()
{
    QFETCH(QByteArray, payload);
    QVERIFY(!PlayerMime::readLibraryRows(payload).has_value());
}

void PlayerMimeTest::showListRow()
{
    QCOMPARE(PlayerMime::writeShowListRow(4), QByteArray("4"));
    // Blanks and a newline around the number are tolerated, unlike in the library rows, where a
    // second blank is refused.
    QCOMPARE(PlayerMime::readShowListRow(" 4 \n"), std::optional<int>(4));
    QVERIFY(!PlayerMime::readShowListRow("").has_value());
    QVERIFY(!PlayerMime::readShowListRow("x").has_value());
    QVERIFY(!PlayerMime::readShowListRow("-1").has_value());
}

void PlayerMimeTest::dropSourceIsNullForOtherProgramsUnlessSet()
{
    QMimeData data;
    // The event is built by hand with no drag under way in this program, so it has no source of
    // its own, just like a drop from another program.
    QDropEvent event(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCOMPARE(PlayerMime::dropSource(&event), nullptr);
    {
        // The inner scope destroys the source while it is still set. The check after it therefore
        // needs no reset call.
        QObject source;
        PlayerMime::setDropSourceForTests(&source);
        QCOMPARE(PlayerMime::dropSource(&event), &source);
    }
    // A test's source that is gone does not linger.
    QCOMPARE(PlayerMime::dropSource(&event), nullptr);
}

void PlayerMimeTest::replacedDragRunAnswersAndDeletesTheDrag()
{
    QObject source;
    QList<Qt::DropActions> offered;
    QList<Qt::DropAction> defaults;
    PlayerMime::setDragExecution([&](QDrag* drag, Qt::DropActions actions, Qt::DropAction defaultAction) {
        offered << actions;
        defaults << defaultAction;
        // The answer depends on the drag's data and differs from the default action, so a returned
        // MoveAction proves that the replacement saw this drag and that its answer was passed on.
        return drag->mimeData()->hasFormat(QString::fromLatin1(PlayerMime::kSoundboardPadType)) ? Qt::MoveAction
                                                                                                : Qt::IgnoreAction;
    });
    auto* mimeData = new QMimeData;
    mimeData->setData(QString::fromLatin1(PlayerMime::kSoundboardPadType), QByteArray("x"));
    // The QPointer turns null when the drag is destroyed, which makes the deletion visible without
    // touching a dead object. The drag owns the MIME data once it is set.
    QPointer<QDrag> drag = new QDrag(&source);
    drag->setMimeData(mimeData);
    QCOMPARE(PlayerMime::executeDrag(drag, Qt::MoveAction | Qt::CopyAction, Qt::CopyAction), Qt::MoveAction);
    QCOMPARE(offered, QList<Qt::DropActions>{Qt::MoveAction | Qt::CopyAction});
    QCOMPARE(defaults, QList<Qt::DropAction>{Qt::CopyAction});
    // Deleted once the event loop runs, as after a real drag.
    QVERIFY(!drag.isNull());
    // Deferred deletes are delivered by hand, since no event loop runs inside the test at this
    // point.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(drag.isNull());
    // The replacement would dereference the drag, so a null one has to be answered before it is
    // called.
    QCOMPARE(PlayerMime::executeDrag(nullptr, Qt::MoveAction), Qt::IgnoreAction);
    // The replacement refers to local variables of this test and must not outlive them.
    PlayerMime::setDragExecution({});
}

// The class declares Q_OBJECT in a source file, so the moc output has to be included after its
// definition.
RAVIX_TEST_MAIN(PlayerMimeTest)
#include "PlayerMimeTest.moc"
