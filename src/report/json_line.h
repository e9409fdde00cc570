#pragma once

#include <string>

#include "sync/progress_message.h"

// One message as a JSON array on one line, ending in "\n": ["status","..."], ["progress",done,total,speed,
// eta] (null for no value), ["error","..."], ["done",true].
std::string json_line(const ProgressMessage& message);
