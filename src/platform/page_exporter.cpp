/*
 * Holds the process-wide exporter in an atomic shared pointer: null until set, and a replaced one
 * lives while callers hold it.
 */
#include "platform/page_exporter.hpp"

#include <atomic>

namespace pellora::platform {
namespace {
std::atomic<std::shared_ptr<PageExporter>> installed;
}

void set_page_exporter(std::shared_ptr<PageExporter> exporter) { installed.store(std::move(exporter)); }

std::shared_ptr<PageExporter> page_exporter() { return installed.load(); }

}  // namespace pellora::platform
