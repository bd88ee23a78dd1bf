#pragma once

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
//
// A sink has one connection of its own, made at its first meter and ended only with the sink,
// on its own thread; meters join and leave a list it reads. With the meter as the context of a
// connection whose slot is a function object, destroying the meter on the GUI thread while the
// processing thread emits through that connection makes the emitting thread call freed memory
// (Qt 6.4), and a window closing while the graph runs does just that.
class MeterFeed
{
public:
    // Delivers the sink's blocks to the meter from now on, until either of them goes or
    // disconnect ends it; a meter connected twice to one sink gets each block once. False
    // without a sink, a meter or an application. GUI thread.
    static bool connect(APSignalSinkNode* sink, VUMeterWidget* meter);

    // Ends what connect began; blocks already on their way are still delivered. False when
    // the sink did not feed the meter. GUI thread.
    static bool disconnect(APSignalSinkNode* sink, VUMeterWidget* meter);
};
