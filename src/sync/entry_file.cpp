/*
 * Each step needs the file open, so closing comes last.
 */
#include "sync/entry_file.h"

void finish_temporary(File& out, bool executable) {
    if (executable)
        out.allow_execution();
    out.write_out();
    out.close();
}
