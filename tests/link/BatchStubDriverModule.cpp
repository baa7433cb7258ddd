// The stub driver with the batch calls, for the loader: with both, or with
// the batch read alone (a library that has only half of them).
#include "StubDriverModule.cpp"

short TARVO_ReadBatch(short queue, short maxEntries, TARVOBATCH*) {
    return static_cast<short>(queue + maxEntries);
}
#ifndef STUB_WITHOUT_ACKNOWLEDGE_THROUGH
short TARVO_AcknowledgeThrough(short queue, unsigned int sequence, unsigned long long) {
    return static_cast<short>(queue + static_cast<short>(sequence));
}
#endif
