// The stop notice's callback: ends the application's run (its main thread shuts down), or its
// start-up while that waits for a database.
#ifndef OSTREL_ADDON_TOVI_DESTROY_NOTIFY_H
#define OSTREL_ADDON_TOVI_DESTROY_NOTIFY_H

#include "addon/server_interface.h"

class CToviFilteringApp;

class CToviDestroyNotify : public MsgDestroyer::CServerInterface {
public:
    explicit CToviDestroyNotify(CToviFilteringApp* app) : app_(app) {}
    void OnDestroy() override;

private:
    CToviFilteringApp* app_;
};

#endif
