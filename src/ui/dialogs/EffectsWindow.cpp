#include "ui/dialogs/EffectsWindow.h"

#include <QHBoxLayout>

#include "ui/dialogs/CompMeterWidget.h"

EffectsWindow::EffectsWindow(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Effects"));
    auto* layout = new QHBoxLayout(this);
    m_compMeter = new CompMeterWidget(this);
    m_compMeter->setObjectName(QStringLiteral("compMeter"));
    m_limiterMeter = new CompMeterWidget(this);
    m_limiterMeter->setObjectName(QStringLiteral("limiterMeter"));
    layout->addWidget(m_compMeter);
    layout->addWidget(m_limiterMeter);
}

EffectsWindow::~EffectsWindow() = default;

void EffectsWindow::disableRoutingChanges()
{
    m_routingChangeAllowed = false;
    ++m_routingLockCalls;
}

void EffectsWindow::enableRoutingChanges()
{
    m_routingChangeAllowed = true;
    ++m_routingLockCalls;
}

void EffectsWindow::detachVst3RackNode()
{
    m_rackNode = nullptr;
}

void EffectsWindow::setVst3RackNode(APVst3FxNode* rackNode)
{
    m_rackNode = rackNode;
}
