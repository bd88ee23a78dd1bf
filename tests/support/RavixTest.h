/*
 * Supplies the main function of a test executable, in one form for tests with a GUI and one for
 * tests without. Each expansion creates the environment, the application and the test object as
 * locals, in that order, then hands the object to QTest::qExec, whose result becomes the exit
 * code. They are destroyed in reverse, so the environment outlasts both the application and the
 * test object.
 */
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QTest>

#include "TestEnvironment.h"

// Test mains: the environment exists before the application object, so Qt and every child
// process see the temporary HOME and XDG folders.
#define RAVIX_TEST_MAIN(TestObject)                                                                                  \
    int main(int argc, char* argv[])                                                                                 \
    {                                                                                                                \
        RavixTest::TestEnvironment environment;                                                                      \
        QApplication app(argc, argv);                                                                                \
        TestObject testObject;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                   \
        return QTest::qExec(&testObject, argc, argv);                                                                \
    }

// QCoreApplication needs no display, but a QWidget created under it aborts the program, so tests
// that show widgets need the other macro. Either one defines main, so an executable can use only
// one of them, once, with a class that is default-constructible.
#define RAVIX_TEST_GUILESS_MAIN(TestObject)                                                                          \
    int main(int argc, char* argv[])                                                                                 \
    {                                                                                                                \
        RavixTest::TestEnvironment environment;                                                                      \
        QCoreApplication app(argc, argv);                                                                            \
        TestObject testObject;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                   \
        return QTest::qExec(&testObject, argc, argv);                                                                \
    }
