/*
 * Hands out the caller record of whichever process state is in use.
 */
#include "records/caller_info.h"

#include "records/process_state.h"

namespace lotmara {

CallerInfo& Caller() { return ProcessPart<CallerInfo>(); }

}  // namespace lotmara
