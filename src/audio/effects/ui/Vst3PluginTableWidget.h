#pragma once

#include <QStringList>
#include <QTableWidget>

class QMimeData;

// The table of rack slots. Rows can be dragged to a new place and ".vst3" bundles dropped on
// it from the file manager; both are only reported, the owner changes the rack. GUI thread.
class Vst3PluginTableWidget : public QTableWidget
{
    Q_OBJECT

public:
    explicit Vst3PluginTableWidget(QWidget* parent = nullptr);

    // The ".vst3" bundle paths among the URLs of a drag, in their order, trailing "/" and "\"
    // trimmed; empty for no data or no URLs.
    static QStringList bundlePaths(const QMimeData* mimeData);

signals:
    void pluginsReordered(int fromRow, int toRow);
    void pluginFilesDropped(QStringList filePaths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
