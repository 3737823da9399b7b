/*
 * Hands out the session record of whichever process state is in use.
 */
#include "records/session.h"

#include "records/process_state.h"

namespace lotmara {

DoorSession& Session() { return ProcessPart<DoorSession>(); }

}  // namespace lotmara
