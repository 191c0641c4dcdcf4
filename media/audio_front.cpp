// The audio fingerprint of a time range of a file.
#include "media/media.h"

namespace media {

Front ExtractAudioFront(const char* /*path*/, int32_t /*start_s*/, int32_t /*length_s*/) {
    Front front;
    front.status = -1;
    return front;
}

}  // namespace media
