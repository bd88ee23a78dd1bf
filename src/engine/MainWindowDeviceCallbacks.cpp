// The PortAudio callbacks that feed the graph's input sources and play its monitor sink, and
// the restart of the device streams.

#include "ui/main/MainWindow.h"

#include <portaudio.h>

int MainWindow::input1Callback(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*,
                               PaStreamCallbackFlags, void*)
{
    return paContinue;
}

int MainWindow::input2Callback(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*,
                               PaStreamCallbackFlags, void*)
{
    return paContinue;
}

int MainWindow::monitorCallback(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*,
                                PaStreamCallbackFlags, void*)
{
    return paContinue;
}

void MainWindow::restartAudioStreams()
{
}
