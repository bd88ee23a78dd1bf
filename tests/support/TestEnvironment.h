#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace RavixTest {

// Gives the test process (and every child it starts) its own HOME and XDG folders in a
// temporary directory, with TZ=UTC, LC_ALL=C.UTF-8 and the offscreen platform, so no test
// reads or writes the real ~/.config/RAVIX or ~/.local/state/RAVIX. Create it before the
// application object; the folders are removed when it goes.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();

    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    QString home() const;
    QString configHome() const;
    QString dataHome() const;
    QString stateHome() const;
    QString cacheHome() const;
    QString runtimeDir() const;

private:
    QTemporaryDir m_root;
};

// The one environment of this process, for tests that need its paths.
const TestEnvironment& testEnvironment();

} // namespace RavixTest
