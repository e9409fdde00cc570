#pragma once

#include <string>
#include <vector>

// The libraries the engine runs on, each as "NAME VERSION" in the version loaded at run time, for the
// window's "O programu" box: libcurl first, then what gives TLS and SHA-1, then what checks signatures.
std::vector<std::string> library_versions();
