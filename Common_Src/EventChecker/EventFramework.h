// The event framework: threads that sleep on events and run the handler of the worker whose event
// was signalled.
//   CEventWorker         one event and a handler (OnEvent)
//   CEventChangeWorker   a group's own worker at position 0, the barrier for list changes
//   CEventGroup          an ordered list of workers, served by one checker
//   CEventScheduleQueue  a group with a FIFO of items for one designated worker
//   CEventChecker        the serving threads of one group, with a bounded release
//   CMutexHandler        holder of the single-instance lock
#ifndef OSTREL_EVENTCHECKER_EVENTFRAMEWORK_H
#define OSTREL_EVENTCHECKER_EVENTFRAMEWORK_H

#include "Common_Src/EventChecker/EventChangeWorker.h"
#include "Common_Src/EventChecker/EventChecker.h"
#include "Common_Src/EventChecker/EventGroup.h"
#include "Common_Src/EventChecker/EventScheduleQueue.h"
#include "Common_Src/EventChecker/EventWorker.h"
#include "Common_Src/EventChecker/MutexHandler.h"

#endif
