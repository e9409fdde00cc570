#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "manifest/manifest.h"
#include "platform/game_folder.h"
#include "sync/run.h"

// Throws std::runtime_error naming the path when a file the manifest lists as removed lies at a place a
// run would refuse for a listed file (outside the folder, a name of the launcher's own, ...): checked with
// the manifest, before anything in the folder is touched.
void check_removed_places(const Manifest& manifest);

// Deletes the files the release dropped (the manifest's "removed"), once every listed file is in place: each
// only while it is a file (not a link, nor reached through a linked folder) holding exactly the bytes listed
// for it, and never one that the manifest's files list; a file the player changed stays. The temporary of a
// stopped download of a dropped file goes too, when it is a file of the run's own kind. Nothing else in the
// folder is touched. Reports each deletion, each file left because a folder on its way is a link, and each
// file that could not be deleted, on the status line; the run goes on.
void remove_dropped_files(Run& run);

// What remove_dropped_files would do now with `removed`, a file the release dropped that no listed file
// takes the place of, by the same rules and removing nothing: whether the temporary of a stopped download of
// it would go, and what would come of the file itself (`removed`, `kept` for other bytes, `not_own_file`,
// `through_link`). `between_pieces` runs before each read of the digest. Throws FileError when a file cannot
// be read, as the removal would meet it.
struct DroppedFilePlan {
    bool temporary_removed = false;
    Removal file = Removal::not_own_file;
};
DroppedFilePlan plan_dropped_file(const GameFolder& folder, const RemovedFile& removed,
                                  const std::function<void()>& between_pieces);

// Each file of the manifest's "removed" that no file the manifest lists takes the place of, in order: the
// files remove_dropped_files looks at.
void for_each_dropped_file(const Manifest& manifest, const std::function<void(const RemovedFile&)>& each);

// Removes the file at `place` of `folder` when no folder on the way is a link, it is a file of the run's own
// kind (see GameFolder::own_file_status) and it holds exactly the bytes of the SHA-1 digest `sha1`: the very
// file read, whatever a program renames over its name meanwhile. `between_pieces` runs before each read of
// the digest (the run's stop). Throws FileError when the file cannot be read or removed.
Removal remove_if_holding(const GameFolder& folder, const std::filesystem::path& place, std::string_view sha1,
                          const std::function<void()>& between_pieces);
