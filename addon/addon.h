// ToviFiltering, the add-on: what this module offers.
//   sqlite_db.h, sqlite_query.h, sqlite_exception.h   the SQLite layer (throws CppSQLite3Exception)
//   file_kind.h             kinds of files by extension and by their first 16 bytes
//   share_db_reader.h       the host's share list (tblShareFile)
//   filter_db_writer.h      the filter database the host reads (tblOstrelFilter)
//   settings.h              ToviFiltering.conf: site configuration and stop notice
//   app_paths.h             paths derived from the command line and the program's folder
//   msg_destroyer_server.h  the stop-notice server on the local socket "ToviFiltering_Pipe"
//   tovi_ostrel_filter.h    the filter: the only user of the filtering library
//   shutdown_gate.h         the filter's closing state: which thread may do what at shutdown
//   filter.h, filter_result.h, filter_interface.h, event_filter_worker.h, tovi_ostrel_interface.h
//                           one request, its outcome, the callback and the worker that runs it
//   tovi_filtering_app.h    the application: start-up, the host watch and the shutdown order
//   tovi_filtering_app_worker.h, tovi_destroy_notify.h   the main worker and the stop callback
#ifndef OSTREL_ADDON_ADDON_H
#define OSTREL_ADDON_ADDON_H

#include "addon/tovi_filtering_app.h"

#endif
