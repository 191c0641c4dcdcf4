// Stand-ins for the check flows until they land.
#include "ostrelapi.h"

extern "C" {

OSTRELAPI_EXPORT int32_t OstrelAPICheckByFeature(OstrelAPI*, const char*, const char*, int32_t, OstrelResult*) {
    return -1;
}

OSTRELAPI_EXPORT int32_t OstrelAPIDownloadCheck(OstrelAPI*, const char*, const char*, const char*, const char*,
                                                OstrelReport*) {
    return -1;
}

OSTRELAPI_EXPORT int32_t OstrelAPIUploadCheck(OstrelAPI*, const char*, const char*, const char*, const char*,
                                              OstrelReport*, int32_t) {
    return -1;
}

OSTRELAPI_EXPORT int32_t OstrelAPIStopUploadCheck(OstrelAPI*) { return -1; }

}  // extern "C"
