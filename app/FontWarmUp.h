#pragma once

#include <thread>

// Loading the font configuration is the largest single cost before the first picture, and
// nothing else needs it until the first text is measured. It loads on a thread of its own
// while the platform connection, the window, its actions and menus are made.
class FontWarmUp {
public:
    // Starts the loading; one at a time.
    FontWarmUp();
    // Waits for it.
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

    // Waits for the loading a FontWarmUp started, if any. Called before the first text is
    // measured: the toolkit would otherwise load the configuration a second time beside it.
    static void Wait();

private:
    static std::thread s_loading;
};
