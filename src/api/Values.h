#pragma once
// The library's values from the client's: errors, one kind per thing a caller acts on, with
// the message the command line would give, without its program prefix; and the status record.
#include "client/Error.h"
#include "client/SessionStatus.h"
#include "korctl/korctl.h"
#include "run/RunCommand.h"

namespace kor {
namespace api {

korctl::Status toStatus(const Error& error);
// A run's outcome as a status: ok for a command that ended or runs on; notes met on the way
// come first in the message.
korctl::Status runStatus(const RunOutcome& outcome);
// The token behind a Cancel (nullptr for none).
const CancelToken* tokenOf(const korctl::Cancel* cancel);
// The typed record with the judgements callers make of it.
korctl::Info infoOf(const SessionStatus& status);

}  // namespace api
}  // namespace kor
