#pragma once

#include <string>

#include "command_line.h"
#include "manifest/manifest_builder.h"

// The options that qel_manifest and qel_publish share, read by one set of rules. Each throws UsageError for
// a wrong value.

// --base-url: an http or https address; required.
std::string read_base_url(const CommandLine& line);

// --sequence (a positive whole number; default: the current Unix time, which grows by itself),
// --expires (an RFC 3339 time still to come; default: none) and --mirror (http or https addresses that hold
// the same files, as many as given; qel_publish adds the release's folder to each).
ManifestRelease read_release(const CommandLine& line);
