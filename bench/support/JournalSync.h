#pragma once
// The benchmarks' switch for the entry journals' syncs. This file defines the
// executable's own fdatasync, which the journal code links to: it forwards to
// the kernel, except for a journal's file while the switch is off. Off, the
// store only writes: the same drain without the one cost durability adds.
#include <cstdint>

namespace bench {

void SetJournalSyncs(bool on);
// fdatasync calls on journal files since the start, carried out or skipped;
// zero after a durable run means the switch is not in the path.
std::uint64_t JournalSyncCalls();

} // namespace bench
