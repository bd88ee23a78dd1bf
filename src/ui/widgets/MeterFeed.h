#pragma once

#include <QMetaObject>

class APSignalSinkNode;
class VUMeterWidget;

// Carries the blocks of signal sinks to level meters. Every block still reaches its meter's
// updateVUMeterSlot on the GUI thread, with its own reference to the samples, but not in a
// queued call of its own: a station graph feeds ten meters per block, and a queued call for
// each wrote the GUI thread's wake-up descriptor ten times (a few microseconds each in a
// virtual machine) and woke that thread in the middle of the pass. The GUI thread takes the
// waiting blocks whenever its event loop comes round; blocks of the processing thread that
// have waited about a block for that wake it in one queued call, when that thread's loop is
// about to wait again. Blocks of one sink keep their order; a block whose meter is gone when
// its turn comes is dropped.
class MeterFeed
{
public:
    // Delivers the sink's blocks to the meter from now on. The connection ends with either of
    // them or with QObject::disconnect; blocks already on their way are still delivered.
    // GUI thread.
    static QMetaObject::Connection connect(APSignalSinkNode* sink, VUMeterWidget* meter);
};
