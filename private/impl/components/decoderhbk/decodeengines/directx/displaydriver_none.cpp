// Builds without the display-device interface: the display-device list cannot be opened.
#include "decodeenginedx.h"

int32_t QueryDisplayDriverVersion(int* pMajor, int* pMinor, int* pBuild, int* pRevision) {
    *pMajor = *pMinor = *pBuild = *pRevision = 0;
    return 1;
}
