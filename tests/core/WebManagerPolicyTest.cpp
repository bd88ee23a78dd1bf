/*
 * Checks how WebManager answers TLS errors and how it builds its CA list, using certificates made
 * for the run. initTestCase() has openssl create four certificates and lays them out as files and
 * folders that later tests find by fixed relative names. Table-driven tests pair a _data() slot
 * with the slot that runs once for each row, while the others walk one or more WebManager objects
 * through a sequence of setter calls. What the CA list holds is judged through isInCaList(), which
 * changes the object it probes, so tests build their own WebManager objects and share only the
 * certificates and the temporary folder.
 */
#include <memory>

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "FifoWatch.h"
#include "LogCapture.h"
#include "RavixTest.h"
#include "core/WebManager.h"

// The TLS trust policy of WebManager without a network: the error decision, the policy
// setters and the CA file and folder. Self-contained (it makes its certificates with the
// openssl command line), so the unprivileged re-run can check the unreadable-file cases.
class WebManagerPolicyTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs initTestCase() before the other slots, and a failure in it keeps them from
    // running. A slot ending in _data() is not a test of its own: it fills the table for the slot
    // with the same name.
    void initTestCase();

    void decidesSslErrors_data();
    void decidesSslErrors();
    void toleratedListGainsUntrustedOnlyWhenNotEmpty_data();
    void toleratedListGainsUntrustedOnlyWhenNotEmpty();
    void ignoreAllKeepsTrustedAndSwitchingBackDropsThem();
    void addTrustedCertificateHoldsEachCertificateOnce();
    void systemRootsStayTrustedUnderOwnCaList();

    void loadsCaFileAndFolder_data();
    void loadsCaFileAndFolder();
    void emptyPathsResetToPlatformDefault();
    void unreadableCaFilesFailOrAreSkipped();
    void caFileThatIsNoBundleIsRefused_data();
    void caFileThatIsNoBundleIsRefused();

private:
    QSslCertificate makeCertificate(const QString& name);
    QString path(const QString& relative) const;
    static bool isInCaList(WebManager& web, const QSslCertificate& certificate);

    // Root of all fixture files; path() resolves names against it. The folder and its contents are
    // removed when the test object is destroyed.
    QTemporaryDir m_dir;
    // name -> certificate; "ca1" goes into the CA file, "ca2" and "ca3" into the folder.
    QMap<QString, QSslCertificate> m_certificates;
};

// QtTest keeps table cells as meta-type values, so this list type has to be declared before
// addColumn() and QFETCH use it. The macro must stand outside any namespace.
Q_DECLARE_METATYPE(QList<QSslError::SslError>)

namespace {

// The first three are the concrete causes the tests put on the tolerated list. kUntrusted is the
// general verdict that accompanies them, and setIgnoredSslErrors() appends it by itself.
const QSslError::SslError kSelfSigned = QSslError::SelfSignedCertificate;
const QSslError::SslError kExpired = QSslError::CertificateExpired;
const QSslError::SslError kHostMismatch = QSslError::HostNameMismatch;
const QSslError::SslError kUntrusted = QSslError::CertificateUntrusted;

// Counts as success only if openssl started, ended within 30 seconds, did not crash and returned
// 0. A missing openssl binary gives false as well, since waitForFinished() fails for a process
// that never started.
bool runTool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A failed open marks the running test as failed, but QVERIFY2 returns only from this helper, so
// the caller goes on. The bytes are flushed when the QFile goes out of scope, so the file can be
// read as soon as the helper returns.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
}

} // namespace

void WebManagerPolicyTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Each certificate has its own key and subject, so finding one in a CA list tells which
    // fixture it was loaded from. "peer" is written to none of the CA fixtures and plays the
    // server certificate that a user accepts.
    for (const char* name : {"ca1", "ca2", "ca3", "peer"}) {
        const QSslCertificate certificate = makeCertificate(QString::fromLatin1(name));
        QVERIFY2(!certificate.isNull(), name);
        m_certificates.insert(QString::fromLatin1(name), certificate);
    }
    const QByteArray ca1 = m_certificates.value(QStringLiteral("ca1")).toPem();
    const QByteArray ca2 = m_certificates.value(QStringLiteral("ca2")).toPem();
    const QByteArray ca3 = m_certificates.value(QStringLiteral("ca3")).toPem();

    writeFile(path(QStringLiteral("ca-file.pem")), ca1);
    writeFile(path(QStringLiteral("no-pem.txt")), "just text, no certificate\n");

    QDir root(m_dir.path());
    // "subfolders/inner.pem" is created as a directory although its name looks like a certificate
    // file. With "deeper" beside it, the folder holds no regular file at its top level, which is
    // what the "only subfolders" row relies on.
    for (const char* folder : {"good", "der", "empty", "subfolders/inner.pem", "subfolders/deeper", "garbage"}) {
        QVERIFY(root.mkpath(QString::fromLatin1(folder)));
    }
    writeFile(path(QStringLiteral("good/a.pem")), ca2);
    writeFile(path(QStringLiteral("good/b.crt")), ca3);
    // Outside the name patterns, so its certificate must not be loaded.
    writeFile(path(QStringLiteral("good/notes.txt")), ca1);
    // A genuine certificate in binary form. The table expects code 6 for this folder, not 5: the
    // file counts as a candidate by its name, but yields no certificate.
    writeFile(path(QStringLiteral("der/ca2.der")), m_certificates.value(QStringLiteral("ca2")).toDer());
    // Must stay one level down: the "only subfolders" row would no longer get code 5 if the folder
    // were searched recursively.
    writeFile(path(QStringLiteral("subfolders/deeper/ca.pem")), ca2);
    // Has the opening PEM marker but neither valid base64 nor an end marker, so the name matches
    // while parsing gives nothing.
    writeFile(path(QStringLiteral("garbage/junk.pem")), "-----BEGIN CERTIFICATE-----\nnot base64 at all\n");
}

// Each row holds the reported errors, the facts about the peer certificate and the policy, then
// the expected decision. The last column says whether the "not in ignored list" line must appear,
// which separates refusals over an unlisted error kind from refusals for other reasons.
void WebManagerPolicyTest::decidesSslErrors_data()
{
    QTest::addColumn<QList<QSslError::SslError>>("errorKinds");
    QTest::addColumn<bool>("hasPeer");
    QTest::addColumn<bool>("isExpired");
    QTest::addColumn<bool>("isSelfSigned");
    QTest::addColumn<QList<QSslError::SslError>>("allowed");
    QTest::addColumn<bool>("ignoreAll");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("logsNotInList");

    using Kinds = QList<QSslError::SslError>;
    const Kinds all = {kSelfSigned, kExpired, kHostMismatch};
    const int refuse = int(WebManager::SslErrorDecision::Refuse);
    const int listed = int(WebManager::SslErrorDecision::IgnoreListed);
    const int ignoreAll = int(WebManager::SslErrorDecision::IgnoreAll);

    // kinds, peer present, expired, self-signed, allowed causes, ignore all, decision, "not in list" line
    QTest::newRow("untrusted alone, no cause, all allowed")
        << Kinds{kUntrusted} << true << false << false << all << false << refuse << false;
    QTest::newRow("self-signed kind, allowed")
        << Kinds{kSelfSigned} << true << false << true << Kinds{kSelfSigned} << false << listed << false;
    // The error list names only the general verdict, so the cause has to come from the peer facts:
    // the peer is self-signed and that cause is allowed, hence IgnoreListed.
    QTest::newRow("untrusted for a self-signed peer, allowed")
        << Kinds{kUntrusted} << true << false << true << Kinds{kSelfSigned} << false << listed << false;
    // The stored list is {expired, untrusted}, so the reported kind is on it and no log line is
    // due. The decision is still Refuse, because the peer's actual cause, self-signed, is not
    // allowed.
    QTest::newRow("untrusted for a self-signed peer, only expired allowed")
        << Kinds{kUntrusted} << true << false << true << Kinds{kExpired} << false << refuse << false;
    QTest::newRow("untrusted for an expired peer, allowed")
        << Kinds{kUntrusted} << true << true << false << Kinds{kExpired} << false << listed << false;
    // Neither peer fact is set here; the host mismatch in the same error list is the allowed cause
    // that accounts for "untrusted".
    QTest::newRow("untrusted with wrong host, mismatch allowed")
        << Kinds{kHostMismatch, kUntrusted} << true << false << false << Kinds{kHostMismatch} << false << listed
        << false;
    // One allowed cause does not cover a second problem: the self-signed peer would pass, but the
    // host mismatch is not on the list and forces the refusal.
    QTest::newRow("self-signed peer on wrong host, self-signed allowed")
        << Kinds{kUntrusted, kHostMismatch} << true << false << true << Kinds{kSelfSigned} << false << refuse << true;
    QTest::newRow("expired kind, others allowed")
        << Kinds{kExpired} << true << true << false << Kinds{kSelfSigned, kHostMismatch} << false << refuse << true;
    // Allowing all three causes does not extend to an unknown issuer, which is a kind of its own
    // and is logged as not listed.
    QTest::newRow("issuer unknown, all allowed")
        << Kinds{QSslError::UnableToGetLocalIssuerCertificate, kUntrusted} << true << false << false << all << false
        << refuse << true;
    // An empty list stays empty in the setter, so nothing is tolerated. The refusal comes without
    // the log line, unlike one caused by a kind missing from a filled list.
    QTest::newRow("empty list, ignore-all off")
        << Kinds{kSelfSigned} << true << false << true << Kinds{} << false << refuse << false;
    // The kind is on the list, yet without a peer certificate there is nothing to base an
    // exception on, so the answer is Refuse.
    QTest::newRow("no peer certificate")
        << Kinds{kSelfSigned} << false << false << false << Kinds{kSelfSigned} << false << refuse << false;
    // Ignore-all does not consult the list: it is empty here and the unknown issuer still passes.
    QTest::newRow("ignore all, any kinds")
        << Kinds{QSslError::UnableToGetLocalIssuerCertificate, kUntrusted, kExpired} << true << true << false
        << Kinds{} << true << ignoreAll << false;
    // A missing peer certificate outranks even ignore-all.
    QTest::newRow("ignore all, no peer certificate")
        << Kinds{kSelfSigned} << false << false << false << Kinds{} << true << refuse << false;
}

void WebManagerPolicyTest::decidesSslErrors()
{
    QFETCH(QList<QSslError::SslError>, errorKinds);
    QFETCH(bool, hasPeer);
    QFETCH(bool, isExpired);
    QFETCH(bool, isSelfSigned);
    QFETCH(QList<QSslError::SslError>, allowed);
    QFETCH(bool, ignoreAll);
    QFETCH(int, expected);
    QFETCH(bool, logsNotInList);

    // The tolerated list as the owners build it, through the setter that appends "untrusted".
    WebManager web;
    web.setIgnoredSslErrors(allowed);
    WebManager::PeerCertificateFacts peer;
    peer.isPresent = hasPeer;
    peer.isExpired = isExpired;
    peer.isSelfSigned = isSelfSigned;

    // Created after the setter call, so the lines examined below come from the decision and not
    // from building the list.
    const RavixTest::LogCapture capture(RavixTest::LogCapture::Echo::WarningsAndWorse);
    const WebManager::SslErrorDecision decision =
        WebManager::decideSslErrors(errorKinds, peer, web.getIgnoredSslErrors(), ignoreAll);
    QCOMPARE(int(decision), expected);
    QCOMPARE(capture.anyContains(QStringLiteral("SSL Error not in ignored list: ")), logsNotInList);
}

// The setter appends "untrusted" to a list with entries and leaves an empty one empty. Otherwise a
// list that allows nothing would come back holding one tolerated kind.
void WebManagerPolicyTest::toleratedListGainsUntrustedOnlyWhenNotEmpty_data()
{
    QTest::addColumn<QList<QSslError::SslError>>("given");
    QTest::addColumn<QList<QSslError::SslError>>("stored");

    using Kinds = QList<QSslError::SslError>;
    QTest::newRow("self-signed") << Kinds{kSelfSigned} << Kinds{kSelfSigned, kUntrusted};
    QTest::newRow("all three, owners' order") << Kinds{kSelfSigned, kExpired, kHostMismatch}
                                              << Kinds{kSelfSigned, kExpired, kHostMismatch, kUntrusted};
    QTest::newRow("empty") << Kinds{} << Kinds{};
    // The setter does not look for duplicates: a given {untrusted} is stored as {untrusted,
    // untrusted}.
    QTest::newRow("untrusted already there") << Kinds{kUntrusted} << Kinds{kUntrusted, kUntrusted};
}

void WebManagerPolicyTest::toleratedListGainsUntrustedOnlyWhenNotEmpty()
{
    QFETCH(QList<QSslError::SslError>, given);
    QFETCH(QList<QSslError::SslError>, stored);

    WebManager web;
    // Fills the list first, so that the second call has something to replace. In the "empty" row
    // the result must be empty, which would not hold if the setter added to the old entries or
    // ignored an empty argument.
    web.setIgnoredSslErrors({kExpired});
    web.setIgnoredSslErrors(given);
    QCOMPARE(web.getIgnoredSslErrors(), stored);
}

// Turning ignore-all on leaves accepted certificates in place; turning it off clears them from
// both the trusted list and the CA list. Setting a tolerated list clears them too.
void WebManagerPolicyTest::ignoreAllKeepsTrustedAndSwitchingBackDropsThem()
{
    const QSslCertificate peer = m_certificates.value(QStringLiteral("peer"));
    const RavixTest::LogCapture capture(RavixTest::LogCapture::Echo::WarningsAndWorse);
    WebManager web;
    QVERIFY(web.addTrustedCertificate(peer));

    web.setIgnoreAllSSLErrors(true);
    QVERIFY(web.getIgnoreAllSSLErrors());
    QCOMPARE(web.getTrustedCertificates(), QList<QSslCertificate>{peer});
    QVERIFY(capture.hasMessage(QtDebugMsg, QStringLiteral("Ignoring all ssl errors. This is a security risk!")));

    web.setIgnoreAllSSLErrors(false);
    QVERIFY(!web.getIgnoreAllSSLErrors());
    QVERIFY(web.getTrustedCertificates().isEmpty());
    QVERIFY(capture.hasMessage(QtDebugMsg, QStringLiteral("SSL error checking enabled")));
    QVERIFY(capture.anyContains(QStringLiteral("WebManager: Removed certificate from trusted CAs:")));
    // Gone from the CA list too: adding it again takes it in as new.
    QVERIFY(!isInCaList(web, peer));

    // The probe just above has already put the peer back, so this call finds it present and still
    // reports success. The trusted list is therefore filled when the next setter has to empty it.
    QVERIFY(web.addTrustedCertificate(peer));
    web.setIgnoredSslErrors({kSelfSigned});
    QVERIFY(web.getTrustedCertificates().isEmpty());
    QVERIFY(!isInCaList(web, peer));
}

void WebManagerPolicyTest::addTrustedCertificateHoldsEachCertificateOnce()
{
    const QSslCertificate peer = m_certificates.value(QStringLiteral("peer"));
    WebManager web;

    // A null certificate is refused with code 4. That error is also the marker for the last check,
    // which needs a recorded error that later successful calls could wrongly clear.
    QVERIFY(!web.addTrustedCertificate(QSslCertificate()));
    QCOMPARE(web.getLastErrorCode(), 4);
    QCOMPARE(web.getLastErrorMessage(), QStringLiteral("WebManager::addTrustedCertificate: Invalid certificate provided"));

    QVERIFY(web.addTrustedCertificate(peer));
    // Adding the same certificate again returns true but creates no second entry.
    QVERIFY(web.addTrustedCertificate(peer));
    QCOMPARE(web.getTrustedCertificates(), QList<QSslCertificate>{peer});

    // Already a CA through the CA file: accepted, but not one of the trusted certificates.
    QVERIFY(web.setCaFileAndDirectory(path(QStringLiteral("ca-file.pem")), QString()));
    QVERIFY(web.addTrustedCertificate(m_certificates.value(QStringLiteral("ca1"))));
    // Two things hold at once: ca1 has not joined the trusted certificates, and loading a CA file
    // has not dropped the peer accepted before it.
    QCOMPARE(web.getTrustedCertificates(), QList<QSslCertificate>{peer});
    // A successful call leaves the recorded error alone.
    QCOMPARE(web.getLastErrorCode(), 4);
}

void WebManagerPolicyTest::systemRootsStayTrustedUnderOwnCaList()
{
    const QList<QSslCertificate> systemRoots = QSslConfiguration::systemCaCertificates();
    // Without an installed root there is nothing to look for, so the test is skipped instead of
    // failing on a bare machine.
    if (systemRoots.isEmpty()) {
        QSKIP("no system CA certificates installed (Debian package ca-certificates)");
    }
    const QSslCertificate root = systemRoots.first();

    // Regression: setting an own CA list on Linux once switched off Qt's lookup of the
    // system roots, so a CA file or an accepted certificate made every public server fail.
    WebManager web;
    QVERIFY(web.setCaFileAndDirectory(path(QStringLiteral("ca-file.pem")), path(QStringLiteral("good"))));
    QVERIFY(isInCaList(web, root));

    WebManager other;
    // Accepting the peer gives the object a CA list of its own. The root is then accepted without
    // being counted, so the size stays 1; a size of 2 would mean that the system roots had been
    // lost from the list.
    QVERIFY(other.addTrustedCertificate(m_certificates.value(QStringLiteral("peer"))));
    QVERIFY(other.addTrustedCertificate(root));
    QCOMPARE(other.getTrustedCertificates().size(), 1);
}

// "loaded" names those of ca1 to ca3 that must be in the CA list afterwards, and an empty
// "debugLine" means that no log line is checked. Code 5 stands for a folder without matching
// files, code 6 for matching files that gave no certificate.
void WebManagerPolicyTest::loadsCaFileAndFolder_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("isOk");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("loaded");
    QTest::addColumn<QString>("debugLine");

    const QString caFile = path(QStringLiteral("ca-file.pem"));
    const QString noPem = path(QStringLiteral("no-pem.txt"));
    const QString good = path(QStringLiteral("good"));
    const QString missingFile = path(QStringLiteral("missing.pem"));
    const QString missingFolder = path(QStringLiteral("missing-folder"));
    const QString prefix = QStringLiteral("WebManager::setCaFileAndDirectory: ");

    QTest::newRow("CA file") << caFile << QString() << true << 0 << QString() << QStringList{"ca1"}
                             << QStringLiteral("Added 1 certificates from file: ") + caFile;
    // A readable file without certificates is a success with a count of 0, whereas a folder that
    // yields none is an error.
    QTest::newRow("file without PEM") << noPem << QString() << true << 0 << QString() << QStringList{}
                                      << QStringLiteral("Added 0 certificates from file: ") + noPem;
    // The folder holds three files, but the count is 2 because notes.txt is passed over by name.
    // If it were read, ca1 would also turn up in the list and fail the row.
    QTest::newRow("folder of pem and crt") << QString() << good << true << 0 << QString() << QStringList{"ca2", "ca3"}
                                           << QStringLiteral("Added 2 certificates from directory: ") + good;
    QTest::newRow("file and folder") << caFile << good << true << 0 << QString()
                                     << QStringList{"ca1", "ca2", "ca3"}
                                     << QStringLiteral("Added 2 certificates from directory: ") + good;
    const QString der = path(QStringLiteral("der"));
    QTest::newRow("folder of DER only") << QString() << der << false << 6
                                        << prefix + QStringLiteral("No valid certificates found in directory: ") + der
                                        << QStringList{} << QString();
    const QString garbage = path(QStringLiteral("garbage"));
    QTest::newRow("folder of garbage") << QString() << garbage << false << 6
                                       << prefix + QStringLiteral("No valid certificates found in directory: ") + garbage
                                       << QStringList{} << QString();
    const QString empty = path(QStringLiteral("empty"));
    QTest::newRow("empty folder") << QString() << empty << false << 5
                                  << prefix + QStringLiteral("No certificate files found in directory: ") + empty
                                  << QStringList{} << QString();
    const QString subfolders = path(QStringLiteral("subfolders"));
    QTest::newRow("only subfolders") << QString() << subfolders << false << 5
                                     << prefix + QStringLiteral("No certificate files found in directory: ") + subfolders
                                     << QStringList{} << QString();
    // The two sources are handled separately: the missing file makes the call return false with
    // code 1, yet the folder's certificates are loaded all the same. The next row shows the
    // reverse case with code 2.
    QTest::newRow("missing file, good folder") << missingFile << good << false << 1
                                               << prefix + QStringLiteral("CA file does not exist: ") + missingFile
                                               << QStringList{"ca2", "ca3"}
                                               << QStringLiteral("CA file does not exist: ") + missingFile;
    QTest::newRow("good file, missing folder") << caFile << missingFolder << false << 2
                                               << prefix + QStringLiteral("CA directory does not exist: ") + missingFolder
                                               << QStringList{"ca1"} << QString();
    QTest::newRow("both empty") << QString() << QString() << true << 0 << QString() << QStringList{} << QString();
}

void WebManagerPolicyTest::loadsCaFileAndFolder()
{
    QFETCH(QString, file);
    QFETCH(QString, folder);
    QFETCH(bool, isOk);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QStringList, loaded);
    QFETCH(QString, debugLine);

    const RavixTest::LogCapture capture(RavixTest::LogCapture::Echo::WarningsAndWorse);
    WebManager web;
    QCOMPARE(web.setCaFileAndDirectory(file, folder), isOk);
    QCOMPARE(web.getLastErrorCode(), code);
    QCOMPARE(web.getLastErrorMessage(), message);
    // Both paths are kept as given even when loading failed, so the getters report what was asked
    // for and not what was loaded.
    QCOMPARE(web.getCaFile(), file);
    QCOMPARE(web.getCaDirectory(), folder);
    if (!debugLine.isEmpty()) {
        QVERIFY2(capture.hasMessage(QtDebugMsg, debugLine), qPrintable(capture.messages().join(QLatin1Char('\n'))));
    }
    // Each name is probed once, as a probe adds what it does not find. In the "missing file, good
    // folder" row the ca1 probe raises the trusted count from 0 to 1 and answers false; ca2 and
    // ca3 then leave it at 1 and answer true, matching the "loaded" column.
    for (const QString& name : {QStringLiteral("ca1"), QStringLiteral("ca2"), QStringLiteral("ca3")}) {
        QVERIFY2(isInCaList(web, m_certificates.value(name)) == loaded.contains(name), qPrintable(name));
    }
}

void WebManagerPolicyTest::emptyPathsResetToPlatformDefault()
{
    WebManager web;
    // Fails because of the empty folder, but leaves both paths set, so the following call has a
    // state to reset.
    QVERIFY(!web.setCaFileAndDirectory(path(QStringLiteral("ca-file.pem")), path(QStringLiteral("empty"))));
    QVERIFY(web.setCaFileAndDirectory(QString(), QString()));
    QVERIFY(web.getCaFile().isEmpty());
    QVERIFY(web.getCaDirectory().isEmpty());
    QVERIFY(!isInCaList(web, m_certificates.value(QStringLiteral("ca1"))));
}

// An unreadable CA file given directly is an error. Inside a folder such a file is skipped, and
// the call fails only if no certificate remains.
void WebManagerPolicyTest::unreadableCaFilesFailOrAreSkipped()
{
    QDir root(m_dir.path());
    QVERIFY(root.mkpath(QStringLiteral("mixed")));
    QVERIFY(root.mkpath(QStringLiteral("unreadable-only")));
    const QString lockedFile = path(QStringLiteral("locked.pem"));
    writeFile(lockedFile, m_certificates.value(QStringLiteral("ca1")).toPem());
    writeFile(path(QStringLiteral("mixed/a.pem")), m_certificates.value(QStringLiteral("ca2")).toPem());
    writeFile(path(QStringLiteral("mixed/b.pem")), m_certificates.value(QStringLiteral("ca3")).toPem());
    writeFile(path(QStringLiteral("unreadable-only/c.pem")), m_certificates.value(QStringLiteral("ca3")).toPem());
    for (const char* locked : {"locked.pem", "mixed/b.pem", "unreadable-only/c.pem"}) {
        QVERIFY(QFile::setPermissions(path(QString::fromLatin1(locked)), QFileDevice::Permissions()));
    }
    // Permission bits do not stop a privileged user such as root, so the test tries the locked
    // file itself instead of checking the user. If it opens, the failures expected below cannot
    // occur.
    if (QFile(lockedFile).open(QIODevice::ReadOnly)) {
        QSKIP("running with permission to read every file; the unprivileged re-run covers this");
    }

    const RavixTest::LogCapture capture(RavixTest::LogCapture::Echo::WarningsAndWorse);
    WebManager web;
    QVERIFY(!web.setCaFileAndDirectory(lockedFile, QString()));
    // Code 3, not 1: the file exists but cannot be opened.
    QCOMPARE(web.getLastErrorCode(), 3);
    QCOMPARE(web.getLastErrorMessage(), QStringLiteral("WebManager::setCaFileAndDirectory: Failed to open CA file: ") + lockedFile);

    WebManager mixed;
    const QString mixedFolder = path(QStringLiteral("mixed"));
    QVERIFY(mixed.setCaFileAndDirectory(QString(), mixedFolder));
    QCOMPARE(mixed.getLastErrorCode(), 0);
    QVERIFY(capture.hasMessage(QtDebugMsg, QStringLiteral("Added 1 certificates from directory: ") + mixedFolder));
    // The skipped file leaves no trace in the log; only the count of 1 out of two files shows it.
    QVERIFY(!capture.anyContains(QStringLiteral("b.pem")));
    QVERIFY(isInCaList(mixed, m_certificates.value(QStringLiteral("ca2"))));

    WebManager none;
    QVERIFY(!none.setCaFileAndDirectory(QString(), path(QStringLiteral("unreadable-only"))));
    // The file matches by name, so the folder is not taken as empty (5) but as one without valid
    // certificates (6).
    QCOMPARE(none.getLastErrorCode(), 6);
}

void WebManagerPolicyTest::caFileThatIsNoBundleIsRefused_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("code");

    QDir root(m_dir.path());
    QVERIFY(root.mkpath(QStringLiteral("oversized")));
    // A certificate at its start, then far more than any bundle holds: read whole, it was
    // taken as a CA list.
    const QByteArray ca1 = m_certificates.value(QStringLiteral("ca1")).toPem();
    for (const char* name : {"oversized.pem", "oversized/huge.pem"}) {
        QFile huge(path(QString::fromLatin1(name)));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        QCOMPARE(huge.write(ca1), ca1.size());
        // Grows the file to 9437184 bytes, with zeros after the certificate. Its start remains
        // valid PEM, so only its size gives a reason to refuse it.
        QVERIFY(huge.resize(9 * 1024 * 1024));
    }
    // Reading the null device gives an empty file, which by its content would pass as "0
    // certificates" with code 0, like the file without PEM. The expected code 3 therefore shows
    // that the kind of file is checked, through the link.
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), path(QStringLiteral("device.pem"))));

    // Only the path is set here; the test body creates the pipe when it reaches this row.
    QTest::newRow("FIFO") << path(QStringLiteral("fifo.pem")) << QString() << 3;
    QTest::newRow("link to a device") << path(QStringLiteral("device.pem")) << QString() << 3;
    QTest::newRow("larger than a bundle") << path(QStringLiteral("oversized.pem")) << QString() << 3;
    // Within a folder the oversized file is passed over like an unreadable one, which leaves no
    // certificate and gives code 6 instead of 3.
    QTest::newRow("folder of an oversized file") << QString() << path(QStringLiteral("oversized")) << 6;
}

// A CA file that was a named pipe held the start in open(); one linked to /dev/zero was read
// until memory ran out.
void WebManagerPolicyTest::caFileThatIsNoBundleIsRefused()
{
    QFETCH(QString, file);
    QFETCH(QString, folder);
    QFETCH(int, code);

    // Opened by a reader, it is opened and closed by a writer at once: the old open() went on
    // with an empty file instead of waiting for ever.
    std::unique_ptr<RavixTest::FifoWatch> fifo;
    // Only the FIFO row needs the watch. It is held by a pointer outside the block so that it
    // lives on while setCaFileAndDirectory() runs. The path is cleared first because a pipe cannot
    // be created over an existing file.
    if (file.endsWith(QStringLiteral("fifo.pem"))) {
        QFile::remove(file);
        fifo = std::make_unique<RavixTest::FifoWatch>(file);
        QVERIFY(fifo->isValid());
    }
    const RavixTest::LogCapture capture(RavixTest::LogCapture::Echo::WarningsAndWorse);
    WebManager web;
    QVERIFY(!web.setCaFileAndDirectory(file, folder));
    QCOMPARE(web.getLastErrorCode(), code);
    // Both oversized files begin with ca1, so a reader that took just the first part of the file
    // would be caught here even if the error code were right.
    QVERIFY(!isInCaList(web, m_certificates.value(QStringLiteral("ca1"))));
}

// Makes a self-signed certificate with a new EC key, valid for 30 days, and returns a null
// certificate on any failure, which initTestCase() turns into a test failure.
QSslCertificate WebManagerPolicyTest::makeCertificate(const QString& name)
{
    const QString pemPath = path(name + QStringLiteral(".pem"));
    // -nodes and -subj keep openssl from asking for a passphrase or a subject name. With nobody to
    // answer, such a prompt could hold the run until the limit in runTool().
    const bool isMade = runTool({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                 QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                 QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                                 QStringLiteral("-keyout"), path(name + QStringLiteral(".key")), QStringLiteral("-out"),
                                 pemPath, QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                                 QStringLiteral("/CN=RAVIX test ") + name});
    if (!isMade) {
        return QSslCertificate();
    }
    QFile file(pemPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return QSslCertificate();
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromDevice(&file, QSsl::Pem);
    // From here on the certificate lives in memory, and the tests write it out again under the
    // name and in the format they need. The key file stays in the temporary folder.
    QFile::remove(pemPath);
    // value(0) returns a null certificate for an empty list, where first() would require an entry.
    return certificates.value(0);
}

QString WebManagerPolicyTest::path(const QString& relative) const
{
    return m_dir.filePath(relative);
}

// The one public view of the CA list: a certificate already in it is accepted without
// joining the trusted certificates. The probe leaves a missing one added.
bool WebManagerPolicyTest::isInCaList(WebManager& web, const QSslCertificate& certificate)
{
    // The answer holds only for the first probe of a missing certificate: that call adds it and
    // returns false, and a second one finds it present and returns true. A refused certificate,
    // such as a null one, also gives false.
    const qsizetype before = web.getTrustedCertificates().size();
    return web.addTrustedCertificate(certificate) && web.getTrustedCertificates().size() == before;
}

// The class with Q_OBJECT is declared in a source file and not in a header, so the moc output has
// to be included here, after the class definition.
RAVIX_TEST_GUILESS_MAIN(WebManagerPolicyTest)
#include "WebManagerPolicyTest.moc"
