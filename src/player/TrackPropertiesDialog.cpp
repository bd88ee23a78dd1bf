#include "player/TrackPropertiesDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "library/LibraryManager.h"

TrackPropertiesDialog::TrackPropertiesDialog(const TrackPropertiesInfo& info, QWidget* parent)
    : QDialog(parent)
    , m_info(info)
{
    setObjectName(QStringLiteral("TrackPropertiesDialog"));
    setModal(true);
    setWindowTitle(tr("Track Properties") + QStringLiteral(" - ") + info.title);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(info.title, this);
    // A title is shown as its characters, never as markup.
    title->setTextFormat(Qt::PlainText);
    layout->addWidget(title);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QList<int> TrackPropertiesDialog::trackTagUids() const
{
    if (m_answers) {
        return m_answers->tagUids;
    }
    QList<int> uids;
    const QList<LibraryTag> tags = LibraryManager::instance()->getAllTags();
    for (const QString& name : m_info.tags) {
        for (const LibraryTag& tag : tags) {
            if (tag.name == name) {
                uids << tag.uid;
                break;
            }
        }
    }
    return uids;
}

QStringList TrackPropertiesDialog::trackTagNames() const
{
    return m_answers ? m_answers->tagNames : m_info.tags;
}

QString TrackPropertiesDialog::comment() const
{
    return m_answers ? m_answers->comment : m_info.comment;
}

double TrackPropertiesDialog::audioStart() const
{
    return m_answers ? m_answers->audioStart : m_info.silenceStartEnd;
}

double TrackPropertiesDialog::audioEnd() const
{
    return m_answers ? m_answers->audioEnd : m_info.silenceEndStart;
}

void TrackPropertiesDialog::setAnswers(const QList<int>& tagUids, const QStringList& tagNames, const QString& comment,
                                       double audioStart, double audioEnd)
{
    m_answers = Answers{tagUids, tagNames, comment, audioStart, audioEnd};
}
