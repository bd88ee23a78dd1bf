/*
 * Accepts two kinds of drop on a plug-in table: files from outside, filtered to .vst3 paths, and a
 * row dragged within the table. Neither changes the table here; the drop is reported by
 * pluginFilesDropped or pluginsReordered. The enter, move and drop handlers share bundlePaths, so
 * they agree on which files are welcome.
 */
#include "audio/effects/ui/Vst3PluginTableWidget.h"

#include <algorithm>

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

Vst3PluginTableWidget::Vst3PluginTableWidget(QWidget* parent)
    : QTableWidget(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(true);
    // Without overwrite mode the indicator can fall between rows, which dropEvent relies on to
    // tell above from below.
    setDragDropOverwriteMode(false);
    setDefaultDropAction(Qt::CopyAction);
}

QStringList Vst3PluginTableWidget::bundlePaths(const QMimeData* mimeData)
{
    QStringList paths;
    if (!mimeData || !mimeData->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : mimeData->urls()) {
        QString path = url.toLocalFile();
        if (path.isEmpty()) {
            continue;
        }
        // A trailing separator would leave QFileInfo an empty file name and so no suffix:
        // "/a/Foo.vst3/" becomes "/a/Foo.vst3". A lone "/" stays.
        while (path.size() >= 2 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))) {
            path.chop(1);
        }
        if (QFileInfo(path).suffix().compare(QLatin1String("vst3"), Qt::CaseInsensitive) == 0) {
            paths.append(path);
        }
    }
    return paths;
}

void Vst3PluginTableWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasUrls()) {
        QTableWidget::dragEnterEvent(event);
        return;
    }
    if (bundlePaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void Vst3PluginTableWidget::dragMoveEvent(QDragMoveEvent* event)
{
    if (!event->mimeData()->hasUrls()) {
        QTableWidget::dragMoveEvent(event);
        return;
    }
    if (bundlePaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void Vst3PluginTableWidget::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        const QStringList paths = bundlePaths(event->mimeData());
        if (paths.isEmpty()) {
            event->ignore();
            return;
        }
        emit pluginFilesDropped(paths);
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    // A row of this table: report the move and let the owner change the rack.
    const int fromRow = currentRow();
    const QModelIndex index = indexAt(event->position().toPoint());
    int toRow = rowCount();
    if (index.isValid()) {
        toRow = index.row() + (dropIndicatorPosition() == QAbstractItemView::BelowItem ? 1 : 0);
    }
    // Taking the row out moves later rows up by one. Dropping row 1 below row 3 gives 4, then 3,
    // its final index.
    if (toRow > fromRow) {
        --toRow;
    }
    toRow = std::max(toRow, 0);
    // In an empty table toRow ends at -1 here, and the check below emits nothing.
    if (toRow >= rowCount()) {
        toRow = rowCount() - 1;
    }
    if (fromRow >= 0 && toRow >= 0 && fromRow != toRow) {
        emit pluginsReordered(fromRow, toRow);
    }
    // Anything but a move action keeps the view that started the drag from removing the source row
    // itself.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}
