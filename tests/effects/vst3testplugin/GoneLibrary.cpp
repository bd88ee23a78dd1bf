// A library the "missing library" variant of the test plug-in links against; the build
// removes it again, so loading that variant fails in the dynamic loader.
extern "C" __attribute__((visibility("default"))) int ravixGoneLibraryValue()
{
    return 7;
}
