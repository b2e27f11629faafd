#include "standincontrols.h"

#include <ztxozt/ztxozt_test_control.h>

namespace standin {

void Reset() { ztxozt_test_reset(); }

std::vector<uint32_t> LoggedOrdinals() {
    std::vector<uint32_t> ordinals;
    for (const ZTXOZT_LOG_ENTRY& entry : ZtxoztLog()) ordinals.push_back(entry.Ordinal);
    return ordinals;
}

std::vector<uint32_t> LoggedStatuses() {
    std::vector<uint32_t> statuses;
    for (const ZTXOZT_LOG_ENTRY& entry : ZtxoztLog()) statuses.push_back(entry.Status);
    return statuses;
}

std::vector<uint32_t> LiveCounts() {
    return {ztxozt_test_count(ZTXOZT_COUNT_SERVICES), ztxozt_test_count(ZTXOZT_COUNT_ENCODERS),
            ztxozt_test_count(ZTXOZT_COUNT_UNRECLAIMED), ztxozt_test_count(ZTXOZT_COUNT_KEEP_ALIVES)};
}

uint32_t PicturesCoded() { return ztxozt_test_count(ZTXOZT_COUNT_PICTURES_CODED); }

}  // namespace standin
