/* The public header must stay usable from strict C89: this file only has to compile. */
#include "ostrelapi.h"

int ostrel_header_c89_named_codes(void) {
    enum OstrelReturnCode rc = OSTREL_NOT_CONNECTED;
    enum OstrelVerdict verdict = OSTREL_VERDICT_ARCHIVE_NOT_CHECKED;
    enum OstrelLastError last = OSTREL_LAST_ERROR_FILETYPEOTHER;
    return (int)rc + (int)verdict + (int)last + OSTREL_LINK_LOST(rc);
}
