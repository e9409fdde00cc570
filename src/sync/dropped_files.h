#pragma once

#include "manifest/manifest.h"
#include "sync/run.h"

// Throws std::runtime_error naming the path when a file the manifest lists as removed lies at a place a
// run would refuse for a listed file (outside the folder, a name of the launcher's own, ...): checked with
// the manifest, before anything in the folder is touched.
void check_removed_places(const Manifest& manifest);

// Deletes the files the release dropped (the manifest's "removed"), once every listed file is in place: each
// only while it is a file (not a link) holding exactly the bytes listed for it, and never one that the
// manifest's files list; a file the player changed stays. Nothing else in the folder is touched. Reports
// each deletion, and each file that could not be deleted, on the status line; the run goes on.
void remove_dropped_files(Run& run);
