#pragma once

#include <memory>
#include <string>

#include "sync/progress_queue.h"
#include "sync/settings.h"

// The sync worker: one run over one game folder on a background thread of its own, reported only through
// the progress queue. The thread never keeps the process alive and is never told to stop.
class DownloadThread {
public:
    // `folder`: the game folder as UTF-8 text. The queue is shared, so that it outlives whichever of
    // the window and the worker ends first.
    DownloadThread(std::string folder, std::shared_ptr<ProgressQueue> queue, SyncSettings run_settings = {});

    // Runs `run` on a new detached thread and returns at once.
    void start() const;

    // One sync run: fetches and validates the manifest, then brings every entry up to date in order. Ends
    // with ("done", true), or with ("error", text) and ("done", false); lets no failure escape.
    void run() const;

private:
    std::string target_dir;
    std::shared_ptr<ProgressQueue> progress_queue;
    SyncSettings settings;
};
