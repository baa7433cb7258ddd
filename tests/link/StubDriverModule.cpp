// A minimal driver library for the loader tests: every call answers with a
// recognisable value. Built without TARVO_Uninit, it is incomplete.
#include "Tarvo.h"

short TARVO_GetConfigComm_Enet(storeENetDefault* settings) {
    settings->port = 4242;
    return 0;
}
short TARVO_SetConfigComm_Enet(storeENetDefault* settings) {
    return static_cast<short>(settings->port);
}
unsigned long TARVO_InitDriverEx(char*, void*, unsigned long*) {
    return 7;
}
short TARVO_TypedRead(short type, short, short file, short, short, DECBTAG*) {
    return static_cast<short>(type + file);
}
short TARVO_MaskedWrite(short, short, short, short, short mask, short value, DECBTAG*) {
    return static_cast<short>(mask - value + 3);
}
#ifndef STUB_WITHOUT_UNINIT
void TARVO_Uninit() {}
#endif
