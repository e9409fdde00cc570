#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The names launchers fetch from the public folder ("manifest.json", "manifest.json.minisig",
// "manifest.json.<key id>.minisig") are symbolic links through one link, CURRENT_MANIFEST, to the folder of
// the release served, "manifests/<sequence>/", which holds the manifest and its signatures. One rename of
// that link switches the manifest and every signature together: whatever stops a publication, and at
// whichever step, the folder serves one whole release. Every failure throws std::runtime_error in the
// operator's words.

inline constexpr char CURRENT_MANIFEST[] = "manifest.json.current";
inline constexpr char MANIFESTS_FOLDER[] = "manifests";

// True for a name launchers fetch: the manifest and its signatures.
bool is_served_name(std::string_view name);

// Turns every name of `public_dir` that launchers fetch and that is no link through CURRENT_MANIFEST (the
// plain files an older qel_publish left) into one, each step serving the bytes served before it: their bytes
// first go to the folder of the release served, numbered `served`, and CURRENT_MANIFEST to that folder.
void link_served_names(const std::filesystem::path& public_dir, std::uint64_t served);

// Gives each of `names` its link through CURRENT_MANIFEST where it has none. Nothing there was served, and
// until the switch such a link leads to no file. Returns the links it made.
std::vector<std::filesystem::path> add_served_links(const std::filesystem::path& public_dir,
                                                    const std::vector<std::string>& names);

// Points CURRENT_MANIFEST at the folder of release `sequence`, in one rename.
void switch_served_release(const std::filesystem::path& public_dir, std::uint64_t sequence);

// Removes every name launchers fetch but `names` (the signatures of keys that sign no more, which lead to
// no file once the switch is made); returns the names removed.
std::vector<std::string> remove_other_served_names(const std::filesystem::path& public_dir,
                                                   const std::vector<std::string>& names);

// Removes the links that a publication ended midway left on their way to a name of the public folder;
// returns their names.
std::vector<std::string> remove_unfinished_links(const std::filesystem::path& public_dir);
