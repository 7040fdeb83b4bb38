// Lists every folder of a session's tree and saves all of it into the sandbox's destination,
// without keeping the bytes, then checks that nothing landed outside the destination.
#pragma once

#include "fsrecovery/session.h"
#include "fuzz/fuzz_media.h"

namespace snapmend::fuzz {

void saveEverything(fsrecovery::Session& session);

} // namespace snapmend::fuzz
