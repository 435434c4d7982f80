#include <malloc.h>

#include "app/startup/entry.hpp"

int main(int argc, char** argv) {
    // A busy terminal or a streamed reply moves buffers of a few hundred KB
    // through the app many times a second. With glibc's own thresholds each
    // one is mapped and handed back to the system when freed, and faulting
    // its pages in again cost several times the copying itself. Freed memory
    // up to these sizes stays in the heap for the next one.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
    pellora::app::run_session_cli_or_app(argc, argv);
}
