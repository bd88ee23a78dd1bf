#include <QtTest>

#include "RavixTest.h"
#include "core/LastError.h"

class LastErrorTest : public QObject
{
    Q_OBJECT

private slots:
    void newRecordIsEmpty();
    void secondErrorReplacesBothFields();
    void extractsMethodName_data();
    void extractsMethodName();
};

void LastErrorTest::newRecordIsEmpty()
{
    const LastError error;
    QCOMPARE(error.getLastErrorCode(), 0);
    QVERIFY(error.getLastErrorMessage().isEmpty());
}

void LastErrorTest::secondErrorReplacesBothFields()
{
    LastError error;
    error.setLastError(QStringLiteral("first"), 3, LogLevel::Debug);
    error.setLastError(QStringLiteral("second"), 5, LogLevel::Debug);
    QCOMPARE(error.getLastErrorCode(), 5);
    QCOMPARE(error.getLastErrorMessage(), QStringLiteral("second"));
    QCOMPARE(error.getLastError().getLastErrorMessageStdString(), std::string("second"));
}

void LastErrorTest::extractsMethodName_data()
{
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("expected");

    QTest::newRow("free function") << "int main(int, char **)" << "main";
    QTest::newRow("virtual member") << "virtual APBaseNode::ErrorCode APMixerNode::connectSrcNode(APBaseNode *, int, int)"
                                    << "APMixerNode::connectSrcNode";
    QTest::newRow("pointer return") << "APBaseNode::InputPort *APBaseNode::getInputPort(int)"
                                    << "*APBaseNode::getInputPort";
    QTest::newRow("static member") << "static void FileLogger::setLogLevel(LogLevel)" << "FileLogger::setLogLevel";
    QTest::newRow("plain member") << "int AACEncoder::encode(float *, char *, int, int)" << "AACEncoder::encode";
    QTest::newRow("constructor") << "MainWindow::MainWindow(const CommandLineArgs &, QWidget *)"
                                 << "MainWindow::MainWindow(const CommandLineArgs &, QWidget *)";
    QTest::newRow("no parenthesis") << "main" << "main";
    QTest::newRow("no blank") << "foo(int)" << "foo";
    QTest::newRow("empty") << "" << "";
}

void LastErrorTest::extractsMethodName()
{
    QFETCH(QString, signature);
    QFETCH(QString, expected);
    QCOMPARE(methodName(signature.toStdString()), expected);
}

RAVIX_TEST_GUILESS_MAIN(LastErrorTest)
#include "LastErrorTest.moc"
