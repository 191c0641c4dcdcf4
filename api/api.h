// What the api module offers inside the library (the public interface is include/ostrelapi.h).
//
//   api/handle.h       the API handle, its connections, ValidateHandle, SelectedConnection
//   api/api_state.h    base directory, feature time-out, site configuration, check mutex
//   api/site_config.h  the site configuration string
//   api/api_log.h      Log(level, printf format, ...): the library's log lines and appenders
//   api/socket_link.h  create, connect, sendall, recvall, close
//   api/client_validation.h  the handshake after every connect
//   api/waits.h        the server-link waits and the seam that shortens them in tests
//   api/framing.h      Request, SendRequest, ReceiveResponseHeader, ReceiveMessage, command codes
//   api/answer.h       answer parsers and return-code tables of the two servers
//   api/requests.h     RegisterKey, CheckByKey, CheckByHash, Logging; a file's identity in a request
//   api/file_hash.h    part hash, hex hash, hash pair, file size, wall clock, MD5 in pieces
//   api/report.h       result arrays in a report
//   api/window_plan.h  where the feature check cuts its fingerprint windows
//   api/feature_check.h       CheckByFeature: its request, four fingerprint jobs, the verdict
//   api/plain_check.h         CheckFull, CheckWithoutSiteKey: one plain file
//   api/archive_check.h       CheckArchiveByHash, CheckRecursion, RegisterArchive, unpack folders
//   api/upload_check.h        the upload, download and stop calls under the check mutex
//   api/upload_check_codes.h  verdict codes, last errors and return codes of the checks
//
// Internal routines return 1 when a server settled the file, 0 when the next step must run and a
// negative library code on failure.
#ifndef OSTREL_API_API_H
#define OSTREL_API_API_H

#include "api/answer.h"
#include "api/api_log.h"
#include "api/api_state.h"
#include "api/archive_check.h"
#include "api/client_validation.h"
#include "api/feature_check.h"
#include "api/file_hash.h"
#include "api/framing.h"
#include "api/handle.h"
#include "api/plain_check.h"
#include "api/report.h"
#include "api/requests.h"
#include "api/site_config.h"
#include "api/socket_link.h"
#include "api/upload_check.h"
#include "api/upload_check_codes.h"
#include "api/waits.h"
#include "api/window_plan.h"

#endif
