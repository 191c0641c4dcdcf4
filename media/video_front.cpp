#include "media/media.h"

namespace media {

Front ExtractVideoFront(const char* path, int32_t start_s, int32_t length_s) {
    (void)path;
    (void)start_s;
    (void)length_s;
    Front front;
    front.status = -2;
    return front;
}

}  // namespace media
