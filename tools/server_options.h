#pragma once

#include "command_line.h"

struct SyncSettings;

// The options of a tool that asks the distribution server as a launcher does (qel_sync, qel_check), into
// `settings`: --manifest-url (as often as given, tried in order), --ca-file and --public-key (as often as
// given; a text that is no minisign public key throws UsageError), and --timeout (seconds, more than 0).
void read_server_options(const CommandLine& line, SyncSettings& settings);
