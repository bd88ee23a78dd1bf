/*
 * Builds a fixed-size dialog that shows the current and the new version, the changes if there are
 * some, and a question with two buttons. It downloads nothing itself: the answer is the dialog's
 * result, accepted or rejected, for the caller to act on.
 */
#include "services/ui/UpdateDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Version.h"

namespace {

const int kWidthPx = 500;
const int kHeightPx = 400;
const int kChangesMaxHeightPx = 200;

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Version texts come from the update server; markup in them stays text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

UpdateDialog::UpdateDialog(const QString& currentVersion, const QString& newVersion,
                           const QStringList& changeLines, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("UpdateDialog"));
    setWindowTitle(tr("Update Available"));
    setFixedSize(kWidthPx, kHeightPx);

    auto* layout = new QVBoxLayout(this);
    // Each piece fills in its own %1 before the pieces are joined, so a "%1" inside a version text
    // is not replaced by a later argument.
    QLabel* versions = plainLabel(tr("A new version of %1 is available!\n\n").arg(QString::fromLatin1(Ravix::kProductName))
                                      + tr("Your version: %1\n").arg(currentVersion)
                                      + tr("New version: %1\n").arg(newVersion),
                                  this);
    versions->setWordWrap(true);
    layout->addWidget(versions);

    // With no change lines the heading and the box are both left out.
    if (!changeLines.isEmpty()) {
        QLabel* heading = plainLabel(tr("Changes:"), this);
        heading->setStyleSheet(QStringLiteral("font-weight: bold; margin-top: 10px;"));
        layout->addWidget(heading);
        auto* changes = new QPlainTextEdit(this);
        changes->setReadOnly(true);
        // Set as plain text, so markup in a change line is shown as written, as in the labels.
        changes->setPlainText(changeText(changeLines));
        changes->setMaximumHeight(kChangesMaxHeightPx);
        changes->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        changes->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        layout->addWidget(changes);
    }

    QLabel* question = plainLabel(tr("Would you like to download the update?"), this);
    question->setStyleSheet(QStringLiteral("margin-top: 10px;"));
    layout->addWidget(question);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* download = new QPushButton(tr("Download"), this);
    auto* close = new QPushButton(tr("Close"), this);
    buttons->addWidget(download);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(download, &QPushButton::clicked, this, &QDialog::accept);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

// Flattens the lines into one text, in their order: a line in square brackets becomes a version
// heading, any other line a bullet. For example, "[1.2]", "Fix", "[1.1]" gives "Version 1.2:", "•
// Fix", an empty line, "Version 1.1:".
QString UpdateDialog::changeText(const QStringList& changeLines)
{
    QString text;
    for (const QString& line : changeLines) {
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // The blank line only separates versions, so the text never starts with one.
            if (!text.isEmpty()) {
                text += QLatin1Char('\n');
            }
            text += tr("Version %1:\n").arg(line.mid(1, line.size() - 2));
        } else {
            text += QStringLiteral("\u2022 %1\n").arg(line);
        }
    }
    return text;
}
