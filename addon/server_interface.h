// What the stop-notice server calls when the host's stop notice has arrived.
#ifndef OSTREL_ADDON_SERVER_INTERFACE_H
#define OSTREL_ADDON_SERVER_INTERFACE_H

namespace MsgDestroyer {

class CServerInterface {
public:
    virtual ~CServerInterface() = default;
    // On the server thread; must not block.
    virtual void OnDestroy() = 0;
};

}  // namespace MsgDestroyer

#endif
