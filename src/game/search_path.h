#pragma once

#include <optional>
#include <string>
#include <string_view>

// The first folder of `search_path` (folders separated by ":") that holds an entry `name` which is no folder
// and which the user may execute, joined with `name`. An empty folder in the list is the current folder, as
// POSIX has it ("./wine"). Without a search path the system's default one is used; an empty one finds
// nothing.
std::optional<std::string> find_on_search_path(std::string_view name,
                                               std::optional<std::string_view> search_path);

// `wine` on the search path of this process (PATH).
std::optional<std::string> find_wine();
