#include <QApplication>
#include <QWidget>

#include "core/Version.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("RAVIX"));
    QApplication::setOrganizationName(QStringLiteral("RAVIX"));
    QApplication::setApplicationVersion(QString::fromLatin1(Ravix::kVersion));

    QWidget window;
    window.setWindowTitle(QStringLiteral("RAVIX"));
    window.show();
    return app.exec();
}
