/*
 * Builds a licence page from one static table and shows it in a dialog. The constructor turns the
 * table into HTML once, so later changes of language do not reach the text. componentNames walks
 * the same table, which keeps its names and order equal to the page's. Both ways of closing leave
 * the dialog object alive, ready to be shown again.
 */
#include "LicensesWindow.h"

#include <QKeySequence>
#include <QShortcut>

#include "ui_LicensesWindow.h"

namespace {

// The strings are UTF-8 literals, held by pointer and never freed. Only license may be null;
// pageHtml converts the others without a check.
struct Component {
    const char* name;
    const char* license; // shown only where the heading does not say it all
    const char* source;
    bool hasTwoSources;
};

// One heading of the page with its components, both shown in the order of the table.
struct Family {
    const char* heading;
    QList<Component> components;
};

// What the Linux build links (the executable's own libraries and those it loads through Qt's
// plug-ins) and embeds, each under the licence of its Debian copyright file. A library added
// to the build needs its entry here; a test compares this list with the executable.
const QList<Family>& families()
{
    // Built on the first call and kept until the program ends, so callers may hold the returned
    // reference.
    static const QList<Family> list = {
        {"LGPL v3",
         {{"Qt 6 (Core, Gui, Widgets, Network, Sql and their plug-ins)", "LGPL-3 or GPL-2", "https://code.qt.io/cgit/qt/",
           false}}},
        {"GPL v2 (or later)",
         {{"FFmpeg (libavformat, libavcodec, libavutil, libswresample)", nullptr, "https://git.ffmpeg.org/ffmpeg.git",
           false}}},
        {"LGPL v2.1 (or later)",
         {{"GNU C library", nullptr, "https://sourceware.org/git/glibc.git", false},
          {"ALSA library (libasound)", nullptr, "https://github.com/alsa-project/alsa-lib", false},
          {"JACK Audio Connection Kit (libjack)", nullptr, "https://github.com/jackaudio/jack2", false}}},
        {"LGPL v2 (or later)", {{"LAME (libmp3lame)", nullptr, "https://sourceforge.net/projects/lame/", false}}},
        {"GPL v3 (or later) with the GCC Runtime Library Exception",
         {{"GCC runtime (libstdc++, libgcc_s)", nullptr, "https://gcc.gnu.org/git/gcc.git", false}}},
        {"MIT (or similar permissive)",
         {{"PortAudio", nullptr, "https://github.com/PortAudio/portaudio", false},
          {"PortMidi", nullptr, "https://github.com/PortMidi/portmidi", false},
          {"libxcb", nullptr, "https://gitlab.freedesktop.org/xorg/lib/libxcb", false},
          {"libcurl", "curl license", "https://github.com/curl/curl", false}}},
        {"BSD (2- or 3-clause)",
         {{"libvorbis and libvorbisenc", nullptr, "https://gitlab.xiph.org/xiph/vorbis", false},
          {"libogg", nullptr, "https://gitlab.xiph.org/xiph/ogg", false},
          {"libopus", nullptr, "https://gitlab.xiph.org/xiph/opus", false},
          {"FLAC / FLAC++", nullptr, "https://gitlab.xiph.org/xiph/flac", false},
          {"libsamplerate", nullptr, "https://github.com/libsndfile/libsamplerate", false}}},
        {"MPL-2.0", {{"libsrt", nullptr, "https://github.com/Haivision/srt", false}}},
        {"Apache-2.0", {{"OpenSSL 3", nullptr, "https://github.com/openssl/openssl", false}}},
        {"Public domain", {{"SQLite", nullptr, "https://sqlite.org/src", false}}},
        {"ParaType Free Font License",
         {{"PT Sans and PT Mono", nullptr, "https://www.paratype.com/fonts/pt/pt-sans and https://www.paratype.com/fonts/pt/pt-mono",
           true}}},
        {"Custom permissive",
         {{"Fraunhofer FDK-AAC (used only when installed on the system; not part of RAVIX)",
           "Fraunhofer FDK-AAC license", "https://github.com/mstorsjo/fdk-aac", false}}},
    };
    return list;
}

// Table strings are escaped before they enter the page, so a character such as & or < in a name
// shows as text. The three translated strings go in unescaped: a translation must itself be valid
// HTML and keep entities such as &lt;package&gt;. They use the window's tr() because this free
// function has no translation context of its own.
QString pageHtml()
{
    QString html = QStringLiteral(
        "<html><body style=\"font-family: 'PT Sans'; font-size: 13pt;\">"
        "<p style=\"font-size: 16pt; font-weight: bold;\">%1</p>"
        "<p style=\"color: white; font-size: 10.5pt;\">%2</p>"
        "<p style=\"color: white; font-size: 10.5pt;\">%3</p>")
                       .arg(LicensesWindow::tr("Open-Source Licenses"),
                            LicensesWindow::tr("RAVIX uses the open-source components below, grouped by licence. "
                                               "A component under the LGPL may be replaced with a compatible "
                                               "version of the library. The location of each component's source "
                                               "code is given."),
                            LicensesWindow::tr("The full licence texts come with the installed libraries: see "
                                               "/usr/share/doc/&lt;package&gt;/copyright of each Debian package "
                                               "the program uses."));
    for (const Family& family : families()) {
        html += QStringLiteral("<h2>%1</h2>").arg(QString::fromUtf8(family.heading).toHtmlEscaped());
        for (const Component& component : family.components) {
            html += QStringLiteral("<p><b>%1</b><br/>").arg(QString::fromUtf8(component.name).toHtmlEscaped());
            // LAME has no licence text, so its heading alone speaks for it; libcurl sits under the
            // MIT heading and gets its own "License: curl license" line.
            if (component.license) {
                html += QStringLiteral("License: %1<br/>").arg(QString::fromUtf8(component.license).toHtmlEscaped());
            }
            // The location is coloured text in a span, not an anchor, so it does not act as a
            // link. The font entry holds two addresses in one string and sets hasTwoSources to get
            // the plural label.
            html += QStringLiteral("%1<span style=\"color: #0366d6;\">%2</span></p>")
                        .arg(component.hasTwoSources ? QStringLiteral("Sources: ") : QStringLiteral("Source: "),
                             QString::fromUtf8(component.source).toHtmlEscaped());
        }
    }
    html += QStringLiteral("</body></html>");
    return html;
}

} // namespace

LicensesWindow::LicensesWindow(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::LicensesWindow)
{
    // Creates the child widgets, so it has to come before textEdit is used. It also connects
    // on_closeButton_clicked by name: renaming the slot or the button in the form breaks that
    // connection without a compile error.
    ui->setupUi(this);
    ui->textEdit->setHtml(pageHtml());
    auto* closeShortcut = new QShortcut(QKeySequence::Close, this);
    // Works wherever the focus is within this window, including the text area, but not while
    // another window is active.
    closeShortcut->setContext(Qt::WindowShortcut);
    connect(closeShortcut, &QShortcut::activated, this, &QDialog::close);
}

LicensesWindow::~LicensesWindow()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

QStringList LicensesWindow::componentNames()
{
    QStringList names;
    for (const Family& family : families()) {
        for (const Component& component : family.components) {
            // Raw names, neither escaped nor translated, so they can be compared with other plain
            // text.
            names << QString::fromUtf8(component.name);
        }
    }
    return names;
}

void LicensesWindow::on_closeButton_clicked()
{
    // Hides without a close event, unlike the shortcut, which goes through close().
    hide();
}
