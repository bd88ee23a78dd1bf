#pragma once

// The frame a plug-in's editor is embedded in, as the host holds it: the widget half makes it
// when it embeds the editor, and the host closes it when the plug-in is released, after the
// editor's view has been detached and before the plug-in goes, so no timer, handler or
// container of the view outlives the plug-in that serves it. GUI thread.
class Vst3EditorFrame
{
public:
    virtual ~Vst3EditorFrame() = default;

    // Drops the view's timers and handlers and lets the container widget go.
    virtual void closeEditor() = 0;

protected:
    Vst3EditorFrame() = default;
    Vst3EditorFrame(const Vst3EditorFrame&) = delete;
    Vst3EditorFrame& operator=(const Vst3EditorFrame&) = delete;
};
