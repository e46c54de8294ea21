#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace nv {

class Image;

// What reading a file on a worker gave: the image (failed or not), or nothing when memory ran
// out on the way or the file did not answer in time.
struct ReadResult {
    std::unique_ptr<Image> image;
    bool outOfMemory = false;
    bool timedOut = false;
};

// Runs read (of an image from a file) on a worker thread, so that a file on a slow disk or a
// network that answers late does not stop the window: a read that takes longer than a glance
// is waited for with the event loop running (the window paints; the user's input waits until
// the file is in), and `slow` is called once first to say what is being read. A read that
// has not ended after `patience` is given up: it holds its worker, not the window, and what it
// brings later is dropped. Only the file's structure and first strip are read here, so a
// minute is long even for a network file.
ReadResult ReadOffThread(std::function<std::unique_ptr<Image>()> read, const std::function<void()>& slow,
                         std::chrono::milliseconds patience = std::chrono::minutes(1));

}  // namespace nv
