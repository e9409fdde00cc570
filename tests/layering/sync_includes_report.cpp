#include "report/format.h" // the engine reports through messages, it does not format them
