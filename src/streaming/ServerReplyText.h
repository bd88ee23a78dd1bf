#pragma once

#include <QCoreApplication>
#include <QString>

// A streaming server's own words as the operator reads them in a box: the station's
// "Connection failed" box and the Server Manager's connection test word a refused login alike
// and show the reply cleaned the same way. Plain functions, callable from any thread.
class ServerReplyText
{
    Q_DECLARE_TR_FUNCTIONS(ServerReplyText)

public:
    // A server's own text in a box: more than a screen's worth tells the operator nothing more.
    static constexpr int kMaxChars = 2048;

    // Whatever a server sent back, as a box shows it: line feeds only (a CR LF pair is one), no
    // other control character, and cut with a mark after kMaxChars characters.
    static QString plainText(const QString& received);
    // Why a login was refused, for a Streamer::FailedReason; any reason but a wrong password or
    // a mount point in use shows the server's reply, cleaned by plainText.
    static QString loginRefusal(int failedReason, const QString& serverResponse);
};
