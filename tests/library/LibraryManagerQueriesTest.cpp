/*
 * Drives the library's queries and updates on open, edited and closed databases and checks what
 * they return, store and signal. Each test takes a fresh LibraryFolder, fills it with importTrack
 * and works through the LibraryManager that the folder hands out; describe turns a whole record
 * into one line for comparing. folder.sqlite reads or changes the database past the manager, for
 * what the test wants to see or set directly. Because the database is new, the first imported
 * track gets uid 1, which several tests count on.
 */
#include <QSignalSpy>
#include <QtTest>

#include "LibraryTestSupport.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "TestFiles.h"
#include "library/LibraryManager.h"

using LibraryTest::LibraryFolder;

namespace {

// Writes a small file and adds it, returning its uid, or 0 when the file could not be written. The
// name is part of the content, so two names give two contents and the second file is not a
// duplicate of the first.
int importTrack(const LibraryFolder& folder, const QString& name)
{
    const QString path = folder.root() + QStringLiteral("/sources/") + name;
    if (!LibraryTest::writeBytes(path, "content of " + name.toUtf8())) {
        return 0;
    }
    return folder.library()->addTrack(path).uid;
}

// Every field in one line, so two records compare in full and a difference shows.
QString describe(const LibraryTrack& t)
{
    // QString::number writes doubles with six significant digits, so durations that differ only
    // beyond that compare as equal.
    return QStringList{QString::number(t.uid), t.fileName, t.sourcePath, t.extension, t.title, t.artist, t.album,
                       QString::number(t.duration), QString::number(t.hasCover), t.coverExtension,
                       QString::number(t.volume), t.dateAdded, QString::number(t.fileSize),
                       QString::number(t.sampleRate), QString::number(t.channels), QString::number(t.bitDepth),
                       t.codec, t.sourceHash, t.fileHash, t.comment, t.tags.join(QLatin1Char('|')),
                       QString::number(t.silenceStartEnd), QString::number(t.silenceEndStart)}
        .join(QLatin1Char(';'));
}

} // namespace

class LibraryManagerQueriesTest : public QObject
{
    Q_OBJECT

private slots:
    void missingTracksGiveTheDefaultRecord_data();
    void missingTracksGiveTheDefaultRecord();
    void tagsListWithoutRegardToCase();
    void allTracksMatchSingleReads();
    void uidBeyondAnIntIsLeftOut();
    void updatesAreStoredAsTyped();
    void addTagTrimsAndFindsTheExistingTag();
    void setTrackTagsWithNoTagsRemovesThemAll();
    void deletingATagInUseRemovesItFromEveryTrack();
    void removeTrackDropsItsLinksAndCover();
    void uidCounterResetsOnlyWhenEmpty();
    void closedLibraryAnswersNeutralValues();
};

void LibraryManagerQueriesTest::missingTracksGiveTheDefaultRecord_data()
{
    QTest::addColumn<int>("uid");
    QTest::newRow("uid 0") << 0;
    QTest::newRow("negative uid") << -1;
    QTest::newRow("removed track") << 1;
}

void LibraryManagerQueriesTest::missingTracksGiveTheDefaultRecord()
{
    QFETCH(int, uid);
    LibraryFolder folder;
    QCOMPARE(importTrack(folder, QStringLiteral("Gone.wav")), 1);
    // After this the table is empty and uid 1 belongs to no track, which is what the "removed
    // track" row asks for.
    QVERIFY(folder.library()->removeTrack(1));

    const LibraryTrack track = folder.library()->getTrack(uid);
    // A miss is told by uid 0; the other fields hold the defaults of LibraryTrack, with a volume
    // of 1.0, not zeros throughout.
    QCOMPARE(describe(track), describe(LibraryTrack()));
    QCOMPARE(track.uid, 0);
    QCOMPARE(track.volume, 1.0);
}

void LibraryManagerQueriesTest::tagsListWithoutRegardToCase()
{
    LibraryFolder folder;
    LibraryManager* library = folder.library();
    const int tagged = importTrack(folder, QStringLiteral("Tagged.wav"));
    const int untagged = importTrack(folder, QStringLiteral("Untagged.wav"));
    // Added in an order that is not the expected one, so the order of the ids cannot pass for
    // sorting by name.
    QVERIFY(library->setTrackTags(
        tagged, {library->addTag(QStringLiteral("rock")), library->addTag(QStringLiteral("Ambient")),
                 library->addTag(QStringLiteral("jazz"))}));

    QCOMPARE(library->getTrack(tagged).tags.join(QStringLiteral(", ")), QStringLiteral("Ambient, jazz, rock"));
    QCOMPARE(library->getAllTracks().first().tags.join(QStringLiteral(", ")), QStringLiteral("Ambient, jazz, rock"));
    QVERIFY(library->getTrack(untagged).tags.isEmpty());
    QStringList names;
    for (const LibraryTag& tag : library->getAllTags()) {
        names.append(tag.name);
    }
    QCOMPARE(names, (QStringList{"Ambient", "jazz", "rock"}));
}

// The whole table in one statement folds the joined rows back into one record per track.
void LibraryManagerQueriesTest::allTracksMatchSingleReads()
{
    LibraryFolder folder;
    LibraryManager* library = folder.library();
    QList<int> uids;
    for (const char* name : {"One.wav", "Two.flac", "Three.mp3", "Four.ogg"}) {
        uids.append(importTrack(folder, QLatin1String(name)));
    }
    const int shared = library->addTag(QStringLiteral("shared"));
    // Names with a comma and with quotes would come back in pieces or changed if the tags were
    // joined and split on such characters.
    const int comma = library->addTag(QStringLiteral("live, unplugged"));
    const int quote = library->addTag(QStringLiteral("it's 'quoted'"));
    QVERIFY(library->setTrackTags(uids[0], {shared, comma}));
    QVERIFY(library->setTrackTags(uids[2], {quote, shared, comma}));
    QVERIFY(library->setTrackTags(uids[3], {shared}));
    QVERIFY(library->updateTrackMetadata(uids[1], QStringLiteral("Title"), QStringLiteral("Artist"),
                                         QStringLiteral("Album"), 183.5, 48000, 2, 24, QStringLiteral("flac")));
    QVERIFY(library->updateSilenceData(uids[1], 0.25, 180.0));
    QVERIFY(library->setTrackVolume(uids[3], 0.5));
    // Leaves a gap: uids 1, 3 and 4 remain, so a place in the list and a uid no longer match. The
    // removed track is the one with the metadata.
    QVERIFY(library->removeTrack(uids[1]));
    // Now uids[0], uids[1] and uids[2] are One, Three and Four, the order in which getAllTracks is
    // expected to give them.
    uids.removeAt(1);

    // With 2, 3 and 1 tags, the three tracks make six joined rows, which must fold back into three
    // records.
    const QList<LibraryTrack> all = library->getAllTracks();
    QCOMPARE(all.size(), uids.size());
    for (int i = 0; i < all.size(); ++i) {
        QCOMPARE(describe(all[i]), describe(library->getTrack(uids[i])));
    }
    QCOMPARE(all[1].tags, (QStringList{"it's 'quoted'", "live, unplugged", "shared"}));
    QCOMPARE(all[2].volume, 0.5);
    QCOMPARE(library->getTrackCount(), 3);
    QCOMPARE(library->getTotalFileSize(),
             QFileInfo(all[0].sourcePath).size() + QFileInfo(all[1].sourcePath).size() +
                 QFileInfo(all[2].sourcePath).size());
}

void LibraryManagerQueriesTest::uidBeyondAnIntIsLeftOut()
{
    LibraryFolder folder;
    LibraryManager* library = folder.library();
    const int kept = importTrack(folder, QStringLiteral("Kept.wav"));
    const int edited = importTrack(folder, QStringLiteral("Edited.wav"));
    QVERIFY(library->setTrackTags(kept, {library->addTag(QStringLiteral("kept"))}));
    // Two tags that would show up at the kept track if the edited uid were cut to 1.
    QVERIFY(library->setTrackTags(edited,
                                  {library->addTag(QStringLiteral("a")), library->addTag(QStringLiteral("b"))}));
    library->close();
    // 2^32 + 1 cut to an int is 1, the kept track's uid.
    folder.sqlite(QStringLiteral("UPDATE track_tags SET track_uid = 4294967297 WHERE track_uid = %1; "
                                 "UPDATE tracks SET uid = 4294967297 WHERE uid = %1;")
                      .arg(edited));
    QCOMPARE(folder.sqlite(QStringLiteral("SELECT group_concat(uid) FROM (SELECT uid FROM tracks ORDER BY uid)")),
             QStringLiteral("%1,4294967297").arg(kept));
    QVERIFY(library->open());

    // Has to stand before the call that logs. QtTest also fails the test if the message does not
    // come.
    QTest::ignoreMessage(QtWarningMsg, "Track uid 4294967297 is out of range; the track is left out.");
    const QList<LibraryTrack> all = library->getAllTracks();
    QCOMPARE(all.size(), 1);
    QCOMPARE(describe(all[0]), describe(library->getTrack(kept)));
    QCOMPARE(all[0].tags, QStringList{QStringLiteral("kept")});
}

void LibraryManagerQueriesTest::updatesAreStoredAsTyped()
{
    LibraryFolder folder;
    LibraryManager* library = folder.library();
    const int uid = importTrack(folder, QStringLiteral("Typed.wav"));
    QSignalSpy updated(library, &LibraryManager::trackMetadataUpdated);
    // Quotes, a semicolon, SQL text and non-ASCII letters: pasted into a statement they would
    // break it, bound as a value they come back unchanged.
    const QString text = QStringLiteral("Robert'); DROP TABLE tracks;-- \"quoted\" ünïcode");

    QVERIFY(library->updateTrackMetadata(uid, text, text, text, 1.5, 44100, 2, 16, text));
    QVERIFY(library->updateTrackComment(uid, text));
    QVERIFY(library->updateSilenceData(uid, 0.5, 1.0));
    const LibraryTrack track = library->getTrack(uid);
    QCOMPARE(track.title, text);
    QCOMPARE(track.comment, text);
    QCOMPARE(track.codec, text);
    QCOMPARE(track.silenceEndStart, 1.0);
    // Three updates, two signals: one of the three does not announce itself through
    // trackMetadataUpdated.
    QCOMPARE(updated.count(), 2);

    // A uid without a row: the statement succeeds and signals.
    QVERIFY(library->updateTrackMetadata(999, QString(), QString(), QString(), 0, 0, 0, 0, QString()));
    QCOMPARE(updated.count(), 3);
    QCOMPARE(updated.last().first().toInt(), 999);
    QCOMPARE(library->getTrackCount(), 1);
}

void LibraryManagerQueriesTest::addTagTrimsAndFindsTheExistingTag()
{
    LibraryFolder folder;
    LibraryManager* library = folder.library();
    QVERIFY(library->open());
    // Surrounding spaces are cut before the name is stored, so the padded name and plain Rock are
    // one tag.
    const int rock = library->addTag(QStringLiteral(" Rock "));
    QVERIFY(rock > 0);
    QCOMPARE(library->getAllTags().first().name, QStringLiteral("Rock"));

    // Other inserts in between move the connection's last insert id on.
    const int uid = importTrack(folder, QStringLiteral("Between.wav"));
    const int pop = library->addTag(QStringLiteral("pop"));
    QVERIFY(library->setTrackTags(uid, {pop}));
    // The id must come from the existing row; the latest insert by now is a different one.
    QCOMPARE(library->addTag(QStringLiteral("Rock")), rock);
    const int lowerRock = library->addTag(QStringLiteral("rock"));
    // Trimming aside, case counts when names are compared: rock and Rock are two tags.
    QVERIFY(lowerRock != rock && lowerRock > 0);

    // Puts a known text in place: a blank name gives -1 without recording an error, so the text
    // has to survive.
    library->setLastError(QStringLiteral("before"), 7, LogLevel::Debug);
    QCOMPARE(library->addTag(QStringLiteral("  \t ")), -1);
    QCOMPARE(library->getLastErrorMessage(), QStringLiteral("before"));
    QCOMPARE(library->getAllTags().size(), 3);
}

void LibraryManagerQueriesTest::setTrackTagsWithNoTagsRemovesThemAll()
{
    LibraryFolder folder;
    LibraryManager* library = folder.library();
    const int uid = importTrack(folder, QStringLiteral("Emptied.wav"));
    const int tag = library->addTag(QStringLiteral("gone"));
    // The same tag given twice is accepted and shows up once.
    QVERIFY(library->setTrackTags(uid, {tag, tag}));
    QCOMPARE(library->getTrackTags(uid), QStringList{"gone"});
    // Set up after the first setTrackTags, so that the one signal counted is from the emptying.
    QSignalSpy updated(library, &LibraryManager::trackMetadataUpdated);

    QVERIFY(library->setTrackTags(uid, {}));
    QVERIFY(library->getTrackTags(uid).isEmpty());
    QCOMPARE(updated.count(), 1);
    QCOMPARE(updated.first().first().toInt(), uid);
}

void LibraryManagerQueriesTest::deletingATagInUseRemovesItFromEveryTrack()
{
    LibraryFolder folder;
    LibraryManager* library = folder.library();
    const int first = importTrack(folder, QStringLiteral("First.wav"));
    const int second = importTrack(folder, QStringLiteral("Second.wav"));
    const int doomed = library->addTag(QStringLiteral("doomed"));
    const int kept = library->addTag(QStringLiteral("kept"));
    QVERIFY(library->setTrackTags(first, {doomed, kept}));
    QVERIFY(library->setTrackTags(second, {doomed}));
    QSignalSpy updated(library, &LibraryManager::trackMetadataUpdated);

    QVERIFY(library->deleteTag(doomed));
    QCOMPARE(library->getTrackTags(first), QStringList{"kept"});
    QVERIFY(library->getTrackTags(second).isEmpty());
    QCOMPARE(library->getAllTags().size(), 1);
    // deleteTag sends no trackMetadataUpdated for the tracks that lost the tag; code that shows
    // tags cannot rely on this signal here.
    QCOMPARE(updated.count(), 0);
}

void LibraryManagerQueriesTest::removeTrackDropsItsLinksAndCover()
{
    LibraryFolder folder;
    LibraryManager* library = folder.library();
    const int uid = importTrack(folder, QStringLiteral("Removed.wav"));
    const int tag = library->addTag(QStringLiteral("stays"));
    QVERIFY(library->setTrackTags(uid, {tag}));
    QVERIFY(library->setTrackCover(uid, LibraryTest::picture(20, 20, Qt::red)));
    // Shows that the cover was there, or the null image after the removal would prove nothing.
    QVERIFY(!library->loadCoverImage(uid).isNull());
    QSignalSpy removed(library, &LibraryManager::trackRemoved);

    QVERIFY(library->removeTrack(uid));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(folder.sqlite(QStringLiteral("SELECT COUNT(*) FROM track_tags WHERE track_uid = %1").arg(uid)),
             QStringLiteral("0"));
    QCOMPARE(library->getAllTags().size(), 1);
    QVERIFY(library->loadCoverImage(uid).isNull());
    // A track that is gone is no refusal: a batch of removals goes on past it.
    bool isRefused = true;
    // isRefused begins as true, so the next check passes only if removeTrack clears it for a
    // missing track.
    QVERIFY(!library->removeTrack(uid, &isRefused));
    QVERIFY(!isRefused);
    QCOMPARE(removed.count(), 1);
}

// A reset counter handed the removed uid 1's tags to the next track.
void LibraryManagerQueriesTest::uidCounterResetsOnlyWhenEmpty()
{
    LibraryFolder folder;
    LibraryManager* library = folder.library();
    const int first = importTrack(folder, QStringLiteral("First.wav"));
    const int second = importTrack(folder, QStringLiteral("Second.wav"));
    QCOMPARE(first, 1);
    QVERIFY(library->setTrackTags(first, {library->addTag(QStringLiteral("old"))}));
    QVERIFY(library->removeTrack(first));
    // Collects messages from here on, so it has to exist before the refused reset.
    RavixTest::LogCapture log;

    // uid 1 is free by now, but the second track still holds a row, and one row is enough to
    // refuse.
    QVERIFY(!library->resetTrackUidCounter());
    const QString refusal =
        QStringLiteral("LibraryManager::resetTrackUidCounter: Refusing to reset tracks UID counter: table is not empty.");
    QCOMPARE(library->getLastErrorMessage(), refusal);
    QVERIFY(log.hasMessage(QtWarningMsg, refusal));

    QVERIFY(library->removeTrack(second));
    QVERIFY(library->resetTrackUidCounter());
    const int next = importTrack(folder, QStringLiteral("Third.wav"));
    QCOMPARE(next, 1);
    // uid 1 is given out a second time; its first owner's link to the tag must not come with it.
    QVERIFY(library->getTrack(next).tags.isEmpty());
}

void LibraryManagerQueriesTest::closedLibraryAnswersNeutralValues()
{
    LibraryFolder folder;
    LibraryManager* library = folder.library();
    // Gives the closed library a real track 1 to miss: the answers below come from the closed
    // state, not from an empty table.
    QCOMPARE(importTrack(folder, QStringLiteral("Closed.wav")), 1);
    library->close();

    QCOMPARE(library->getTrack(1).uid, 0);
    QVERIFY(library->getAllTracks().isEmpty());
    QVERIFY(library->getTrackTags(1).isEmpty());
    QCOMPARE(library->getTrackCount(), 0);
    QCOMPARE(library->getTotalFileSize(), qint64(0));
    QCOMPARE(library->findTrackBySourceHash(QStringLiteral("abc")), 0);
    QVERIFY(!library->updateTrackMetadata(1, QString(), QString(), QString(), 0, 0, 0, 0, QString()));
    QVERIFY(!library->updateTrackComment(1, QString()));
    QVERIFY(!library->updateSilenceData(1, 0, 0));
    QVERIFY(!library->setTrackVolume(1, 0));
    QVERIFY(!library->removeTrack(1));
    QVERIFY(!library->resetTrackUidCounter());
    QVERIFY(library->getAllTags().isEmpty());
    // Neutral means -1 here, the same answer as for a blank name, while track lookups give 0.
    QCOMPARE(library->addTag(QStringLiteral("x")), -1);
    QVERIFY(!library->deleteTag(1));
    QVERIFY(!library->setTrackTags(1, {}));
    // Neither result is checked; the test needs both calls to come back while no connection is
    // open.
    library->beginTransaction();
    library->commitTransaction();
    QVERIFY(library->getLibraryId().isEmpty());
    QVERIFY(!library->isOpen());

    // An empty library sums to 0, not to SQL's NULL.
    QVERIFY(library->open());
    // Succeeds only if the row is still there, so the removeTrack on the closed library took
    // nothing away.
    QVERIFY(library->removeTrack(1));
    QCOMPARE(library->getTotalFileSize(), qint64(0));
}

RAVIX_TEST_MAIN(LibraryManagerQueriesTest)
#include "LibraryManagerQueriesTest.moc"
