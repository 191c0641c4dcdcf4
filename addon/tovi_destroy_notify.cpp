/*
 * Passes the stop notice on to the application, if any.
 */
#include "addon/tovi_destroy_notify.h"

#include "addon/tovi_filtering_app.h"

void CToviDestroyNotify::OnDestroy() {
    if (app_ != nullptr) app_->HearStop();
}
