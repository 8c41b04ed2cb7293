// Preloaded into GNOME Shell by its end-to-end test: has mutter start Xwayland on the
// display $KANAKEYS_XWAYLAND_DISPLAY, away from other tests' X servers. Mutter 43
// has no option for it, but exports a hook for its own tests. The hook is weak, so
// that the other programs started with the same preload run as they are.
#include <cstdlib>

extern "C" void meta_xwayland_override_display_number(int number) __attribute__((weak));

namespace {

__attribute__((constructor)) void OverrideDisplay()
{
    const char* display = std::getenv("KANAKEYS_XWAYLAND_DISPLAY");
    if (meta_xwayland_override_display_number != nullptr && display != nullptr)
        meta_xwayland_override_display_number(std::atoi(display));
}

}  // namespace
